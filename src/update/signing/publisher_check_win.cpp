#include "update/signing/publisher_check_win.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
// clang-format off
#include <windows.h>
#include <wincrypt.h>
#include <softpub.h>
#include <wintrust.h>
#include <winver.h>
// clang-format on

#include <algorithm>
#include <array>
#include <cstdio>
#include <mutex>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "build_config.h"
#include "platform/error.h"
#include "platform/hex.h"
#include "platform/win_text.h"
#include "update/signing/saved_updater.h"

namespace zumbrela {
namespace {

using Sha256 = std::array<std::uint8_t, 32>;

std::mutex publisher_mutex;
std::optional<std::string> publisher_for_testing;

Sha256 ParsePublisher(const std::string& hex) {
    if (hex.empty())
        throw Error("No trusted publisher certificate is configured, so no updater is trusted");
    const std::optional<Sha256> digest = ParseHexBytes<std::tuple_size_v<Sha256>>(hex);
    if (!digest)
        throw Error("The trusted publisher certificate's SHA-256 is not 64 hexadecimal digits");
    return *digest;
}

std::string TrustFailure(LONG status) {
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
        case CERT_E_CHAINING:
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

// Releases what a verification left in the provider's state, whatever its result.
class TrustState {
public:
    TrustState(GUID& action, WINTRUST_DATA& data) : action_(action), data_(data) {}
    ~TrustState() {
        data_.dwStateAction = WTD_STATEACTION_CLOSE;
        ::WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action_, &data_);
    }
    TrustState(const TrustState&) = delete;
    TrustState& operator=(const TrustState&) = delete;

private:
    GUID& action_;
    WINTRUST_DATA& data_;
};

// The file must hold exactly the downloaded bytes; the hold keeps it so from here on.
void RequireDownloadedBytes(HANDLE file, std::span<const std::uint8_t> downloaded) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(file, &info))
        ThrowNotTheVerifiedFile(WindowsErrorText(::GetLastError()));
    // A link is opened as itself (never followed), so it is refused here as well.
    if ((info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0)
        ThrowNotTheVerifiedFile("not a regular file");
    const std::uint64_t size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    if (size != downloaded.size()) ThrowNotTheVerifiedFile("its size differs");
    std::vector<std::uint8_t> content(downloaded.size());
    std::size_t used = 0;
    while (used < content.size()) {
        const DWORD want =
            static_cast<DWORD>(std::min<std::size_t>(content.size() - used, 1u << 20));
        DWORD got = 0;
        if (!::ReadFile(file, content.data() + used, want, &got, nullptr))
            ThrowNotTheVerifiedFile(WindowsErrorText(::GetLastError()));
        if (got == 0) break;
        used += got;
    }
    if (used != downloaded.size() ||
        !std::equal(content.begin(), content.end(), downloaded.begin()))
        ThrowNotTheVerifiedFile("its bytes differ");
    LARGE_INTEGER start{};
    if (!::SetFilePointerEx(file, start, nullptr, FILE_BEGIN))
        ThrowNotTheVerifiedFile(WindowsErrorText(::GetLastError()));
}

// The system's trust check of the held file, then the signer's certificate against the pin.
void RequireOurSignature(HANDLE file, const std::wstring& path, const Sha256& publisher) {
    WINTRUST_FILE_INFO file_info{};
    file_info.cbStruct = sizeof file_info;
    file_info.pcwszFilePath = path.c_str();
    file_info.hFile = file;  // the held file is checked, not whatever the name leads to

    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    WINTRUST_DATA data{};
    data.cbStruct = sizeof data;
    data.dwUIChoice = WTD_UI_NONE;  // the caller reports; no system dialog may pop up
    data.fdwRevocationChecks = WTD_REVOKE_WHOLECHAIN;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file_info;
    data.dwStateAction = WTD_STATEACTION_VERIFY;

    TrustState state(action, data);
    const LONG status = ::WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    if (status != ERROR_SUCCESS) throw Error(TrustFailure(status));

    CRYPT_PROVIDER_DATA* provider = ::WTHelperProvDataFromStateData(data.hWVTStateData);
    CRYPT_PROVIDER_SGNR* signer =
        provider ? ::WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0) : nullptr;
    CRYPT_PROVIDER_CERT* leaf = signer ? ::WTHelperGetProvCertFromChain(signer, 0) : nullptr;
    if (leaf == nullptr || leaf->pCert == nullptr || signer->pChainContext == nullptr)
        throw Error("The system's trust check named no signer of the updater");
    // What the system's policy already demands, asked once more of the chain it built: a
    // policy that let an unknown root pass (as Wine's does) must not decide alone.
    constexpr DWORD kNotFromTrustedRoot = CERT_TRUST_IS_UNTRUSTED_ROOT |
                                          CERT_TRUST_IS_PARTIAL_CHAIN |
                                          CERT_TRUST_IS_NOT_SIGNATURE_VALID;
    if ((signer->pChainContext->TrustStatus.dwErrorStatus & kNotFromTrustedRoot) != 0)
        throw Error(TrustFailure(CERT_E_UNTRUSTEDROOT));

