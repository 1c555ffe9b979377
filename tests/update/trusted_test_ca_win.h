#pragma once

// The test CA of the signed stand-in updaters (fixtures/make_signed_updaters.sh), trusted for
// as long as an object of this class lives.
//
// Trusting it changes the Root store of the Wine prefix the tests run in, a throwaway folder
// under build/windows made for them (scripts/test-windows.sh); no user's store is touched, and
// the certificate is taken out again at the end. The CA's key never leaves the build folder.
// Suites that use it run one at a time (ctest's RESOURCE_LOCK wine_trusted_roots), so one
// suite's clean-up cannot untrust the CA under another.

#include <windows.h>
#include <wincrypt.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace zumbrela::test {

class TrustedTestCa {
public:
    explicit TrustedTestCa(const std::string& der_path) {
        const std::vector<std::uint8_t> der = ReadBytes(der_path);
        ca_ = ::CertCreateCertificateContext(X509_ASN_ENCODING, der.data(),
                                             static_cast<DWORD>(der.size()));
        if (ca_ == nullptr) throw std::runtime_error("the test CA is not a certificate");
        const HCERTSTORE root = OpenRootStore();
        if (root == nullptr) throw std::runtime_error("cannot open the Root store");
        const BOOL added =
            ::CertAddCertificateContextToStore(root, ca_, CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
        ::CertCloseStore(root, 0);
        if (!added) throw std::runtime_error("cannot trust the test CA");
    }

    ~TrustedTestCa() {
        if (const HCERTSTORE root = OpenRootStore()) {
            PCCERT_CONTEXT found = ::CertFindCertificateInStore(root, X509_ASN_ENCODING, 0,
                                                                CERT_FIND_EXISTING, ca_, nullptr);
            if (found != nullptr) ::CertDeleteCertificateFromStore(found);  // frees `found`
            ::CertCloseStore(root, 0);
        }
        ::CertFreeCertificateContext(ca_);
    }

    TrustedTestCa(const TrustedTestCa&) = delete;
    TrustedTestCa& operator=(const TrustedTestCa&) = delete;

private:
    // The current user's trusted roots where they are kept (the registry): removing a
    // certificate through the system store's collection view leaves it there under Wine.
    static HCERTSTORE OpenRootStore() {
        return ::CertOpenStore(CERT_STORE_PROV_SYSTEM_REGISTRY_W, 0, 0,
                               CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
    }

    PCCERT_CONTEXT ca_ = nullptr;
};

}  // namespace zumbrela::test
