#include "version_check/update_server.h"

#include <gtest/gtest.h>

namespace vexa::version_check {
namespace {

// Has no trailing slash, the form the build-time base URL is required to have below.
const std::string BASE = "https://localhost:8443/software/updates/zelvorant/vexa-client-electron";

struct UrlCase {
    std::string url;
    std::string resolved;
};

class ResolveUrl : public ::testing::TestWithParam<UrlCase> {};

TEST_P(ResolveUrl, AbsoluteAsItIsElseJoinedToTheBase) {
    EXPECT_EQ(resolve_url(GetParam().url, BASE), GetParam().resolved);
}

// An uppercase scheme is not recognised and gets joined. A leading '/' produces "//", and "..",
// query and fragment stay literal. An empty url gives the base plus "/".
INSTANTIATE_TEST_SUITE_P(
    Cases, ResolveUrl,
    ::testing::Values(UrlCase{"jre/openjdk.tar.gz", BASE + "/jre/openjdk.tar.gz"},
                      UrlCase{"launcher/setup.exe", BASE + "/launcher/setup.exe"},
                      UrlCase{"https://cdn.example/app.zip", "https://cdn.example/app.zip"},
                      UrlCase{"http://cdn.example/app.zip", "http://cdn.example/app.zip"},
                      UrlCase{"httpdocs/app.zip", "httpdocs/app.zip"},
                      UrlCase{"HTTPS://cdn.example/app.zip", BASE + "/HTTPS://cdn.example/app.zip"},
                      UrlCase{"/jre/x.zip", BASE + "//jre/x.zip"},
                      UrlCase{"a/../b?x=1#f", BASE + "/a/../b?x=1#f"}, UrlCase{"", BASE + "/"}));

// The base URL the product launcher is built with, as CMake hands it on.
TEST(UpdateBaseUrl, IsAnHttpsUrlWithoutTrailingSlash) {
    constexpr std::string_view UPDATE_BASE_URL = VEXA_TEST_UPDATE_BASE_URL;
    EXPECT_TRUE(UPDATE_BASE_URL.starts_with("https://")) << UPDATE_BASE_URL;
    // resolve_url inserts its own "/", so a trailing slash here would double it in every joined
    // url.
    EXPECT_FALSE(UPDATE_BASE_URL.ends_with("/")) << UPDATE_BASE_URL;
}

}  // namespace
}  // namespace vexa::version_check
