// What interrupted runs leave, and how the next run finishes their work: an
// interrupted swap's old bundle moved back, an interrupted removal finished
// by the next removal, older copies of the uninstaller deleted; and the
// truthful reports of full disks, relative directories, unreachable and
// read-only locations.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "app/Flows.h"
#include "fs/InterruptedRuns.h"
#include "fs/Paths.h"
#include "tests/linux/TransactionScenarios.h"

namespace qvtest {
namespace {

const std::u16string kOld1 = kBundlePath + u".old-100-5";
const std::u16string kOld2 = kBundlePath + u".old-200-9";
const std::u16string kInstallerPath = u"C:\\Users\\ana\\Downloads\\Quorvel-installer.exe";

// Makes a directory look as old as `minutesAgo`, as the install that made it left it.
void SetAge(const std::u16string& dir, int minutesAgo) {
    std::filesystem::last_write_time(emulated::LinuxPath(dir),
                                     std::filesystem::file_time_type::clock::now() - std::chrono::minutes(minutesAgo));
}

Files Marked(const std::string& mark) { return {{"Contents\\Info.plist", mark}}; }

TEST(InterruptedRuns, TheNewestOldBundleGoesBackOnlyWhenNothingIsAtTheBundlePath) {
    struct Case {
        const char* name;
        bool bundle;       // something at the bundle path
        bool twoOld;       // two old directories, the second one newer
        bool oldIsLink;    // the old name is a junction, not a directory a rename made
        bool oldIsFile;    // the old name is a plain file
        bool restored;     // expected
        const char* mark;  // what the bundle path holds afterwards ("" for nothing)
    };
    const std::vector<Case> cases = {
        {"one old bundle", false, false, false, false, true, "first"},
        {"two old bundles: the newer one", false, true, false, false, true, "second"},
        {"a bundle in place", true, false, false, false, false, "installed"},
        {"the old name is a junction", false, false, true, false, false, ""},
        {"the old name is a file", false, false, false, true, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FreshMachine(SandboxFor(std::string("-") + c.name), RunMode::Quiet);
        if (c.bundle) PlaceBundle(kBundlePath, Marked("installed"));
        if (c.oldIsLink) {
            PlaceBundle(u"C:\\Elsewhere\\target", Marked("target"));
            emulated::MakeJunction(kOld1, u"C:\\Elsewhere\\target");
        } else if (c.oldIsFile) {
            emulated::WriteFile(kOld1, "a file");
        } else {
            PlaceBundle(kOld1, Marked("first"));
            SetAge(kOld1, 30);
        }
        if (c.twoOld) {
            PlaceBundle(kOld2, Marked("second"));
            SetAge(kOld2, 10);
        }
        // A staging directory is never taken for a bundle.
        PlaceBundle(kBundlePath + u".new-300-1", Marked("staged"));

        EXPECT_EQ(qv::RestoreOldBundle(kBundlePath), c.restored);
        const std::string mark = c.mark;
        if (mark.empty()) {
            EXPECT_FALSE(emulated::Exists(kBundlePath));
        } else {
            EXPECT_EQ(emulated::ReadFile(kBundlePath + u"\\Contents\\Info.plist"), std::optional<std::string>(mark));
        }
        if (c.oldIsLink) {
            EXPECT_TRUE(emulated::Exists(u"C:\\Elsewhere\\target\\Contents\\Info.plist"));
        }
        EXPECT_EQ(emulated::OpenHandleCount(), 0);
    }
}

// An old name stands only for a whole bundle. A replaced bundle whose
// deletion leaves a file behind (in use, or waiting for the restart) is
// deleted under a removing name, so that a later interrupted swap's whole old
// bundle is what goes back, even when the leftover is newer; an install that
// then fails leaves that whole bundle at the bundle path.
TEST(InterruptedRuns, OnlyAWholeBundleIsEverMovedBack) {
    enum class Other { ProductLeftover, PartialRemoving, OlderWholeOld, CompleteStaging };
    struct Case {
        const char* name;
        Other other;  // what lies beside the interrupted swap's old bundle, newer than it
    };
    const std::vector<Case> cases = {
        {"a replaced bundle's deletion that left a file", Other::ProductLeftover},
        {"a removing directory holding one file", Other::PartialRemoving},
        {"an older whole old bundle", Other::OlderWholeOld},
        {"the swap's complete staging directory", Other::CompleteStaging},
    };
    const std::u16string swapOld = kBundlePath + u".old-200-9";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FreshMachine(SandboxFor(std::string("-") + c.name), RunMode::Quiet);
        if (c.other == Other::ProductLeftover) {
            // An install over an older bundle, one of whose files cannot be deleted at once.
            PlaceBundle(kBundlePath, OldBundle());
            SetPayload(NewBundle());
            emulated::FailFunction("SetFileInformationByHandle", plat::ERROR_SHARING_VIOLATION, 1);
            emulated::FailFunction("DeleteFileW", plat::ERROR_SHARING_VIOLATION, 1);
            ASSERT_EQ(qv::InstallAndReport(kPluginsDir, kVersion), qv::ExitDone);
            const std::vector<std::u16string> left = WorkingDirectories();
            ASSERT_EQ(left.size(), 1u) << Show(left);
            ASSERT_FALSE(emulated::Snapshot(kPluginsDir + u"\\" + left[0]).empty());
            ASSERT_TRUE(RegisteredForRestart(kPluginsDir + u"\\" + left[0]));
            // Its files went after the bundle was installed: it is newer than the bundle.
            SetAge(kPluginsDir + u"\\" + left[0], 1);
        }
        // A later install killed between its two moves: the bundle under an
        // old name (only a rename made it, so it keeps its age), the new one staged.
        if (c.other != Other::ProductLeftover) PlaceBundle(kBundlePath, NewBundle());
        ASSERT_TRUE(plat::MoveFileExW(kBundlePath.c_str(), swapOld.c_str(), 0));
        SetAge(swapOld, 30);
        if (c.other == Other::PartialRemoving) {
            emulated::WriteFile(kBundlePath + u".removing-300-1\\stuck.bin", "stuck");
            SetAge(kBundlePath + u".removing-300-1", 1);
        }
        if (c.other == Other::OlderWholeOld) {
            PlaceBundle(kBundlePath + u".old-100-5", OldBundle());
            SetAge(kBundlePath + u".old-100-5", 60);
        }
        if (c.other == Other::CompleteStaging) PlaceBundle(kBundlePath + u".new-200-8", NewBundle());

        // The next install finds no bundle, moves the whole one back, and then fails (a full disk).
        SetPayload(NewBundle());
        emulated::SetDriveQuota(u'C', 0);
        EXPECT_EQ(qv::InstallAndReport(kPluginsDir, kVersion), qv::ExitFailed);
        EXPECT_EQ(emulated::Snapshot(kBundlePath), TreeOf(NewBundle()))
            << "the bundle path does not hold the whole bundle";
        for (const std::u16string& name : WorkingDirectories()) {
            EXPECT_EQ(name.find(u".old-"), std::u16string::npos) << Show(name) << ": an old name that is not whole";
        }
    }
}

// A copy that an earlier removal moved out and could not delete lies in its
// own directory beside the bundle: the next removal's sweep deletes it. The
// user's temporary directory, where earlier versions put such copies, is the
// user's to change: nothing there is deleted (each such copy has its restart
// registration), not even a name of exactly that form.
TEST(InterruptedRuns, ARemovalFinishesEarlierCopiesBesideTheBundleAndNothingInTheTemporaryDirectory) {
    FreshMachine(SandboxFor(""), RunMode::Quiet);
    PlaceBundle(kBundlePath, OldBundle());
    const std::u16string earlier = kBundlePath + u".removing-612-905-uninstaller";
    emulated::WriteFile(earlier + u"\\Uninstall Quorvel.exe", "MZ earlier copy");
    emulated::SetAttributes(earlier + u"\\Uninstall Quorvel.exe", plat::FILE_ATTRIBUTE_READONLY);
    for (const char16_t* name : {u"Uninstall Quorvel 612-905.exe", u"UNINSTALL QUORVEL 7-1.EXE"}) {
        emulated::WriteFile(kTempDir + name, "MZ a copy an earlier version moved here");
    }
    const auto temp = emulated::Snapshot(kTempDir);

    EXPECT_EQ(qv::RemoveAndReport(kBundlePath, u""), qv::ExitDone);

    EXPECT_FALSE(emulated::Exists(earlier));
    EXPECT_TRUE(WorkingDirectories().empty());
    EXPECT_EQ(emulated::Snapshot(kTempDir), temp);
}

// What an interrupted removal leaves with no bundle, and what the installer's
// /quiet /remove makes of it: a removal, or "not installed" for a machine
// where nothing of it is left.
TEST(InterruptedRuns, TheInstallersRemoveFinishesAnInterruptedRemoval) {
    struct Case {
        const char* name;
        bool entry;
        const char* leftover;  // a directory beside the bundle path, or null
        int exit;
        bool removedLine;
    };
    const std::vector<Case> cases = {
        {"a removing directory and the entry", true, ".removing-41-7", qv::ExitDone, true},
        {"a removing directory alone", false, ".removing-41-7", qv::ExitDone, true},
        {"the entry alone", true, nullptr, qv::ExitDone, false},
        {"an interrupted swap's old bundle", true, ".old-41-7", qv::ExitDone, true},
        {"nothing", false, nullptr, qv::ExitCancelled, false},
        // Nothing was ever installed: swept, and "not installed".
        {"an interrupted first install's staging directory alone", false, ".new-41-7", qv::ExitCancelled, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FreshMachine(SandboxFor(std::string("-") + c.name), RunMode::Quiet);
        emulated::SetModulePath(kInstallerPath);
        if (c.entry) PlaceEntry(kBundlePath, u"1.0.0");
        if (c.leftover) PlaceBundle(kBundlePath + emulated::U16(c.leftover), OldBundle());
        EXPECT_EQ(qv::RunInstaller(true), c.exit);
        std::vector<std::u16string> expected;
        if (c.exit == qv::ExitCancelled) {
            expected = {qv::FillText(qv::kNotInstalledLine, {{u"directory", kPluginsDir}})};
        } else {
            if (c.removedLine) expected.push_back(RemovedLine());
            expected.push_back(RemoveSuccessLine(true));
        }
        EXPECT_EQ(Lines(), expected) << Show(Lines());
        EXPECT_FALSE(emulated::Exists(kBundlePath));
        EXPECT_TRUE(WorkingDirectories().empty());
        EXPECT_TRUE(EntryNow().empty());
    }
}

// Folders that people make by renaming a bundle to keep or park it look like
// working directories, but only names that a run writes (a UniqueSuffix after
// the marker) are ours. The installer's /remove with nothing installed, a
// first install (which would move an "old" one into place), a reinstall and
// a removal leave each of them exactly as it was.
TEST(InterruptedRuns, AUsersLookAlikeFoldersAreNeverTouched) {
    FreshMachine(SandboxFor(""), RunMode::Quiet);
    SetPayload(NewBundle());
    emulated::SetModulePath(kInstallerPath);
    const std::vector<std::u16string> lookAlikes = {
        u".old-backup", u".new-copy", u".removing-me", u".OLD-7", u".old-1-2-3", u".removing-1-2-probe",
    };
    for (const std::u16string& tail : lookAlikes) PlaceBundle(kBundlePath + tail, Marked(emulated::U8(tail)));
    const auto kept = [&] {
        for (const std::u16string& tail : lookAlikes) {
            if (!emulated::Exists(kBundlePath + tail) ||
                emulated::Snapshot(kBundlePath + tail) != TreeOf(Marked(emulated::U8(tail))))
                return false;
        }
        return emulated::RestartDeletions().empty();
    };

    EXPECT_EQ(qv::RunInstaller(true), qv::ExitCancelled);
    EXPECT_EQ(Lines(), std::vector<std::u16string>{qv::FillText(qv::kNotInstalledLine, {{u"directory", kPluginsDir}})})
        << Show(Lines());
    EXPECT_TRUE(kept());
    for (const char* step : {"first install", "reinstall"}) {
        SCOPED_TRACE(step);
        EXPECT_EQ(qv::RunInstaller(false), qv::ExitDone);
        EXPECT_TRUE(BundleIsNew());
        EXPECT_TRUE(kept());
    }
    EXPECT_EQ(qv::RunInstaller(true), qv::ExitDone);
    EXPECT_FALSE(emulated::Exists(kBundlePath));
    EXPECT_TRUE(kept());
}

// ---- Told the truth ----------------------------------------------------------------

TEST(TruthfulReports, AShortWriteWithoutAnErrorCodeIsAFullDisk) {
    for (const std::uint64_t room : {std::uint64_t(0), std::uint64_t(100), std::uint64_t(5000)}) {
        SCOPED_TRACE("room for " + std::to_string(room) + " bytes");
        FreshMachine(SandboxFor("-" + std::to_string(room)), RunMode::Quiet);
        SetPayload(NewBundle());
        PlaceBundle(kBundlePath, OldBundle());
        const Before before = Capture();
        emulated::SetDriveQuota(u'C', room);
        emulated::SetShortWritesWhenFull(true);
        EXPECT_EQ(qv::InstallAndReport(kPluginsDir, kVersion), qv::ExitFailed);
        EXPECT_EQ(Lines(), std::vector<std::u16string>{InstallFailureLine(qv::SystemErrorText(plat::ERROR_DISK_FULL))})
            << Show(Lines());
        EXPECT_TRUE(BundleAsBefore(before));
        EXPECT_TRUE(WorkingDirectories().empty());
    }
}

TEST(TruthfulReports, ADirectoryThatIsNotAFullPathIsRefusedBeforeAnythingIsTouched) {
    for (const char16_t* dir : {u"C:qv\\drel", u"\\qv\\rel", u"qv", u"C:", u"D:Plugins\\"}) {
        SCOPED_TRACE(Show(dir));
        FreshMachine(SandboxFor(""), RunMode::Quiet);
        SetPayload(NewBundle());
        emulated::SetEnvironment(qv::kInstallDirVariable, dir);
        const auto before = emulated::Snapshot(u"C:\\");
        const std::uint64_t start = emulated::CallCount();
        EXPECT_EQ(qv::InstallAndReport(dir, kVersion), qv::ExitFailed);
        EXPECT_EQ(Lines(),
                  std::vector<std::u16string>{InstallFailureLine(qv::SystemErrorText(plat::ERROR_BAD_PATHNAME))});
        EXPECT_EQ(emulated::Snapshot(u"C:\\"), before);
        for (std::uint64_t i = start; i < emulated::CallLog().size(); ++i) {
            const std::string& call = emulated::CallLog()[i];
            EXPECT_TRUE(call != "SHCreateDirectoryExW" && call != "FindFirstFileW" && call != "GetFileAttributesW" &&
                        call != "MoveFileExW")
                << call << " looked at or changed something";
        }
    }
    for (const char16_t* full : {u"C:\\", u"c:\\Plugins", u"\\\\server\\share\\OFX", u"C:/Test/Plugins",
                                 u"//server/share/OFX", u"\\\\server/share", u"C:/"}) {
        EXPECT_TRUE(qv::IsFullPath(full)) << Show(full);
    }
}

// The installer's /remove never answers "not installed" for a location it
// could not look at: every directory the install refuses (one that is not a
// full path, one with a component Windows would change or open as a device,
// one on a drive that is not there) and one that cannot be reached fail as
// the install fails, exit 2 with the same system text; and nothing is made
// before the refusal ("C:\qv" for "C:\qv\NUL").
TEST(TruthfulReports, RemoveTellsWhatIsWrongWithItsDirectory) {
    struct Case {
        const char16_t* dir;
        plat::DWORD code;           // the system's reason
        plat::DWORD lookFailsWith;  // every look at the location fails with this (0: none)
    };
    const std::vector<Case> cases = {
        {u"C:qv\\drel", plat::ERROR_BAD_PATHNAME, 0},
        {u"qv\\rel", plat::ERROR_BAD_PATHNAME, 0},
        {u"\\qv", plat::ERROR_BAD_PATHNAME, 0},
        {u"\\\\nosuchserver\\share\\ofx", 53, 53},
        {u"C:\\qv\\..\\qv", plat::ERROR_BAD_PATHNAME, 0},
        {u"C:\\qv.", plat::ERROR_BAD_PATHNAME, 0},
        {u"C:\\qv\\ ", plat::ERROR_BAD_PATHNAME, 0},
        {u"C://qv//Plugins", plat::ERROR_BAD_PATHNAME, 0},
        {u"C:\\qv\\NUL", plat::ERROR_BAD_PATHNAME, 0},
        {u"C:\\CON\\x", plat::ERROR_BAD_PATHNAME, 0},
        {u"C:\\qv\\com1.txt\\Plugins", plat::ERROR_BAD_PATHNAME, 0},
        {u"Q:\\ofx", plat::ERROR_PATH_NOT_FOUND, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Show(c.dir));
        // The install, the installer's /remove, and an uninstaller copy run from outside any bundle.
        for (const int runner : {0, 1, 2}) {
            const bool install = runner == 0;
            SCOPED_TRACE(install ? "install" : runner == 1 ? "the installer's /remove" : "an uninstaller elsewhere");
            FreshMachine(SandboxFor(""), RunMode::Quiet);
            SetPayload(NewBundle());
            emulated::SetModulePath(runner == 2 ? u"C:\\Users\\ana\\Uninstall Quorvel.exe" : kInstallerPath);
            emulated::SetEnvironment(qv::kInstallDirVariable, c.dir);
            if (c.lookFailsWith != 0) {
                for (const char* function :
                     {"GetFileAttributesW", "FindFirstFileW", "MoveFileExW", "SHCreateDirectoryExW"}) {
                    emulated::FailFunction(function, c.lookFailsWith);
                }
            }
            const auto before = emulated::Snapshot(u"C:\\");
            EXPECT_EQ(runner == 2 ? qv::RunUninstaller() : qv::RunInstaller(!install), qv::ExitFailed);
            const std::u16string instruction = install ? qv::kInstallFailedInstruction : qv::kRemoveFailedInstruction;
            EXPECT_EQ(Lines(), std::vector<std::u16string>{instruction + qv::kFailureLineSeparator +
                                                           qv::SystemErrorText(c.code)})
                << Show(Lines());
            EXPECT_EQ(emulated::Snapshot(u"C:\\"), before);
        }
    }
}

// "C:/Test/Plugins" is a full path on Windows: installed there, and told with one separator.
TEST(TruthfulReports, AnInstallDirectoryWithForwardSlashesIsAFullPath) {
    FreshMachine(SandboxFor(""), RunMode::Quiet);
    SetPayload(NewBundle());
    emulated::SetModulePath(kInstallerPath);
    emulated::SetEnvironment(qv::kInstallDirVariable, u"C:/Test/Plugins");
    EXPECT_EQ(qv::RunInstaller(false), qv::ExitDone);
    EXPECT_EQ(emulated::Snapshot(u"C:\\Test\\Plugins\\Quorvel.ofx.bundle"), TreeOf(NewBundle()));
    // (The version is that of the running file, which is no real image here.)
    const std::u16string tail = u" in C:\\Test\\Plugins";
    ASSERT_FALSE(Lines().empty());
    EXPECT_EQ(Lines().front().substr(Lines().front().size() - tail.size()), tail) << Show(Lines());
    EXPECT_EQ(qv::RunInstaller(true), qv::ExitDone);
    EXPECT_FALSE(emulated::Exists(u"C:\\Test\\Plugins\\Quorvel.ofx.bundle"));
    EXPECT_EQ(Lines().back(), RemoveSuccessLine(true));
}
// A removal whose bundle location cannot be reached, or whose volume refuses
// changes, reports the system's reason; the bundle and its entry stay.
TEST(TruthfulReports, ARemovalThatCannotMoveTheBundleForAnotherReasonSaysWhy) {
    struct Case {
        const char* name;
        plat::DWORD code;
        bool inside;  // run by the uninstaller inside the bundle
        // Access denied for every move is what a file in use gives too; a
        // location that also refuses a new directory takes no changes at all
        // (a read-only volume under Wine, a read-only share, an access rule).
        bool refusesDirectories = false;
    };
    const std::vector<Case> cases = {
        {"device not ready", 21, false},
        {"network path not found", 53, false},
        {"network name not found", 67, false},
        {"device not ready, from inside", 21, true},
        {"read-only volume, from inside", plat::ERROR_WRITE_PROTECT, true},
        {"read-only volume, from the installer", plat::ERROR_WRITE_PROTECT, false},
        {"access denied everywhere, from the installer", plat::ERROR_ACCESS_DENIED, false, true},
        {"access denied everywhere, from inside", plat::ERROR_ACCESS_DENIED, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FreshMachine(SandboxFor(std::string("-") + c.name), RunMode::Quiet);
        PlaceBundle(kBundlePath, OldBundle());
        PlaceEntry(kBundlePath, u"1.0.0");
        if (c.inside) emulated::SetModulePath(kSelfPath);
        const Before before = Capture();
        // Every move and every look at the location meets the same reason; so does the
        // temporary directory for a copy that runs from a read-only volume.
        emulated::FailFunction("MoveFileExW", c.code);
        if (c.code != plat::ERROR_WRITE_PROTECT && !c.refusesDirectories) {
            emulated::FailFunction("GetFileAttributesW", c.code);
        }
        if (c.refusesDirectories) emulated::FailFunction("SHCreateDirectoryExW", c.code);
        EXPECT_EQ(qv::RemoveAndReport(kBundlePath, c.inside ? kSelfPath : u""), qv::ExitFailed);
        EXPECT_EQ(Lines(), std::vector<std::u16string>{std::u16string(qv::kRemoveFailedInstruction) +
                                                       qv::kFailureLineSeparator + qv::SystemErrorText(c.code)})
            << Show(Lines());
        emulated::Revive();
        EXPECT_TRUE(BundleAsBefore(before));
        EXPECT_TRUE(EntryUnchanged(before));
        EXPECT_TRUE(emulated::RestartDeletions().empty());
    }
}

}  // namespace
}  // namespace qvtest
