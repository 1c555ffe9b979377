// clang-format off
#include <windows.h>
#include <softpub.h>
#include <wintrust.h>
// clang-format on

#include <QDir>
#include <cstdio>
#include <string>

#include "platform/error.h"
#include "update/UpdaterFile.h"

namespace zumbrela {
namespace {

// Releases what a verification left in the provider's state, whatever its result.
class TrustState {
public:
    TrustState(GUID& action, WINTRUST_DATA& data) : action_(action), data_(data) {}
    ~TrustState() {
        data_.dwStateAction = WTD_STATEACTION_CLOSE;
        WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action_, &data_);
    }
    TrustState(const TrustState&) = delete;
    TrustState& operator=(const TrustState&) = delete;

private:
    GUID& action_;
    WINTRUST_DATA& data_;
};

std::string Reason(LONG status) {
    switch (status) {
        case TRUST_E_NOSIGNATURE:
        case TRUST_E_SUBJECT_FORM_UNKNOWN:
        case TRUST_E_PROVIDER_UNKNOWN: return "The updater carries no signature";
        case TRUST_E_BAD_DIGEST: return "The updater's signature does not match its contents";
        case TRUST_E_EXPLICIT_DISTRUST: return "The updater's publisher is explicitly distrusted";
        case TRUST_E_SUBJECT_NOT_TRUSTED: return "The updater's publisher is not trusted";
        case CERT_E_EXPIRED: return "The updater's signing certificate has expired";
        case CERT_E_REVOKED: return "The updater's signing certificate has been revoked";
        case CERT_E_UNTRUSTEDROOT:
        case CERT_E_CHAIN:
            return "The updater's signing certificate does not lead to a trusted root";
        default: {
            char text[96];
            std::snprintf(text, sizeof text,
                          "The system's trust check refused the updater (0x%08lX)",
                          static_cast<unsigned long>(status));
            return text;
        }
    }
}

}  // namespace

void VerifyUpdaterBytes(const QByteArray&) {}

void VerifyUpdaterFile(const QString& path, const QByteArray&) {
    const std::wstring file = QDir::toNativeSeparators(path).toStdWString();

    WINTRUST_FILE_INFO file_info{};
    file_info.cbStruct = sizeof file_info;
    file_info.pcwszFilePath = file.c_str();

    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    WINTRUST_DATA data{};
    data.cbStruct = sizeof data;
    data.dwUIChoice = WTD_UI_NONE;  // the caller reports; no system dialog may pop up
    data.fdwRevocationChecks = WTD_REVOKE_WHOLECHAIN;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file_info;
    data.dwStateAction = WTD_STATEACTION_VERIFY;

    LONG status = 0;
    {
        TrustState state(action, data);
        status = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    }
    if (status != ERROR_SUCCESS) throw Error(Reason(status));
}

}  // namespace zumbrela