    Sha256 digest{};
    DWORD digest_size = static_cast<DWORD>(digest.size());
    if (!::CryptHashCertificate2(BCRYPT_SHA256_ALGORITHM, 0, nullptr, leaf->pCert->pbCertEncoded,
                                 leaf->pCert->cbCertEncoded, digest.data(), &digest_size) ||
        digest_size != digest.size())
        throw Error("Cannot hash the updater's signing certificate: " +
                    WindowsErrorText(::GetLastError()));
    if (digest != publisher)
        throw Error("The updater's signing certificate is not the trusted publisher's");
}

// The file version of the version resource; nullopt when there is none.
std::optional<VersionNumber> FileVersion(const std::wstring& path) {
    DWORD ignored = 0;
    const DWORD size = ::GetFileVersionInfoSizeW(path.c_str(), &ignored);
    if (size == 0) return std::nullopt;
    std::vector<std::uint8_t> block(size);
    if (!::GetFileVersionInfoW(path.c_str(), 0, size, block.data())) return std::nullopt;
    void* fixed = nullptr;
    UINT fixed_size = 0;
    if (!::VerQueryValueW(block.data(), L"\\", &fixed, &fixed_size) || fixed == nullptr ||
        fixed_size < sizeof(VS_FIXEDFILEINFO))
        return std::nullopt;
    const auto* info = static_cast<const VS_FIXEDFILEINFO*>(fixed);
    if (info->dwSignature != VS_FFI_SIGNATURE) return std::nullopt;
    return VersionNumber{HIWORD(info->dwFileVersionMS), LOWORD(info->dwFileVersionMS),
                         HIWORD(info->dwFileVersionLS), LOWORD(info->dwFileVersionLS)};
}

}  // namespace

HeldUpdater::HeldUpdater(HeldUpdater&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)) {}

HeldUpdater& HeldUpdater::operator=(HeldUpdater&& other) noexcept {
    if (this != &other) {
        HeldUpdater old(std::move(*this));
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

HeldUpdater::~HeldUpdater() {
    if (handle_ != nullptr) ::CloseHandle(static_cast<HANDLE>(handle_));
}

void RequireUpdaterPublisher(const std::string& publisher_sha256) {
    ParsePublisher(publisher_sha256);
}

HeldUpdater CheckUpdaterFile(const std::string& path, std::span<const std::uint8_t> downloaded,
                             const VersionNumber& own_version, const std::string& publisher_sha256,
                             const std::optional<VersionNumber>& offered) {
    const Sha256 publisher = ParsePublisher(publisher_sha256);
    const std::wstring wide_path = WideFromUtf8(path);
    // Reading shared with readers only: the open fails while anyone has the file open for
    // writing, and once it is open nobody can write, rename or delete it until the hold ends.
    const HANDLE file = ::CreateFileW(wide_path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) ThrowNotTheVerifiedFile(WindowsErrorText(::GetLastError()));
    HeldUpdater held(file);

    RequireDownloadedBytes(file, downloaded);
    RequireOurSignature(file, wide_path, publisher);
    // Read through the name while the hold keeps the file as checked; the signature covers
    // the resource, so the version is the publisher's word.
    const std::optional<VersionNumber> version = FileVersion(wide_path);
    if (!version) throw Error("The updater has no version resource");
    const std::string fault = UpdaterVersionFault(*version, own_version, offered);
    if (!fault.empty()) throw Error("The updater's version " + ToText(*version) + " " + fault);
    return held;
}

std::string TrustedUpdaterPublisher() {
    std::lock_guard lock(publisher_mutex);
    return publisher_for_testing ? *publisher_for_testing
                                 : std::string(build::kUpdaterPublisherSha256);
}

void SetTrustedUpdaterPublisherForTesting(std::optional<std::string> hex) {
    std::lock_guard lock(publisher_mutex);
    publisher_for_testing = std::move(hex);
}

}  // namespace zumbrela
