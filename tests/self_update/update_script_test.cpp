// The update script's exact bytes in both forms.

#include "self_update/update_script.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/known_folders.h"
#include "platform/text.h"

namespace vexa::self_update {
namespace {

// One row of an exact-bytes table: the three paths handed to a script generator and the whole
// script text it must return. The name only labels a failing row.
struct ScriptCase {
    const char* name;
    std::string new_file;
    std::string current_exe;
    std::string script;
    std::string expected;
};

// This test is not inside #ifdef, so the batch form is compared on every platform. Only the
// returned string is checked here; nothing is run.
TEST(WindowsUpdateScript, ExactBytes) {
    const std::string data = R"(C:\Users\ana\.zelvorant-vexa-client)";
    const std::string installed =
        R"(C:\Users\ana\AppData\Local\Programs\ZELVORANT VEXA Client\ZELVORANT VEXA Client.exe)";
    // The expected script waits, copies with /Y so the existing launcher is overwritten, and then
    // starts it. start gets "" first because cmd's start takes its first quoted argument as the
    // window title. Last, the script deletes its own file.
    const ScriptCase cases[] = {
        {"installed launcher", data + R"(\temp\launcher_update_tmp)", installed,
         data + R"(\temp\launcher_update.bat)",
         "@echo off\n"
         "ping 127.0.0.1 -n 3 > nul\n"
         R"(copy /Y "C:\Users\ana\.zelvorant-vexa-client\temp\launcher_update_tmp" )"
         R"("C:\Users\ana\AppData\Local\Programs\ZELVORANT VEXA Client\ZELVORANT VEXA Client.exe")"
         "\n"
         R"(start "" "C:\Users\ana\AppData\Local\Programs\ZELVORANT VEXA Client\ZELVORANT VEXA Client.exe")"
         "\n"
         R"(del "C:\Users\ana\.zelvorant-vexa-client\temp\launcher_update.bat")"
         "\n"},
        // cmd.exe expands "%" even inside quotes: each one is doubled. Blanks, "&", "^"
        // and non-ASCII names need nothing inside the quotes.
        {"blanks and percent",
         R"(D:\Users\Zo)"
         "\xC3\xAB"
         R"(\50% off\%TEMP%\new)",
         R"(D:\Games & Co\a^b\100%\VEXA.exe)", R"(D:\t\%%\x.bat)",
         "@echo off\n"
         "ping 127.0.0.1 -n 3 > nul\n"
         R"(copy /Y "D:\Users\Zo)"
         "\xC3\xAB"
         R"(\50%% off\%%TEMP%%\new" "D:\Games & Co\a^b\100%%\VEXA.exe")"
         "\n"
         R"(start "" "D:\Games & Co\a^b\100%%\VEXA.exe")"
         "\n"
         R"(del "D:\t\%%%%\x.bat")"
         "\n"},
    };
    // EXPECT rather than ASSERT, so every row is checked even after one fails; the row's name is
    // attached to the failure message.
    for (const ScriptCase& c : cases) {
        EXPECT_EQ(windows_update_script(c.new_file, c.current_exe, c.script), c.expected) << c.name;
    }
}

