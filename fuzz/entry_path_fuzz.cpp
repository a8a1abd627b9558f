// Entry-name cleaning: the names an archive entry's stored name gives (narrow and wide,
// both treatments of ".."), the Windows name rules, and the ZIP name decoding.
// Input: one flags byte, then the name.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "installer/entry_path.h"
#include "platform/text.h"

namespace {

using namespace vexa::installer;

void check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "check failed: %s\n", what);
        std::abort();
    }
}

template <class Char>
void check_windows_name(std::basic_string_view<Char> name) {
    const std::basic_string<Char> cleaned = windows_file_name(name);
    // A cleaned name passes the rules unchanged: no refused character, no trailing dot or
    // blank, no device name.
    check(windows_file_name(std::basic_string_view<Char>(cleaned)) == cleaned,
          "windows_file_name is idempotent");
}

template <class Char>
void check_names(std::basic_string_view<Char> name) {
    for (const ParentRef parent : {ParentRef::Drop, ParentRef::SkipEntry}) {
        const auto names = entry_names(name, parent);
        if (!names) {
            check(parent == ParentRef::SkipEntry, "only SkipEntry skips an entry");
            continue;
        }
        for (const auto& part : *names) {
            const std::basic_string_view<Char> view(part);
            check(!view.empty(), "no empty name");
            check(view != std::basic_string_view<Char>(std::basic_string<Char>(1, Char('.'))),
                  "no \".\"");
            check(view != std::basic_string_view<Char>(std::basic_string<Char>(2, Char('.'))),
                  "no \"..\"");
            check(view.find(Char('/')) == view.npos && view.find(Char('\\')) == view.npos,
                  "no separator inside a name");
            check_windows_name(view);
        }
    }
    check_windows_name(name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::uint8_t flags = data[0];
    const std::string_view name(reinterpret_cast<const char*>(data + 1), size - 1);

    check_names(name);

    // The same bytes as UTF-16 code units, the way Windows hands names over.
    std::wstring wide;
    for (std::size_t i = 0; i + 1 < name.size(); i += 2) {
        wide += static_cast<wchar_t>(static_cast<std::uint8_t>(name[i]) |
                                     static_cast<std::uint8_t>(name[i + 1]) << 8);
    }
    check_names(std::wstring_view(wide));

    const std::string utf8 = zip_name_utf8(name, (flags & 1) != 0);
    check(vexa::platform::is_valid_utf8(utf8), "a decoded ZIP name is valid UTF-8");
    check(utf8.find('\0') == std::string::npos, "a decoded ZIP name holds no NUL");
    check_names(std::string_view(utf8));
    return 0;
}
