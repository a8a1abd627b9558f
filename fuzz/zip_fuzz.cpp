// ZIP: the central-directory walk, the reordered view and the unpacking, through
// install_archive.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "archive_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vexa::fuzz::install_once("input.zip",
                             std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
