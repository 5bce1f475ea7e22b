// Removal in two situations where doing exactly as written would be unsafe:
// a bundle that cannot be looked at, and a temporary directory whose name the
// command interpreter would expand.
#include <gtest/gtest.h>

#include "app/Flows.h"
#include "fs/Paths.h"
#include "tests/host/TransactionScenarios.h"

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

// cmd.exe expands %NAME% inside quotes: a temporary directory named with a
// percent sign could turn the delayed delete into the deletion of another
// file. The copy goes beside the bundle instead, where the delayed command
// can delete it safely; nothing is left in the temporary directory.
TEST(RemoveBundleHardening, ATemporaryPathWithAPercentSignIsNotUsed) {
    FreshMachine(SandboxFor("percent"), RunMode::Quiet);
    const std::u16string temp = u"C:\\Users\\a%WINDIR%b\\Temp\\";
    emulated::MakeDirectory(temp);
    emulated::MachineAnswers().tempPath = temp;
    PlaceBundle(kBundlePath, OldBundle());
    emulated::SetModulePath(kSelfPath);

    EXPECT_EQ(qv::RemoveAndReport(kBundlePath, kSelfPath), qv::ExitDone);
    EXPECT_FALSE(emulated::Exists(kBundlePath));
    EXPECT_TRUE(emulated::Snapshot(temp).empty());
    const std::vector<std::u16string> beside = UninstallersBeside();
    ASSERT_EQ(beside.size(), 1u);
    ASSERT_EQ(emulated::StartedProcesses().size(), 1u);
    EXPECT_EQ(emulated::StartedProcesses()[0].commandLine, DelayedDeleteCommand(beside[0]));
    EXPECT_EQ(emulated::RestartDeletions(), (std::vector<std::u16string>{beside[0], qv::ParentPath(beside[0])}));
    EXPECT_EQ(Lines(), (std::vector<std::u16string>{RemovedLine(), RemoveSuccessLine(true)}));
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
    EXPECT_TRUE(WorkingDirectories().empty());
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
