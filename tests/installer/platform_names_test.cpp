// Entry names that mean a drive, a stream or a device to Windows, unpacked from ZIP and
// tar.gz archives: on Windows each becomes a plain name inside the target, elsewhere the
// names are kept as stored. Nothing is written outside the target either way.

#include <gtest/gtest.h>

#include "installer/archive_installer.h"
#include "installer_fixture.h"

namespace vexa::installer {
namespace {

using namespace vexa::test;
using Tree = std::map<std::string, std::string>;

Tree expected_tree() {
#ifdef _WIN32
    return {{"sub/", ""},
            {"sub/D_evil.txt", "sub/D:evil.txt"},
            {"x/", ""},
            {"x/C_/", ""},
            {"x/C_/y.txt", "x/C:/y.txt"},
            {"_CON", "CON"},
            {"_aux.txt", "aux.txt"},
            {"trail", "trail. "},
            {"file.txt_stream", "file.txt:stream"},
            {"a_b_.txt", "a*b?.txt"},
            {"_com1/", ""},
            {"_com1/inner.txt", "com1/inner.txt"},
            {"dir/", ""},
            {"dir/f.txt", "dir. /f.txt"}};
#else
    Tree tree;
    for (const std::string name : {"sub/D:evil.txt", "x/C:/y.txt", "CON", "aux.txt", "trail. ",
                                    "file.txt:stream", "a*b?.txt", "com1/inner.txt",
                                    "dir. /f.txt"}) {
        tree[name] = name;
        for (std::size_t slash = name.find('/'); slash != std::string::npos;
             slash = name.find('/', slash + 1)) {
            tree[name.substr(0, slash + 1)] = "";
        }
    }
    return tree;
#endif
}

class PlatformNamesTest : public InstallerTest, public ::testing::WithParamInterface<const char*> {
};

TEST_P(PlatformNamesTest, BecomePlainNamesInsideTheTarget) {
    const auto result = install_archive(fixture(GetParam()), target_);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(target_tree(), expected_tree());
    expect_nothing_outside();
}

INSTANTIATE_TEST_SUITE_P(Archives, PlatformNamesTest,
                         ::testing::Values("windows-names.zip", "windows-names.tar.gz"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return case_name(info.param);
                         });

}  // namespace
}  // namespace vexa::installer
