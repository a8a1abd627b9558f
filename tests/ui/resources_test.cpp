// Reads the launcher's Windows resources back from this executable, which links them
// exactly as the launcher does: the version information, the icon group with both
// images, and the application manifest.

#include <windows.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/product.h"
#include "platform/text.h"

namespace {

std::span<const std::uint8_t> resource(LPCWSTR name, LPCWSTR type) {
    HRSRC found = FindResourceW(nullptr, name, type);
    if (found == nullptr) {
        return {};
    }
    HGLOBAL loaded = LoadResource(nullptr, found);
    const void* data = loaded != nullptr ? LockResource(loaded) : nullptr;
    if (data == nullptr) {
        return {};
    }
    return {static_cast<const std::uint8_t*>(data), SizeofResource(nullptr, found)};
}

class VersionInfo {
  public:
    VersionInfo() {
        const auto data = resource(MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(16));  // RT_VERSION
        // VerQueryValueW may write into the block, so it works on a copy.
        block_.assign(data.begin(), data.end());
    }

    bool present() const { return !block_.empty(); }

    const VS_FIXEDFILEINFO* fixed() {
        void* value = nullptr;
        UINT size = 0;
        if (!VerQueryValueW(block_.data(), L"\\", &value, &size) ||
            size < sizeof(VS_FIXEDFILEINFO)) {
            return nullptr;
        }
        return static_cast<const VS_FIXEDFILEINFO*>(value);
    }

    std::string text(const std::wstring& key) {
        void* value = nullptr;
        UINT size = 0;
        const std::wstring path = L"\\StringFileInfo\\040904B0\\" + key;
        if (!VerQueryValueW(block_.data(), path.c_str(), &value, &size) || size == 0) {
            return "<missing>";
        }
        return vexa::platform::wide_to_utf8(static_cast<const wchar_t*>(value));
    }

    std::vector<std::uint32_t> translations() {
        void* value = nullptr;
        UINT size = 0;
        if (!VerQueryValueW(block_.data(), L"\\VarFileInfo\\Translation", &value, &size)) {
            return {};
        }
        std::vector<std::uint32_t> out(size / 4);
        std::memcpy(out.data(), value, out.size() * 4);
        return out;
    }

  private:
    std::vector<std::uint8_t> block_;
};

// LAUNCHER_VERSION ("major.minor.patch", generated from the project version) as the four
// numbers of a Windows version, the missing fourth one 0.
std::array<DWORD, 4> launcher_version_numbers() {
    std::array<DWORD, 4> numbers{};
    const std::string text(vexa::config::LAUNCHER_VERSION);
    std::size_t start = 0;
    for (DWORD& number : numbers) {
        if (start > text.size()) {
            break;
        }
        const std::size_t dot = std::min(text.find('.', start), text.size());
        number = static_cast<DWORD>(std::stoul(text.substr(start, dot - start)));
        start = dot + 1;
    }
    return numbers;
}

TEST(Resources, FixedVersionIsTheLaunchersVersion) {
    const auto v = launcher_version_numbers();
    VersionInfo info;
    ASSERT_TRUE(info.present());
    const VS_FIXEDFILEINFO* fixed = info.fixed();
    ASSERT_NE(fixed, nullptr);
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDU);
    EXPECT_EQ(fixed->dwFileVersionMS, v[0] << 16 | v[1]);
    EXPECT_EQ(fixed->dwFileVersionLS, v[2] << 16 | v[3]);
    EXPECT_EQ(fixed->dwProductVersionMS, v[0] << 16 | v[1]);
    EXPECT_EQ(fixed->dwProductVersionLS, v[2] << 16 | v[3]);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
    EXPECT_EQ(fixed->dwFileFlags & fixed->dwFileFlagsMask, 0U);
    // U.S. English (0x0409) with the UTF-16 code page (1200 = 0x04B0).
    EXPECT_EQ(info.translations(), std::vector<std::uint32_t>{(1200U << 16) | 0x0409U});
}

struct VersionString {
    const wchar_t* key;
    std::string expected;
};

std::ostream& operator<<(std::ostream& os, const VersionString& s) {
    return os << vexa::platform::wide_to_utf8(s.key);
}

class VersionStrings : public testing::TestWithParam<VersionString> {};

