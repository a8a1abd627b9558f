// Adds a test CA (PEM) to the CurrentUser ROOT store of the Wine prefix, or takes it out
// again, so that WinHTTP trusts a loopback test server signed by it:
//   trust_test_ca add|remove <ca.pem>
// Exit code 0 on success. The store is opened through its registry key directly, which
// asks no confirmation (the interactive ROOT store would).

#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::vector<BYTE> der_of(const wchar_t* pem_path) {
    std::ifstream in(pem_path, std::ios::binary);
    const std::string pem{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    DWORD size = 0;
    if (pem.empty() || !CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, nullptr,
                                             &size, nullptr, nullptr)) {
        return {};
    }
    std::vector<BYTE> der(size);
    CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr,
                         nullptr);
    der.resize(size);
    return der;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 3 || (std::wstring(argv[1]) != L"add" && std::wstring(argv[1]) != L"remove")) {
        std::fputs("usage: trust_test_ca add|remove <ca.pem>\n", stderr);
        return 2;
    }
    const bool add = std::wstring(argv[1]) == L"add";
    const std::vector<BYTE> der = der_of(argv[2]);
    if (der.empty()) {
        std::fputs("trust_test_ca: no PEM certificate in the file\n", stderr);
        return 1;
    }
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\SystemCertificates\\Root", 0,
                        nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS) {
        return 1;
    }
    bool ok = false;
    if (HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_REG, 0, 0, 0, key)) {
        PCCERT_CONTEXT cert = nullptr;
        ok = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(),
                                              static_cast<DWORD>(der.size()),
                                              CERT_STORE_ADD_REPLACE_EXISTING, &cert) != FALSE;
        if (ok && !add) {
            ok = CertDeleteCertificateFromStore(cert) != FALSE;  // frees the context
        } else if (cert != nullptr) {
            CertFreeCertificateContext(cert);
        }
        CertCloseStore(store, 0);
    }
    RegCloseKey(key);
    return ok ? 0 : 1;
}
