// Windows only, under Wine: links written by our own writer, loaded by the shell's
// IShellLinkW, resolve to their target and working directory, for plain and non-ASCII
// names with blanks. Each case uses folders of its own below the temporary folder.

#include <windows.h>

#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "installer/shell_link.h"
#include "support/temp_folder.h"

namespace vexa::installer {
namespace {

namespace fs = std::filesystem;

struct ShellLinkRead {
    std::wstring path;
    std::wstring working_dir;
};

// What the shell reads from the link file: the target path and the working directory.
ShellLinkRead read_with_the_shell(const fs::path& link) {
    ShellLinkRead read;
    IShellLinkW* shell_link = nullptr;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(&shell_link)))) {
        ADD_FAILURE() << "no IShellLinkW";
        return read;
    }
    IPersistFile* file = nullptr;
    if (SUCCEEDED(shell_link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
        EXPECT_TRUE(SUCCEEDED(file->Load(link.c_str(), STGM_READ))) << link;
        wchar_t buffer[MAX_PATH * 4] = {};
        if (SUCCEEDED(shell_link->GetPath(buffer, MAX_PATH * 4, nullptr, SLGP_RAWPATH))) {
            read.path = buffer;
        }
        buffer[0] = L'\0';
        if (SUCCEEDED(shell_link->GetWorkingDirectory(buffer, MAX_PATH * 4))) {
            read.working_dir = buffer;
        }
        file->Release();
    }
    shell_link->Release();
    return read;
}

class ShellLinkUnderTheShell : public ::testing::TestWithParam<const wchar_t*> {
  protected:
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr))); }
    void TearDown() override { CoUninitialize(); }
};

TEST_P(ShellLinkUnderTheShell, ResolvesToTheTargetAndItsFolder) {
    const test::TempFolder folder;
    const fs::path install = folder.path() / GetParam();
    const fs::path target = install / L"ZELVORANT VEXA Client.exe";
    test::write_file(target, "MZ");
    const fs::path link = folder.path() / L"ZELVORANT VEXA Client.lnk";

    const auto bytes = shell_link_bytes_to_existing(target, install);
    ASSERT_TRUE(bytes) << bytes.error();
    const auto written = write_shell_link(link, *bytes);
    ASSERT_TRUE(written) << written.error();

    const ShellLinkRead read = read_with_the_shell(link);
    const auto same = [](const std::wstring& read_path, const fs::path& expected) {
        return fs::equivalent(fs::path(read_path), expected);
    };
    EXPECT_TRUE(same(read.path, target)) << fs::path(read.path).string();
    EXPECT_TRUE(same(read.working_dir, install)) << fs::path(read.working_dir).string();
}

INSTANTIATE_TEST_SUITE_P(Names, ShellLinkUnderTheShell,
                         ::testing::Values(L"Programs", L"Zo\u00eb \u00dcn\u00efcode dir",
                                           L"\u6d4b\u8bd5 it's 50% off"));

}  // namespace
}  // namespace vexa::installer