// Each path becomes one single-quoted word. An embedded quote closes the word, adds an escaped
// quote and reopens it. For example, it's becomes 'it'\''s', and the two quotes of '' become
// ''\'''\''. The -- stops a path that starts with "-" from being read as an option.
TEST(PosixUpdateScript, ExactBytes) {
    const ScriptCase cases[] = {
        {"plain", "/home/ana/.zelvorant-vexa-client/temp/launcher_update_tmp",
         "/home/ana/.local/share/Programs/ZELVORANT VEXA Client/ZELVORANT VEXA Client.exe",
         "/home/ana/.zelvorant-vexa-client/temp/launcher_update.sh",
         "#!/bin/sh\n"
         "sleep 2\n"
         "cp -- '/home/ana/.zelvorant-vexa-client/temp/launcher_update_tmp' "
         "'/home/ana/.local/share/Programs/ZELVORANT VEXA Client/ZELVORANT VEXA Client.exe'\n"
         "setsid -f -- "
         "'/home/ana/.local/share/Programs/ZELVORANT VEXA Client/ZELVORANT VEXA Client.exe'\n"
         "rm -f -- '/home/ana/.zelvorant-vexa-client/temp/launcher_update.sh'\n"},
        // Quotes, "%", "$", backquotes and line breaks are only bytes inside single quotes.
        {"quote percent dollar", "/t/it's 50% off/new", "/t/$(x) `y` \"z\"\n/a b", "/t/''/s.sh",
         "#!/bin/sh\n"
         "sleep 2\n"
         "cp -- '/t/it'\\''s 50% off/new' '/t/$(x) `y` \"z\"\n/a b'\n"
         "setsid -f -- '/t/$(x) `y` \"z\"\n/a b'\n"
         "rm -f -- '/t/'\\'''\\''/s.sh'\n"},
    };
    for (const ScriptCase& c : cases) {
        EXPECT_EQ(posix_update_script(c.new_file, c.current_exe, c.script), c.expected) << c.name;
    }
}

// update_script_text must give exactly what the platform's own generator gives for the same paths.
TEST(UpdateScriptText, UsesThisPlatformsForm) {
#ifdef _WIN32
    // On Windows the paths are built from UTF-8, while windows_update_script gets the same text as
    // narrow strings.
    const auto path = [](const char* text) { return platform::path_from_utf8(text); };
    EXPECT_EQ(
        update_script_text(path(R"(C:\t\new)"), path(R"(C:\50% off\x.exe)"), path(R"(C:\t\s.bat)")),
        windows_update_script(R"(C:\t\new)", R"(C:\50% off\x.exe)", R"(C:\t\s.bat)"));
#else
    // The bytes of the paths go in unchanged, even when they are not UTF-8.
    EXPECT_EQ(update_script_text("/t/new", "/t/b\xFF/x y", "/t/s.sh"),
              posix_update_script("/t/new", "/t/b\xFF/x y", "/t/s.sh"));
    // Equality alone would pass if both generators changed the byte in the same way. The raw 0xFF
    // byte must also appear inside the quoted word.
    EXPECT_NE(update_script_text("/t/new", "/t/b\xFF/x y", "/t/s.sh").find("'/t/b\xFF/x y'"),
              std::string::npos);
#endif
}

// Only the process description is checked; no interpreter is started.
TEST(UpdateScriptProcess, StartsThisPlatformsInterpreterWithoutWaiting) {
#ifdef _WIN32
    // cmd.exe by its full path in the system folder, never looked up in the current one.
    const auto script = platform::path_from_utf8(R"(C:\Users\Ana B\temp\launcher_update.bat)");
    // The result holds either a process description or an error text, which is printed when there
    // is no value.
    const auto process = update_script_process(script);
    ASSERT_TRUE(process.has_value()) << process.error();
    EXPECT_EQ(process->program, *platform::system_directory() / L"cmd.exe");
    EXPECT_EQ(process->arguments,
              (std::vector<std::string>{"/C", R"(C:\Users\Ana B\temp\launcher_update.bat)"}));
#else
    // The script path is one argument, not part of a command line, so the blank in "temp dir" is
    // not quoted.
    const auto process = update_script_process("/data/temp dir/launcher_update.sh");
    ASSERT_TRUE(process.has_value()) << process.error();
    EXPECT_EQ(process->program, "/bin/sh");
    EXPECT_EQ(process->arguments, std::vector<std::string>{"/data/temp dir/launcher_update.sh"});
#endif
    // CREATE_NO_WINDOW on Windows, a session of its own on POSIX; the launcher's own
    // environment.
    EXPECT_EQ(process->mode, platform::DetachMode::NoWindow);
    EXPECT_TRUE(process->environment_overrides.empty());
}

}  // namespace
}  // namespace vexa::self_update
