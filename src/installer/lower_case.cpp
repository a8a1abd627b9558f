/*
 * Lower-cases UTF-8 text one code point at a time by searching a sorted table of runs for the code
 * point's mapping. Text is sanitized first, then each code point is decoded, mapped and encoded
 * again.
 */
#include "installer/lower_case.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "platform/text.h"

namespace vexa::installer {
namespace {

// Code points from first to last, stepping by stride, lower-case by adding delta; stride must not
// be zero, since it is used as a divisor.
struct Run {
    std::uint32_t first;
    std::uint32_t last;
    std::uint32_t stride;
    std::int32_t delta;
};

constexpr Run RUNS[] = {
#include "installer/lower_case_table.inc"
};

// upper_bound needs RUNS sorted by first. For a run with first 10, last 20, stride 2, code 14 is
// mapped (14 - 10 = 4, even) but 15 and 22 come back unchanged.
std::uint32_t lower_code_point(std::uint32_t code) {
    // The last run whose first code point is not above code.
    const Run* run = std::upper_bound(std::begin(RUNS), std::end(RUNS), code,
                                      [](std::uint32_t c, const Run& r) { return c < r.first; });
    if (run == std::begin(RUNS)) {
        return code;
    }
    --run;
    if (code > run->last || (code - run->first) % run->stride != 0) {
        return code;
    }
    return static_cast<std::uint32_t>(static_cast<std::int64_t>(code) + run->delta);
}

}  // namespace

std::string lower_case_utf8(std::string_view input) {
    const std::string text = platform::sanitize_utf8(input);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<std::uint8_t>(text[i]);
        // The lead byte alone gives the length, so the continuation bytes read below must exist;
        // the sanitized text guarantees they do.
        const std::size_t length = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
        std::uint32_t code = length == 1   ? byte
                             : length == 2 ? byte & 0x1F
                             : length == 3 ? byte & 0x0F
                                           : byte & 0x07;
        for (std::size_t k = 1; k < length; ++k) {
            code = (code << 6) | (static_cast<std::uint8_t>(text[i + k]) & 0x3F);
        }
        i += length;
        // This letter lower-cases to two code points, which one run's single delta cannot express.
        if (code == 0x0130) {
            // LATIN CAPITAL LETTER I WITH DOT ABOVE: "i" followed by COMBINING DOT ABOVE.
            platform::append_utf8(out, 'i');
            platform::append_utf8(out, 0x0307);
        } else {
            platform::append_utf8(out, lower_code_point(code));
        }
    }
    return out;
}

}  // namespace vexa::installer
