// Adds a test CA (PEM) to the CurrentUser ROOT store of the Wine prefix, or takes it out
// again, so that WinHTTP trusts a loopback test server signed by it:
//   trust_test_ca add|remove <ca.pem>
// Exit code 0 on success.

#include <cstdio>
#include <string>

#include "support/test_ca_store_win.h"

int wmain(int argc, wchar_t** argv) {
    const std::wstring action = argc == 3 ? argv[1] : L"";
    if (action != L"add" && action != L"remove") {
        std::fputs("usage: trust_test_ca add|remove <ca.pem>\n", stderr);
        return 2;
    }
    if (!vexa::test::set_test_ca_trusted(argv[2], action == L"add")) {
        std::fputs("trust_test_ca: the CA could not be changed in the store\n", stderr);
        return 1;
    }
    return 0;
}
