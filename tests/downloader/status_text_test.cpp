#include <string>

#include <gtest/gtest.h>

#include "downloader/http_client.h"

namespace vexa::downloader {
namespace {

TEST(StatusWithReason, NumberSpaceAndStandardPhrase) {
    const std::pair<int, const char*> cases[] = {
        {200, "200 OK"},
        {302, "302 Found"},
        {403, "403 Forbidden"},
        {404, "404 Not Found"},
        {418, "418 I'm a teapot"},
        {500, "500 Internal Server Error"},
        {503, "503 Service Unavailable"},
        {299, "299 <unknown status code>"},
        {599, "599 <unknown status code>"},
        {999, "999 <unknown status code>"},
    };
    for (const auto& [code, text] : cases) {
        EXPECT_EQ(status_with_reason(code), text);
    }
}

}  // namespace
}  // namespace vexa::downloader
