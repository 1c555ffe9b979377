// The Windows updater trust check with real Authenticode signatures: stand-in updaters built
// and signed on the build machine (fixtures/make_signed_updaters.sh) under a test CA that this
// test trusts in the test's own Wine prefix, with ours and other publishers' certificates.

#include <windows.h>
#include <wincrypt.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/win_text.h"
#include "support/error_message.h"
#include "support/temp_dir.h"
#include "update/signing/publisher_check_win.h"
#include "update/trusted_test_ca_win.h"

namespace zumbrela {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::MessageOf;

// The version the stand-ins are compared with; they carry 3.1.100.8, 3.1.100.7, 3.0.65535.65535.
constexpr VersionNumber kOwnVersion{3, 1, 100, 7};

// The folder is a macro that must expand to a string literal or something else a std::string can
// be built from.
std::string Fixture(const std::string& name) {
    return std::string(ZUMBRELA_UPDATER_FIXTURES) + "/" + name;
}

// The line break at the end of a pin file has to go, because the check accepts exactly 64
// hexadecimal digits and would count it as part of the pin.
std::string PinOf(const std::string& name) {
    const Bytes text = test::ReadBytes(Fixture(name));
    std::string pin(text.begin(), text.end());
    while (!pin.empty() && (pin.back() == '\n' || pin.back() == '\r')) pin.pop_back();
    return pin;
}

// The trusted CA is shared by the whole suite, while GoogleTest makes a new fixture object, and
// with it a new folder, for each test.
class UpdaterTrustTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        trusted_ca_ = std::make_unique<test::TrustedTestCa>(Fixture("ca.der"));
    }
    // Resetting here takes the CA out of the Root store when the suite ends, rather than at some
    // point during the destruction of static objects.
    static void TearDownTestSuite() { trusted_ca_.reset(); }

    // The downloaded updater, saved under a name in Chinese with a blank in its folder.
    std::string Save(const Bytes& bytes) {
        const std::filesystem::path sub = test::PathOf(folder_.file("更新 文件夹"));
        std::filesystem::create_directories(sub);
        const std::string path = test::Utf8Of(sub / test::PathOf("zumbrelaupdate.exe"));
        test::WriteBytes(path, bytes);
        return path;
    }

    test::TempDir folder_;
    inline static std::unique_ptr<test::TrustedTestCa> trusted_ca_;
};

// `bytes` with one byte of the text every program carries ("This program cannot be run in
// DOS mode") changed: the signature's digest covers it, nothing else notices.
Bytes Tampered(Bytes bytes) {
    // The first letter of this mark is the byte that gets changed.
    const std::string mark = "DOS mode";
    const auto at = std::search(bytes.begin(), bytes.end(), mark.begin(), mark.end());
    // Throwing matters here: unchanged bytes would turn the tampering cases into cases of a good
    // updater.
    if (at == bytes.end()) throw std::runtime_error("no DOS stub text in the stand-in updater");
    *at ^= 0x20;
    // 'D' (0x44) has become 'd' (0x64). The length is as before, so a comparison with the original
    // bytes gets past the size and fails on the contents.
    return bytes;
}

