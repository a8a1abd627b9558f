// The file operations of the platform layer on paths longer than 400 characters, and the
// system's own error codes and texts in their failures. On Windows every call goes
// through the "\\?\" form (long_path), which these tests exercise under Wine.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <span>
#include <string>

#ifdef _WIN32
#include <windows.h>

#include "platform/long_path_win.h"
#endif

#include "platform/atomic_file.h"
#include "platform/file_copy.h"
#include "platform/file_reader.h"
#include "platform/file_tree.h"
#include "platform/file_writer.h"
#include "platform/known_folders.h"
#include "platform/text.h"

namespace vexa::platform {
namespace {

namespace fs = std::filesystem;

// The operating system's own message for code, independently of os_error_text:
// FormatMessageW on Windows, strerror on POSIX.
std::string system_text(int code) {
#ifdef _WIN32
    wchar_t buffer[512] = {};
    // Language 0 lets the system choose; a length of 0 means no text exists for this code.
    DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, static_cast<DWORD>(code), 0, buffer, 512, nullptr);
    // System messages end with a line break; trimming \r and \n gives the one-line form the
    // platform's errors use.
    while (length > 0 && (buffer[length - 1] == L'\n' || buffer[length - 1] == L'\r')) {
        --length;
    }
    const std::string message =
        length > 0 ? wide_to_utf8(std::wstring_view(buffer, length)) : "Unknown error";
#else
    const std::string message = std::strerror(code);
#endif
    // For example, code 2 gives "<message> (os error 2)", the form every failure below must match
    // whole.
    return message + " (os error " + std::to_string(code) + ")";
}

// Views the string's bytes without copying, in the byte span that write takes.
std::span<const std::uint8_t> bytes_of(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

#ifdef _WIN32
struct LongPathCase {
    const wchar_t* given;
    const wchar_t* expected;
};

class LongPathForm : public ::testing::TestWithParam<LongPathCase> {};

TEST_P(LongPathForm, IsAbsoluteReducedAndPrefixed) {
    EXPECT_EQ(long_path(GetParam().given), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, LongPathForm,
    ::testing::Values(LongPathCase{L"C:\\a\\b.txt", L"\\\\?\\C:\\a\\b.txt"},
                      LongPathCase{L"C:/a/./b/../c/", L"\\\\?\\C:\\a\\c"},
                      LongPathCase{L"C:\\a\\..\\..\\b", L"\\\\?\\C:\\b"},
                      LongPathCase{L"C:\\", L"\\\\?\\C:\\"},
                      LongPathCase{L"\\\\server\\share\\x\\..\\y", L"\\\\?\\UNC\\server\\share\\y"},
                      LongPathCase{L"//server/share/y", L"\\\\?\\UNC\\server\\share\\y"},
                      LongPathCase{L"\\\\server\\share\\..\\y", L"\\\\?\\UNC\\server\\share\\y"},
                      LongPathCase{L"\\\\?\\C:\\a/./b", L"\\\\?\\C:\\a/./b"},
                      LongPathCase{L"\\\\?\\UNC\\server\\share", L"\\\\?\\UNC\\server\\share"},
                      LongPathCase{L"\\\\.\\NUL", L"\\\\.\\NUL"}));

TEST(LongPath, RelativePathIsTakenFromTheCurrentFolder) {
    const std::wstring current = fs::current_path().native();
    // sub\..\x.txt reduces to x.txt in the current folder, so both sides must give the same
    // prefixed form.
    EXPECT_EQ(long_path(L"sub\\..\\x.txt"), long_path(current + L"\\x.txt"));
    EXPECT_TRUE(long_path(L"x.txt").starts_with(L"\\\\?\\")) << long_path(L"x.txt");
}

TEST(LongPath, PrefixIsRemovedForCallers) {
    EXPECT_EQ(without_long_prefix(L"\\\\?\\C:\\a"), L"C:\\a");
    // The UNC form gets back its two leading backslashes in place of \\?\UNC\.
    EXPECT_EQ(without_long_prefix(L"\\\\?\\UNC\\server\\share\\a"), L"\\\\server\\share\\a");
    EXPECT_EQ(without_long_prefix(L"C:\\a"), L"C:\\a");
}

TEST(LongPath, RootLength) {
    EXPECT_EQ(long_path_root_length(L"\\\\?\\C:\\a\\b"), 7u);
    EXPECT_EQ(long_path_root_length(L"\\\\?\\UNC\\server\\share\\a"), 21u);
    EXPECT_EQ(long_path_root_length(L"\\\\?\\UNC\\server\\share"), 20u);
    EXPECT_EQ(long_path_root_length(L"C:\\a"), 0u);
}
#endif

// The system's codes for the failures below.
#ifdef _WIN32
constexpr int FILE_NOT_FOUND = ERROR_FILE_NOT_FOUND;  // 2
constexpr int PATH_NOT_FOUND = ERROR_PATH_NOT_FOUND;  // 3
constexpr int NOT_A_FOLDER = ERROR_DIRECTORY;         // 267
constexpr int IS_A_FOLDER = ERROR_ACCESS_DENIED;      // 5: DeleteFileW on a folder
#else
constexpr int FILE_NOT_FOUND = ENOENT;
// POSIX has no separate code for a missing parent folder, so both names are ENOENT.
constexpr int PATH_NOT_FOUND = ENOENT;
constexpr int NOT_A_FOLDER = ENOTDIR;
constexpr int IS_A_FOLDER = EISDIR;  // unlink on a folder (Linux)
#endif

class LongPathTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::random_device random;
        // A random number in the name keeps repeated or parallel runs from sharing a root.
        root_ = fs::temp_directory_path() / ("vexa-long-path-" + std::to_string(random()));
        // Folder names of 40 characters until the path is longer than 400.
        deep_ = root_;
        // Each level adds 39 letters plus the two UTF-8 bytes shown, until the native length
        // passes 400. The letter advances, so each level has its own name.
        for (char letter = 'a'; deep_.native().size() <= 400; ++letter) {
            deep_ /= std::string(39, letter) + "\xC3\xA9";  // é: not only ASCII
        }
        ASSERT_GT(deep_.native().size(), 400u);
    }
    // Cleanup uses the platform's own remove_tree, so a failure to remove the long tree also fails
    // the test.
    void TearDown() override { EXPECT_TRUE(remove_tree(root_)); }

    void write(const fs::path& path, const std::string& text) {
        auto file = FileWriter::create(path);
        // An ASSERT in this helper returns only from write; the calling test goes on with the
        // failure already recorded.
        ASSERT_TRUE(file) << file.error();
        ASSERT_TRUE(file->write(bytes_of(text)));
        ASSERT_TRUE(file->close());
    }

    fs::path root_;
    fs::path deep_;
};

TEST_F(LongPathTest, EveryOperationWorksBeyondFourHundredCharacters) {
    // value() throws if entry_kind fails, so an error ends the check instead of being compared as
    // a kind.
    const auto kind = [](const fs::path& path) { return entry_kind(path).value(); };

    ASSERT_TRUE(create_folders(deep_)) << path_text(deep_);
    EXPECT_EQ(kind(deep_), EntryKind::Folder);
    EXPECT_TRUE(create_folders(deep_));  // already there: fine

    // The final form of a long path, and of one below it that does not exist yet, is
    // handed back without the "\\?\" prefix.
    const auto top = final_path(root_);
    const auto final = final_path(deep_);
    ASSERT_TRUE(top) << top.error();
    ASSERT_TRUE(final) << final.error();
    // The final form of deep_ must be root_'s final form plus the same segments, so only the root
    // part, such as a linked temp folder, may change.
    EXPECT_EQ(*final, *top / deep_.lexically_relative(root_));
    EXPECT_FALSE(path_text(*final).starts_with("\\\\?\\")) << path_text(*final);
    // "missing" and ".." cancel, so the result is deep_'s final form plus x, even though x does
    // not exist.
    EXPECT_EQ(resolve_existing_part(deep_ / "missing" / ".." / "x").value_or("?"), *final / "x");

    const fs::path file = deep_ / "file.txt";
    write(file, "long way down");
    // A regular file reports EntryKind::Other, not Folder or Missing.
    EXPECT_EQ(kind(file), EntryKind::Other);
    EXPECT_EQ(read_whole_file(file).value_or("?"), "long way down");

    const fs::path renamed = deep_ / "renamed.txt";
    ASSERT_TRUE(rename_entry(file, renamed));
    EXPECT_EQ(kind(file), EntryKind::Missing);
    EXPECT_EQ(read_whole_file(renamed).value_or("?"), "long way down");

    const fs::path copy = deep_ / "copy.txt";
    ASSERT_TRUE(copy_file_replacing(renamed, copy));
    // An atomic replace of an existing file at this depth must also work.
    ASSERT_TRUE(write_file_atomically(copy, "replaced"));
    EXPECT_EQ(read_whole_file(copy).value_or("?"), "replaced");

    ASSERT_TRUE(remove_file(renamed));
    EXPECT_EQ(kind(renamed), EntryKind::Missing);
    EXPECT_TRUE(remove_file(renamed));  // nothing there: success

    const fs::path moved = deep_.parent_path() / "moved";
    // Renaming the deepest folder carries its contents along, so copy.txt is found under the new
    // name.
    ASSERT_TRUE(rename_entry(deep_, moved));  // a folder, with its file
    EXPECT_EQ(kind(deep_), EntryKind::Missing);
    EXPECT_EQ(read_whole_file(moved / "copy.txt").value_or("?"), "replaced");
}

TEST_F(LongPathTest, RemoveTreeReachesTheDeepestFile) {
    const fs::path top = root_ / "tree";
    fs::path deepest_folder = top;
    // 40 ASCII letters per level up to a length of 420, so the file's path passes 400 even before
    // its own name.
    for (char letter = 'a'; deepest_folder.native().size() <= 420; ++letter) {
        deepest_folder /= std::string(40, letter);
    }
    ASSERT_TRUE(create_folders(deepest_folder));
    const fs::path deepest = deepest_folder / "deepest.txt";
    write(deepest, "bottom");
    write(top / "top.txt", "top");
    ASSERT_GT(deepest.native().size(), 400u);

    // Files at both the top and the bottom must go before remove_tree can remove any folder, so
    // both ends are reached.
    ASSERT_TRUE(remove_tree(top));
    EXPECT_EQ(entry_kind(top).value(), EntryKind::Missing);
}

// What each failure gives: the system's own code and, whole, its own message text.
TEST_F(LongPathTest, FailuresCarryTheSystemCodeAndText) {
    ASSERT_TRUE(create_folders(deep_));
    const fs::path file = deep_ / "file.txt";
    write(file, "x");
    const fs::path folder = deep_ / "folder";
    ASSERT_TRUE(create_folders(folder));

    struct Case {
        const char* what;
        std::string error;
        int code;
    };
    // Each result is turned into text first so that all cases are collected; a call that wrongly
    // succeeds shows as "(succeeded)".
    const auto error_of = [](const auto& result) {
        return result ? std::string("(succeeded)") : result.error();
    };
    const Case cases[] = {
        {"create_folders below a file", error_of(create_folders(file / "sub" / "more")),
         NOT_A_FOLDER},
        {"create_folders on a file", error_of(create_folders(file)), NOT_A_FOLDER},
        {"remove_file on a folder", error_of(remove_file(folder)), IS_A_FOLDER},
        {"remove_tree on a file", error_of(remove_tree(file)), NOT_A_FOLDER},
        {"FileReader on a missing file", error_of(FileReader::open(deep_ / "missing.txt")),
         FILE_NOT_FOUND},
        {"FileWriter in a missing folder",
         error_of(FileWriter::create(deep_ / "missing" / "x.txt")), PATH_NOT_FOUND},
        {"rename_entry of a missing file",
         error_of(rename_entry(deep_ / "missing.txt", deep_ / "other.txt")), FILE_NOT_FOUND},
        {"copy_file_replacing of a missing file",
         error_of(copy_file_replacing(deep_ / "missing.txt", deep_ / "other.txt")), FILE_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The whole error must equal the system's message plus code, so any extra wording from the
        // platform layer fails here.
        EXPECT_EQ(c.error, system_text(c.code));
    }
    // The failed calls must leave the file and the folder as they were.
    EXPECT_EQ(entry_kind(file).value(), EntryKind::Other);
    EXPECT_EQ(entry_kind(folder).value(), EntryKind::Folder);
}

}  // namespace
}  // namespace vexa::platform
