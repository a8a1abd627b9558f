# Writes a C++ source that holds a file's bytes behind vexa::ui::embedded_logo_png().
# Usage: cmake -DINPUT=<png> -DOUTPUT=<cpp> -P embed_logo.cmake
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
if(hex_length EQUAL 0)
    message(FATAL_ERROR "embed_logo: ${INPUT} is empty")
endif()
# Sixteen bytes per line, each as 0xNN.
string(REGEX REPLACE "([0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f])"
       "\\1\n" hex "${hex}")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE "${OUTPUT}.tmp" "// Generated from ${INPUT} at build time. Do not edit.
#include \"ui/image.h\"

namespace vexa::ui {
namespace {
constexpr std::uint8_t LOGO_PNG[] = {
${bytes}
};
}  // namespace

std::span<const std::uint8_t> embedded_logo_png() { return LOGO_PNG; }

}  // namespace vexa::ui
")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
