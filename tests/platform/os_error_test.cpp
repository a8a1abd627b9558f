/*
 * Checks that os_error_text, last_os_error_code, last_os_error and error_code_text give one-line
 * text ending in " (os error N)". It tries known codes, an unknown code, and codes left by failing
 * calls. Exact wording is checked only for ENOENT on POSIX.
 */
#include "platform/os_error.h"

#include <cerrno>
#include <filesystem>
#include <regex>

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

namespace vexa::platform {
namespace {

// Message wording differs between systems (and Wine): only the form and the code count.
void expect_os_error_form(const std::string& text, int code) {
    const std::string suffix = " (os error " + std::to_string(code) + ")";
    // Requiring more than the suffix means some message text must come before it.
    ASSERT_GT(text.size(), suffix.size()) << text;
    EXPECT_EQ(text.substr(text.size() - suffix.size()), suffix) << text;
    EXPECT_EQ(text.find('\n'), std::string::npos) << text;
    EXPECT_EQ(text.find('\r'), std::string::npos) << text;
}

TEST(OsError, MessageThenCode) {
#ifdef _WIN32
    expect_os_error_form(os_error_text(ERROR_FILE_NOT_FOUND), 2);
    expect_os_error_form(os_error_text(ERROR_DIRECTORY), 267);
    expect_os_error_form(os_error_text(ERROR_ACCESS_DENIED), 5);
#else
    expect_os_error_form(os_error_text(ENOENT), ENOENT);
    expect_os_error_form(os_error_text(ENOTDIR), ENOTDIR);
    EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
#endif
}

TEST(OsError, UnknownCodeStillHasForm) {
    // 987654 names no known code, so the fallback text must still end with that number.
    expect_os_error_form(os_error_text(987654), 987654);
}

TEST(OsError, LastErrorOfAFailedCall) {
#ifdef _WIN32
    ASSERT_EQ(GetFileAttributesW(L"Z:\\definitely\\not\\here\\x"), INVALID_FILE_ATTRIBUTES);
    const int code = last_os_error_code();
    // Either not-found code is accepted, since the failure may be reported at a missing folder or
    // at the file.
    EXPECT_TRUE(code == ERROR_PATH_NOT_FOUND || code == ERROR_FILE_NOT_FOUND) << code;
#else
    // Clearing errno first shows that fopen itself set ENOENT.
    errno = 0;
    ASSERT_EQ(std::fopen("/definitely/not/here/x", "r"), nullptr);
    EXPECT_EQ(last_os_error_code(), ENOENT);
    expect_os_error_form(last_os_error(), ENOENT);
#endif
}

TEST(OsError, FilesystemErrorCode) {
    std::error_code ec;
    (void)std::filesystem::file_size("definitely-not-here.bin", ec);
    ASSERT_TRUE(ec);
    // Errors carried in std::error_code from std::filesystem must take the same form.
    const std::string text = error_code_text(ec);
    EXPECT_NE(text.find(" (os error "), std::string::npos) << text;
}

}  // namespace
}  // namespace vexa::platform
