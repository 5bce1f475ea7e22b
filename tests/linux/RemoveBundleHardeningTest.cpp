// Removal in two situations where doing exactly as written would be unsafe:
// a bundle that cannot be looked at, and a temporary directory whose name the
// command interpreter would expand.
#include <gtest/gtest.h>

#include "app/Flows.h"
#include "fs/Paths.h"
#include "tests/linux/TransactionScenarios.h"

namespace qvtest {
namespace {

// GetFileAttributesW refusing to look (access denied) does not mean that no
// bundle is there: the removal must not report "removed" and drop the entry
// of a bundle it never touched. Here the bundle is also held open, so the
// rename fails and the failure is reported with everything left as it was.
TEST(RemoveBundleHardening, ABundleThatCannotBeLookedAtIsNotTakenForAbsent) {
    FreshMachine(SandboxFor("unseen"), RunMode::Quiet);
    PlaceBundle(kBundlePath, OldBundle());
    PlaceEntry(kBundlePath, u"1.0.0");
    const Before before = Capture();
    const int hold = emulated::HoldOpen(kBundlePath + u"\\Contents\\Win64\\Quorvel.ofx", plat::FILE_SHARE_READ);
    emulated::FailFunction("GetFileAttributesW", plat::ERROR_ACCESS_DENIED, 1);

    EXPECT_EQ(qv::RemoveAndReport(kBundlePath, u""), qv::ExitFailed);
    emulated::Release(hold);
    EXPECT_TRUE(BundleAsBefore(before));
    EXPECT_TRUE(EntryUnchanged(before));
    EXPECT_EQ(Lines(), std::vector<std::u16string>{RemoveFailureLine()});
}

// Only "no such file" and "no such path" mean absent.
TEST(RemoveBundleHardening, OnlyNotFoundCodesMeanAbsent) {
    for (const plat::DWORD code : {plat::ERROR_FILE_NOT_FOUND, plat::ERROR_PATH_NOT_FOUND}) {
        FreshMachine(SandboxFor("absent-" + std::to_string(code)), RunMode::Quiet);
        PlaceEntry(kBundlePath, u"1.0.0");
        EXPECT_EQ(qv::RemoveAndReport(kBundlePath, u""), qv::ExitDone);
        EXPECT_EQ(emulated::FindKey(qv::kUninstallKey), nullptr);
        EXPECT_EQ(Lines(), std::vector<std::u16string>{RemoveSuccessLine(true)});
    }
}

// cmd.exe expands %NAME% inside quotes: a bundle whose path holds a percent
// sign could turn the delayed delete into the deletion of another file. Its
// running uninstaller is not moved out at all; it goes with the bundle, and
// no command is started. Nothing goes into the user's temporary directory.
TEST(RemoveBundleHardening, ABundlePathWithAPercentSignStartsNoDelayedDelete) {
    FreshMachine(SandboxFor("percent"), RunMode::Quiet);
    const std::u16string bundle = u"D:\\a%WINDIR%b\\Quorvel.ofx.bundle";
    const std::u16string self = bundle + u"\\" + qv::kUninstallerRelPath;
    PlaceBundle(bundle, OldBundle());
    emulated::SetModulePath(self);

    EXPECT_EQ(qv::RemoveAndReport(bundle, self), qv::ExitDone);
    EXPECT_FALSE(emulated::Exists(bundle));
    EXPECT_TRUE(emulated::Snapshot(kTempDir).empty());
    EXPECT_TRUE(emulated::StartedProcesses().empty());
    EXPECT_TRUE(emulated::RestartDeletions().empty());
    EXPECT_TRUE(WorkingDirectories(u"D:\\a%WINDIR%b").empty());
    EXPECT_EQ(Lines(), (std::vector<std::u16string>{RemovedLine(u"D:\\a%WINDIR%b"), RemoveSuccessLine(true)}));
}

// Started by a double-click, the uninstaller's current directory is its own
// directory inside the bundle, and Windows holds it open: the removal steps
// out of it before renaming the bundle, so the removal is complete.
TEST(RemoveBundleHardening, StepsOutOfACurrentDirectoryInsideTheBundle) {
    FreshMachine(SandboxFor("cwd-inside"), RunMode::Quiet);
    PlaceBundle(kBundlePath, OldBundle());
    PlaceEntry(kBundlePath, u"1.0.0");
    emulated::SetModulePath(kSelfPath);
    emulated::SetCurrentDirectory(qv::ParentPath(kSelfPath));

    EXPECT_EQ(qv::RemoveAndReport(kBundlePath, kSelfPath), qv::ExitDone);
    EXPECT_FALSE(emulated::Exists(kBundlePath));
    // Nothing beside it but the moved copy's own directory, which its delayed delete removes.
    ASSERT_EQ(MovedUninstallers().size(), 1u);
    EXPECT_EQ(WorkingDirectories().size(), 1u);
    EXPECT_EQ(emulated::FindKey(qv::kUninstallKey), nullptr);
    EXPECT_EQ(Lines(), (std::vector<std::u16string>{RemovedLine(), RemoveSuccessLine(true)}));
}

// The emulation's current directory really blocks the rename, so the test above means something.
TEST(RemoveBundleHardening, ACurrentDirectoryInsideBlocksTheRename) {
    FreshMachine(SandboxFor("cwd-blocks"), RunMode::Quiet);
    PlaceBundle(kBundlePath, OldBundle());
    emulated::SetCurrentDirectory(qv::ParentPath(kSelfPath));
    EXPECT_FALSE(plat::MoveFileExW(kBundlePath.c_str(), (kBundlePath + u".x").c_str(), 0));
    EXPECT_TRUE(plat::SetCurrentDirectoryW(kPluginsDir.c_str()));
    EXPECT_TRUE(plat::MoveFileExW(kBundlePath.c_str(), (kBundlePath + u".x").c_str(), 0));
}

}  // namespace
}  // namespace qvtest
