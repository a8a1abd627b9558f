// A stand-in client for the process-start tests. It waits (bounded) until the test
// creates the file "go" in the folder named by VEXA_PROBE_DIR, then writes what it
// received to "record" in that folder: NUL-separated fields "arg=...", "session_leader=",
// "go_seen=", "command_line=" (Windows) and one "env=NAME=VALUE" per variable, in the
// order the environment holds them. The record appears at once (written aside, renamed).

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
extern char** environ;
#endif

namespace {

namespace fs = std::filesystem;

bool wait_for(const fs::path& file) {
    for (int i = 0; i < 1000; ++i) {  // at most 20 s
        std::error_code ec;
        if (fs::exists(file, ec)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

#ifdef _WIN32
std::string utf8(const wchar_t* text) {
    const int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(length > 0 ? length - 1 : 0), '\0');
    if (length > 1) {
        WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), length, nullptr, nullptr);
    }
    return out;
}
#endif

int record(const fs::path& folder, const std::vector<std::string>& fields) {
    const fs::path partial = folder / "record.partial";
    std::FILE* file = nullptr;
#ifdef _WIN32
    file = _wfopen(partial.c_str(), L"wb");
#else
    file = std::fopen(partial.c_str(), "wb");
#endif
    if (file == nullptr) {
        return 2;
    }
    for (const std::string& field : fields) {
        std::fwrite(field.data(), 1, field.size() + 1, file);  // with its terminating NUL
    }
    std::fclose(file);
    std::error_code ec;
    fs::rename(partial, folder / "record", ec);
    return ec ? 3 : 0;
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
    const wchar_t* folder_text = _wgetenv(L"VEXA_PROBE_DIR");
    if (folder_text == nullptr) {
        return 1;
    }
    const fs::path folder(folder_text);
    std::vector<std::string> fields;
    fields.push_back("go_seen=" + std::string(wait_for(folder / "go") ? "1" : "0"));
    fields.push_back("command_line=" + utf8(GetCommandLineW()));
    for (int i = 1; i < argc; ++i) {
        fields.push_back("arg=" + utf8(argv[i]));
    }
    if (wchar_t* block = GetEnvironmentStringsW(); block != nullptr) {
        for (const wchar_t* entry = block; *entry != L'\0'; entry += wcslen(entry) + 1) {
            fields.push_back("env=" + utf8(entry));
        }
        FreeEnvironmentStringsW(block);
    }
    return record(folder, fields);
}
#else
int main(int argc, char** argv) {
    const char* folder_text = std::getenv("VEXA_PROBE_DIR");
    if (folder_text == nullptr) {
        return 1;
    }
    const fs::path folder(folder_text);
    std::vector<std::string> fields;
    fields.push_back("go_seen=" + std::string(wait_for(folder / "go") ? "1" : "0"));
    fields.push_back("session_leader=" + std::string(getsid(0) == getpid() ? "1" : "0"));
    for (int i = 1; i < argc; ++i) {
        fields.push_back(std::string("arg=") + argv[i]);
    }
    for (char** entry = environ; *entry != nullptr; ++entry) {
        fields.push_back(std::string("env=") + *entry);
    }
    return record(folder, fields);
}
#endif