// Runs CheckUpdaterFile over one good updater and variants that each break one condition, and
// expects the exact message for each.
TEST_F(UpdaterTrustTest, OnlyOurNewerUpdaterIsTrusted) {
    const std::string ours = PinOf("ours.sha256");
    const Bytes ours_newer = test::ReadBytes(Fixture("ours_newer.exe"));
    Bytes lower_case_pin(ours.begin(), ours.end());
    // The elements are unsigned bytes, so tolower never receives a negative value, for which it is
    // not defined.
    for (auto& c : lower_case_pin) c = static_cast<std::uint8_t>(std::tolower(c));
    const std::string not_checked = "The saved updater is not the file that was checked: ";

    // `saved` goes to disk and `downloaded` is what the check is told to expect there; they differ
    // in two cases only. Other cases keep the remaining conditions good so that one objection is
    // left: the updater under the unknown root comes with its own publisher's pin, and the other
    // publisher's updater has the same root as ours. Dropping the first digit of the pin leaves
    // 63.
    const struct {
        const char* name;
        Bytes saved;
        std::optional<Bytes> downloaded;  // none: the saved bytes
        std::string pin;
        std::string error;  // empty: trusted
    } cases[] = {
        {"ours_newer", ours_newer, std::nullopt, ours, ""},
        {"ours_newer_pin_in_lower_case", ours_newer, std::nullopt,
         std::string(lower_case_pin.begin(), lower_case_pin.end()), ""},
        {"ours_same_version", test::ReadBytes(Fixture("ours_equal.exe")), std::nullopt, ours,
         "The updater's version 3.1.100.7 is not newer than this program's 3.1.100.7"},
        {"ours_older", test::ReadBytes(Fixture("ours_older.exe")), std::nullopt, ours,
         "The updater's version 3.0.65535.65535 is not newer than this program's 3.1.100.7"},
        {"ours_without_version", test::ReadBytes(Fixture("ours_no_version.exe")), std::nullopt,
         ours, "The updater has no version resource"},
        {"another_publisher_same_root", test::ReadBytes(Fixture("other_newer.exe")), std::nullopt,
         ours, "The updater's signing certificate is not the trusted publisher's"},
        {"pinned_publisher_under_unknown_root", test::ReadBytes(Fixture("untrusted_newer.exe")),
         std::nullopt, PinOf("untrusted.sha256"),
         "The updater's signing certificate does not lead to a trusted root"},
        {"unsigned", test::ReadBytes(Fixture("unsigned_newer.exe")), std::nullopt, ours,
         "The updater carries no signature"},
        {"one_byte_changed_after_signing", Tampered(ours_newer), std::nullopt, ours,
         "The updater's signature does not match its contents"},
        {"saved_bytes_differ_from_download", Tampered(ours_newer), ours_newer, ours,
         not_checked + "its bytes differ"},
        {"saved_file_longer_than_download", ours_newer,
         Bytes(ours_newer.begin(), ours_newer.end() - 1), ours, not_checked + "its size differs"},
        {"no_pin_configured", ours_newer, std::nullopt, "",
         "No trusted publisher certificate is configured, so no updater is trusted"},
        {"pin_one_digit_short", ours_newer, std::nullopt, ours.substr(1),
         "The trusted publisher certificate's SHA-256 is not 64 hexadecimal digits"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Save(c.saved);
        // Both branches are const lvalues, so the reference binds to the table's own bytes and
        // copies nothing.
        const Bytes& downloaded = c.downloaded ? *c.downloaded : c.saved;
        // Declared inside the loop so that the hold ends with each case. Save writes to the same
        // path every time, and a file still held could not be overwritten by the next case.
        std::optional<HeldUpdater> held;
        // If the check throws, the assignment does not happen and `held` stays empty.
        EXPECT_EQ(MessageOf([&] { held = CheckUpdaterFile(path, downloaded, kOwnVersion, c.pin); }),
                  c.error);
        EXPECT_EQ(held.has_value() && held->holds(), c.error.empty());
    }
}

// Tests the hold from both sides: a file already open for writing is refused, and a file that
// passed stays locked against writing, moving and deleting until the HeldUpdater is gone.
TEST_F(UpdaterTrustTest, TheCheckedFileCannotChangeUntilReleased) {
    const Bytes good = test::ReadBytes(Fixture("ours_newer.exe"));
    const std::string path = Save(good);
    const std::wstring name = WideFromUtf8(path);
    const std::string pin = PinOf("ours.sha256");

    {
        // Someone still writing: what they write next would not have been checked.
        const HANDLE writer = ::CreateFileW(name.c_str(), GENERIC_WRITE,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                            nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(writer, INVALID_HANDLE_VALUE);
        // The check has to run while the writer's handle is open, so the handle is closed only
        // after the message is taken.
        const std::string error =
            MessageOf([&] { CheckUpdaterFile(path, good, kOwnVersion, pin); });
        ::CloseHandle(writer);
        // rfind from position 0 can match only at the start, so this compares the prefix and
        // leaves the reason after it open.
        EXPECT_EQ(error.rfind("The saved updater is not the file that was checked: ", 0), 0u)
            << error;
    }

    std::optional<HeldUpdater> held;
    // An assertion, because without a hold the attempts below would prove nothing.
    ASSERT_EQ(MessageOf([&] { held = CheckUpdaterFile(path, good, kOwnVersion, pin); }), "");
    const HANDLE writer =
        ::CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                      OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
    // A handle opened here by mistake does not share deletion and would itself block the move and
    // the delete below, hiding what the hold does.
    if (writer != INVALID_HANDLE_VALUE) ::CloseHandle(writer);
    // The target is on the same volume, so the move would be a plain rename.
    const std::wstring elsewhere = WideFromUtf8(folder_.file("moved.exe"));
    EXPECT_FALSE(::MoveFileW(name.c_str(), elsewhere.c_str()));
    EXPECT_FALSE(::DeleteFileW(name.c_str()));
    // Readers, the system's loader among them, still get in.
    const HANDLE reader = ::CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(reader, INVALID_HANDLE_VALUE);
    // This reader does not share deletion either; left open, it would make the final delete fail
    // after the release.
    if (reader != INVALID_HANDLE_VALUE) ::CloseHandle(reader);

    held.reset();
    // The same call failed a moment ago, so its success now shows that the hold was what prevented
    // it.
    EXPECT_TRUE(::DeleteFileW(name.c_str())) << ::GetLastError();
}

}  // namespace
}  // namespace zumbrela
