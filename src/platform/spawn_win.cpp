#include "platform/spawn.h"

#include <windows.h>

#include <algorithm>
#include <string_view>

#include "platform/os_error.h"
#include "platform/text.h"

namespace vexa::platform {
namespace {

// One argument quoted so that CommandLineToArgvW and the C runtime give it back
// unchanged: backslashes count only before a double quote, where each is doubled and
// the quote itself is escaped.
void append_quoted_argument(std::wstring& line, std::wstring_view argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
        line += argument;
        return;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            line.append(backslashes * 2 + 1, L'\\');
        } else {
            line.append(backslashes, L'\\');
        }
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

std::wstring command_line(const SpawnRequest& request) {
    // The program path is always quoted as a whole; a Windows path holds no double quote.
    std::wstring line = L"\"" + request.program.native() + L"\"";
    for (const std::string& argument : request.arguments) {
        line += L' ';
        append_quoted_argument(line, utf8_to_wide(argument));
    }
    return line;
}

// The variable name of an environment entry. Names may begin with "=" (the per-drive
// current folders "=C:=C:\..."), so the separator is searched from the second character.
std::wstring_view entry_name(std::wstring_view entry) {
    const std::size_t separator = entry.find(L'=', 1);
    return entry.substr(0, separator);
}

bool same_name(std::wstring_view a, std::wstring_view b) {
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

bool name_before(std::wstring_view a, std::wstring_view b) {
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) == CSTR_LESS_THAN;
}

// A Unicode environment block: the caller's variables with the overrides replacing
// same-named ones (names compared case-insensitively), sorted by name without regard
// to case as Windows expects, each entry ended by a zero and the block by another one.
std::wstring environment_block(const std::vector<std::pair<std::string, std::string>>& overrides) {
    std::vector<std::wstring> wide_names;
    std::vector<std::wstring> entries;
    for (const auto& [name, value] : overrides) {
        wide_names.push_back(utf8_to_wide(name));
        entries.push_back(wide_names.back() + L"=" + utf8_to_wide(value));
    }

    if (wchar_t* inherited = GetEnvironmentStringsW(); inherited != nullptr) {
        for (const wchar_t* entry = inherited; *entry != L'\0'; entry += wcslen(entry) + 1) {
            const std::wstring_view text(entry);
            const bool replaced = std::any_of(
                wide_names.begin(), wide_names.end(),
                [&](const std::wstring& name) { return same_name(entry_name(text), name); });
            if (!replaced) {
                entries.emplace_back(text);
            }
        }
        FreeEnvironmentStringsW(inherited);
    }

    std::stable_sort(entries.begin(), entries.end(),
                     [](const std::wstring& a, const std::wstring& b) {
                         return name_before(entry_name(a), entry_name(b));
                     });
    std::wstring block;
    for (const std::wstring& entry : entries) {
        block += entry;
        block += L'\0';
    }
    if (entries.empty()) {
        block += L'\0';
    }
    block += L'\0';
    return block;
}

}  // namespace

std::expected<void, std::string> spawn_detached(const SpawnRequest& request) {
    const std::wstring program = request.program.native();
    std::wstring line = command_line(request);
    std::wstring environment = environment_block(request.environment_overrides);

    DWORD flags = CREATE_UNICODE_ENVIRONMENT;
    switch (request.mode) {
        case DetachMode::NewProcessGroup:
            flags |= DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP;
            break;
        case DetachMode::NoWindow:
            flags |= CREATE_NO_WINDOW;
            break;
    }

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, flags,
                        environment.data(), nullptr, &startup, &process)) {
        return std::unexpected(last_os_error());
    }
    // The process runs on its own: both handles are released at once, nothing waits.
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return {};
}

}  // namespace vexa::platform
