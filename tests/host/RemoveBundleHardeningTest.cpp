// Removal in two situations where doing exactly as written would be unsafe:
// a bundle that cannot be looked at, and a temporary directory whose name the
// command interpreter would expand.
#include <gtest/gtest.h>

#include "tests/host/TransactionScenarios.h"

namespace txtest {
namespace {

// GetFileAttributesW refusing to look (access denied) does not mean that no
// bundle is there: the removal must not report "removed" and drop the entry
// of a bundle it never touched. Here the bundle is also held open, so the
// rename fails and the failure is reported with everything left as it was.
TEST(RemoveBundleHardening, ABundleThatCannotBeLookedAtIsNotTakenForAbsent) {
    FreshQuietMachine(SandboxFor("unseen"));
    PlaceBundle(kBundlePath, OldBundle());
    PlaceEntry(kBundlePath, u"1.0.0");
    const Before before = Capture();
    const int hold = host::HoldOpen(kBundlePath + u"\\Contents\\Win64\\Quorvel.ofx", plat::FILE_SHARE_READ);
    host::FailFunction("GetFileAttributesW", plat::ERROR_ACCESS_DENIED, 1);

    EXPECT_EQ(qv::RemoveBundle(kBundlePath, u""), qv::ExitFailed);
    host::Release(hold);
    EXPECT_TRUE(BundleAsBefore(before));
    EXPECT_TRUE(EntryUnchanged(before));
    EXPECT_EQ(Lines(), std::vector<std::u16string>{RemoveFailureLine()});
}

// Only "no such file" and "no such path" mean absent.
TEST(RemoveBundleHardening, OnlyNotFoundCodesMeanAbsent) {
    for (const plat::DWORD code : {plat::ERROR_FILE_NOT_FOUND, plat::ERROR_PATH_NOT_FOUND}) {
        FreshQuietMachine(SandboxFor("absent-" + std::to_string(code)));
        PlaceEntry(kBundlePath, u"1.0.0");
        EXPECT_EQ(qv::RemoveBundle(kBundlePath, u""), qv::ExitDone);
        EXPECT_EQ(host::FindKey(qv::kUninstallKey), nullptr);
        EXPECT_EQ(Lines(), std::vector<std::u16string>{RemoveSuccessLine(true)});
    }
}

// cmd.exe expands %NAME% inside quotes: a temporary directory named with a
// percent sign could turn the delayed delete into the deletion of another
// file. The moved copy is then left to its restart registration alone.
TEST(RemoveBundleHardening, NoDelayedCommandForATemporaryPathWithAPercentSign) {
    FreshQuietMachine(SandboxFor("percent"));
    const std::u16string temp = u"C:\\Users\\a%WINDIR%b\\Temp\\";
    host::MakeDirectory(temp);
    host::SetTempPath(temp);
    PlaceBundle(kBundlePath, OldBundle());
    host::SetModulePath(kSelfPath);

    EXPECT_EQ(qv::RemoveBundle(kBundlePath, kSelfPath), qv::ExitDone);
    EXPECT_FALSE(host::Exists(kBundlePath));
    EXPECT_TRUE(host::StartedProcesses().empty());
    ASSERT_EQ(host::RestartDeletions().size(), 1u);
    EXPECT_EQ(host::RestartDeletions()[0].rfind(temp + u"Uninstall Quorvel ", 0), 0u);
}

}  // namespace
}  // namespace txtest
