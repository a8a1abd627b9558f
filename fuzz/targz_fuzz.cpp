// gzip + tar: the gzip member reader, the tar reader and the unpacking with its link
// checks, through install_archive.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "archive_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vexa::fuzz::install_once("input.tar.gz",
                             std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
