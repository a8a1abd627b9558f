#pragma once

// Building /bin/sh command lines for std::system.

#include <string>
#include <string_view>

namespace vexa::test {

// The text as one single-quoted shell word (an embedded quote becomes '\'').
inline std::string shell_quote(std::string_view text) {
    std::string quoted = "'";
    for (const char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

}  // namespace vexa::test