TEST_P(VersionStrings, Match) {
    VersionInfo info;
    ASSERT_TRUE(info.present());
    EXPECT_EQ(info.text(GetParam().key), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Resources, VersionStrings,
    testing::Values(VersionString{L"ProductName", std::string(vexa::config::PRODUCT_NAME)},
                    VersionString{L"FileDescription", "ZELVORANT VEXA Client Launcher"},
                    VersionString{L"CompanyName", "ZELVORANT"},
                    VersionString{L"FileVersion", std::string(vexa::config::LAUNCHER_VERSION)},
                    VersionString{L"ProductVersion", std::string(vexa::config::LAUNCHER_VERSION)}));

#pragma pack(push, 2)
struct GroupIconDir {
    WORD reserved;
    WORD type;
    WORD count;
};
struct GroupIconEntry {
    BYTE width;  // 0 means 256
    BYTE height;
    BYTE colour_count;
    BYTE reserved;
    WORD planes;
    WORD bit_count;
    DWORD bytes_in_resource;
    WORD id;
};
#pragma pack(pop)

TEST(Resources, IconGroupHoldsThe256PngAndA48Bitmap) {
    const auto group = resource(L"GLFW_ICON", MAKEINTRESOURCEW(14));  // RT_GROUP_ICON
    ASSERT_GE(group.size(), sizeof(GroupIconDir));
    GroupIconDir dir;
    std::memcpy(&dir, group.data(), sizeof dir);
    EXPECT_EQ(dir.type, 1);
    ASSERT_EQ(dir.count, 2);
    ASSERT_GE(group.size(), sizeof(GroupIconDir) + dir.count * sizeof(GroupIconEntry));

    std::map<int, GroupIconEntry> by_size;
    for (WORD i = 0; i < dir.count; ++i) {
        GroupIconEntry entry;
        std::memcpy(&entry, group.data() + sizeof(GroupIconDir) + i * sizeof(GroupIconEntry),
                    sizeof entry);
        EXPECT_EQ(entry.width, entry.height);
        EXPECT_EQ(entry.bit_count, 32);
        by_size[entry.width == 0 ? 256 : entry.width] = entry;
    }
    ASSERT_EQ(by_size.size(), 2U);
    ASSERT_TRUE(by_size.contains(256));
    ASSERT_TRUE(by_size.contains(48));

    // The large image is the PNG itself.
    const auto large = resource(MAKEINTRESOURCEW(by_size[256].id), MAKEINTRESOURCEW(3));  // RT_ICON
    ASSERT_EQ(large.size(), by_size[256].bytes_in_resource);
    const std::uint8_t png_signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    ASSERT_GE(large.size(), sizeof png_signature);
    EXPECT_EQ(std::memcmp(large.data(), png_signature, sizeof png_signature), 0);

    // The small one is a 32-bit DIB (colour rows plus mask: doubled height).
    const auto small = resource(MAKEINTRESOURCEW(by_size[48].id), MAKEINTRESOURCEW(3));
    ASSERT_EQ(small.size(), by_size[48].bytes_in_resource);
    BITMAPINFOHEADER header;
    ASSERT_GE(small.size(), sizeof header);
    std::memcpy(&header, small.data(), sizeof header);
    EXPECT_EQ(header.biWidth, 48);
    EXPECT_EQ(header.biHeight, 96);
    EXPECT_EQ(header.biBitCount, 32);
}

TEST(Resources, ManifestRunsAsInvokerAndIsPerMonitorDpiAware) {
    const auto data = resource(MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));  // RT_MANIFEST
    const std::string manifest(data.begin(), data.end());
    ASSERT_FALSE(manifest.empty());
    EXPECT_NE(manifest.find(R"(level="asInvoker")"), std::string::npos);
    EXPECT_NE(manifest.find(">PerMonitorV2</dpiAwareness>"), std::string::npos);
    EXPECT_NE(manifest.find(">true/pm</dpiAware>"), std::string::npos);
    // The assembly version is the launcher's, as four numbers.
    const auto v = launcher_version_numbers();
    const std::string identity = "name=\"ZELVORANT.VEXAClient.Launcher\" version=\"" +
                                 std::to_string(v[0]) + "." + std::to_string(v[1]) + "." +
                                 std::to_string(v[2]) + "." + std::to_string(v[3]) + "\"";
    EXPECT_NE(manifest.find(identity), std::string::npos) << manifest;
}

}  // namespace
