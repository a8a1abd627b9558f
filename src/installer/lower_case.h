#pragma once

#include <string>
#include <string_view>

namespace vexa::installer {

// Lower-cases UTF-8 text with Unicode's full lower-case mapping ("Ä" -> "ä",
// "İ" -> "i̇"), code point by code point; the context rule for a final capital sigma is
// not applied. Invalid UTF-8 sequences become U+FFFD.
std::string lower_case_utf8(std::string_view text);

}  // namespace vexa::installer
