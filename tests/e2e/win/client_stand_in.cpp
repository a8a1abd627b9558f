// A stand-in for the client application on Windows: writes the three variables the
// launcher hands over, and the number of arguments it was given, to the file named by
// VEXA_CLIENT_RECORD (UTF-8, one "NAME=value" line each; written aside, then renamed, so
// the record appears whole).

#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::string utf8(const std::wstring& text) {
    const int length = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()),
                                           nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
    if (length > 0) {
        WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), out.data(),
                            length, nullptr, nullptr);
    }
    return out;
}

std::string variable(const wchar_t* name) {
    const wchar_t* value = _wgetenv(name);
    return value != nullptr ? utf8(value) : "(unset)";
}

}  // namespace

int wmain(int argc, wchar_t**) {
    const wchar_t* record = _wgetenv(L"VEXA_CLIENT_RECORD");
    if (record == nullptr) {
        return 1;
    }
    const std::wstring partial = std::wstring(record) + L".partial";
    std::FILE* file = _wfopen(partial.c_str(), L"wb");
    if (file == nullptr) {
        return 2;
    }
    const std::string text = "VEXA_HOME=" + variable(L"VEXA_HOME") + "\n" +
                             "VEXA_JRE_PATH=" + variable(L"VEXA_JRE_PATH") + "\n" +
                             "VEXA_JAR_PATH=" + variable(L"VEXA_JAR_PATH") + "\n" +
                             "ARGS=" + std::to_string(argc - 1) + "\n";
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
    return MoveFileExW(partial.c_str(), record, MOVEFILE_REPLACE_EXISTING) ? 0 : 3;
}
