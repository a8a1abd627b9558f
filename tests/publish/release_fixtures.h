#pragma once

// The smallest component files and launcher builds that vexa-publish accepts, built byte
// by byte so that their digests are fixed (and were computed independently with
// sha256sum): a ZIP archive without entries, a tar.gz without entries, the headers of a
// 64-bit Windows executable. Each carries a payload so that tests can vary its bytes.

#include <cstdint>
#include <string>
#include <string_view>

namespace vexa::test {

inline void put_le(std::string& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

// A ZIP archive without entries: its end-of-central-directory record alone, with the
// payload as the archive's comment (at most 65,535 bytes). It unpacks to an empty folder.
inline std::string zip_holding(std::string_view comment) {
    std::string zip("PK\x05\x06", 4);
    zip.append(16, '\0');  // disk numbers, entry counts, directory size and offset
    put_le(zip, static_cast<std::uint32_t>(comment.size()), 2);
    zip += comment;
    return zip;
}

inline std::uint32_t crc32(std::string_view bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char c : bytes) {
        crc ^= static_cast<unsigned char>(c);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

// A gzip file (one member of stored deflate blocks, no time, no name) holding a tar
// archive without entries (its two zero blocks) followed by the payload, which a tar
// reader never reaches. It unpacks to an empty folder.
inline std::string targz_holding(std::string_view payload) {
    const std::string tar = std::string(1024, '\0') + std::string(payload);
    std::string gz("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);
    constexpr std::size_t BLOCK = 65535;
    for (std::size_t at = 0; at < tar.size(); at += BLOCK) {
        const std::size_t size = std::min(BLOCK, tar.size() - at);
        gz += static_cast<char>(at + size == tar.size() ? 1 : 0);  // final block?, stored
        put_le(gz, static_cast<std::uint32_t>(size), 2);
        put_le(gz, static_cast<std::uint32_t>(~size & 0xFFFF), 2);
        gz.append(tar, at, size);
    }
    put_le(gz, crc32(tar), 4);
    put_le(gz, static_cast<std::uint32_t>(tar.size()), 4);
    return gz;
}

// The headers of a 64-bit Windows executable, followed by the payload: a DOS header
// ("MZ", e_lfanew = 0x40 at 0x3C), "PE\0\0", a file header for machine 0x8664 (AMD64)
// and the magic 0x20B (PE32+) that starts the optional header.
inline std::string windows_exe(std::string_view payload) {
    std::string exe("MZ");
    exe.resize(0x3C, '\0');
    put_le(exe, 0x40, 4);
    exe += std::string_view("PE\0\0", 4);
    put_le(exe, 0x8664, 2);
    exe.append(18, '\0');  // the rest of the file header
    put_le(exe, 0x20B, 2);
    exe += payload;
    return exe;
}

}  // namespace vexa::test
