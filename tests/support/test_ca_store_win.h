#pragma once

// Windows only: the test CA (a PEM file) in the CurrentUser ROOT store of the Wine
// prefix, so that WinHTTP trusts a loopback test server signed by it. The store is opened
// through its registry key directly, which asks no confirmation (the interactive ROOT
// store would). Wine's chain engine reads the store once per process: trust the CA from
// a separate process before the one that connects.

#include <windows.h>

#include <wincrypt.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace vexa::test {

// The first certificate of a PEM file in DER form; empty when there is none.
inline std::vector<BYTE> pem_certificate_der(const std::filesystem::path& pem_file) {
    std::ifstream in(pem_file, std::ios::binary);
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

// Adds the CA to the store (trust = true) or takes it out again. False on any failure.
inline bool set_test_ca_trusted(const std::filesystem::path& pem_file, bool trust) {
    const std::vector<BYTE> der = pem_certificate_der(pem_file);
    if (der.empty()) {
        return false;
    }
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\SystemCertificates\\Root", 0,
                        nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS) {
        return false;
    }
    bool ok = false;
    if (HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_REG, 0, 0, 0, key)) {
        PCCERT_CONTEXT cert = nullptr;
        ok = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(),
                                              static_cast<DWORD>(der.size()),
                                              CERT_STORE_ADD_REPLACE_EXISTING, &cert) != FALSE;
        if (ok && !trust) {
            ok = CertDeleteCertificateFromStore(cert) != FALSE;  // frees the context
        } else if (cert != nullptr) {
            CertFreeCertificateContext(cert);
        }
        CertCloseStore(store, 0);
    }
    RegCloseKey(key);
    return ok;
}

}  // namespace vexa::test
