// The removal transaction, branch by branch: who runs it, whether the running
// uninstaller can leave, whether the bundle can be renamed, what is left for
// the restart, and the delayed delete of the moved uninstaller.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/Flows.h"
#include "fs/Paths.h"
#include "tests/linux/TransactionScenarios.h"
#include "transactions/SecurityDescriptor.h"

namespace qvtest {
namespace {

struct Case {
    const char* name;
    bool present = true;
    bool inside = false;          // run by the uninstaller inside the bundle
    bool noTemp = false;          // GetTempPathW fails: the user's temporary directory plays no part
    bool pluginInUse = false;     // a plug-in file held open without delete sharing
    bool imageInUse = false;      // the running uninstaller's image keeps its directories
    bool overridden = false;      // QUORVEL_INSTALL_DIR names the directory
    bool deleteDeferred = false;  // one file cannot be deleted now
    bool leftover = true;         // an earlier run's staging directory lies beside the bundle path

    // Expected
    int exit = qv::ExitDone;
    bool bundleGone = true;
    bool entryGone = true;
    bool copyBeside = false;  // the uninstaller waits in a directory of its own beside the bundle
    bool restartText = false;
};

const std::u16string kPluginFile = kBundlePath + u"\\Contents\\Win64\\Quorvel.ofx";

std::vector<Case> Cases() {
    std::vector<Case> cases;
    auto add = [&cases](Case c) { cases.push_back(c); };
    Case c;

    c = {"nothing installed, an interrupted run's leftover beside"};
    c.present = false, c.bundleGone = true, c.entryGone = true;
    add(c);
    c = {"nothing installed, nothing left"};
    c.present = false, c.leftover = false, c.bundleGone = true, c.entryGone = true;
    add(c);
    c = {"nothing installed, directory overridden"};
    c.present = false, c.overridden = true, c.entryGone = false;
    add(c);
    c = {"from the installer"};
    add(c);
    c = {"from the installer, a plug-in file in use"};
    c.pluginInUse = true, c.exit = qv::ExitFailed, c.bundleGone = false, c.entryGone = false;
    add(c);
    c = {"from the installer, directory overridden"};
    c.overridden = true, c.entryGone = false;
    add(c);
    c = {"from the installer, a file left for the restart"};
    c.deleteDeferred = true, c.restartText = true;
    add(c);
    c = {"from inside"};
    c.inside = true, c.copyBeside = true;
    add(c);
    c = {"from inside, a plug-in file in use"};
    c.inside = true, c.pluginInUse = true, c.exit = qv::ExitFailed, c.bundleGone = false, c.entryGone = false;
    add(c);
    // The copy never depends on the user's temporary directory.
    c = {"from inside, no temporary directory"};
    c.inside = true, c.noTemp = true, c.copyBeside = true;
    add(c);
    // The image cannot move: the bundle is deleted in place, the image and
    // the directories above it left to the restart.
    c = {"from inside, image in use"};
    c.inside = true, c.imageInUse = true, c.restartText = true;
    add(c);
    return cases;
}

class RemoveBundleTest : public ::testing::Test {};

TEST_F(RemoveBundleTest, EveryBranch) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        FreshMachine(SandboxFor(c.name), RunMode::Quiet);
        if (c.present) PlaceBundle(kBundlePath, OldBundle());
        PlaceEntry(kBundlePath, u"1.0.0");
        // (Not beside a bundle whose deletion is made to fail once: the sweep would take that failure.)
        const bool leftover = c.leftover && !c.deleteDeferred;
        if (leftover) emulated::WriteFile(kStaleLeftover + u"\\x", "stale");
        if (c.overridden) emulated::SetEnvironment(qv::kInstallDirVariable, kPluginsDir);
        if (c.inside) emulated::SetModulePath(kSelfPath);
        if (c.noTemp) emulated::MachineAnswers().tempPath = u"";
        const int pluginHold = c.pluginInUse ? emulated::HoldOpen(kPluginFile, plat::FILE_SHARE_READ) : -1;
        const int imageHold = c.imageInUse ? emulated::HoldOpen(kSelfPath, plat::FILE_SHARE_READ) : -1;
        if (c.deleteDeferred) {
            emulated::FailFunction("SetFileInformationByHandle", plat::ERROR_SHARING_VIOLATION, 1);
            emulated::FailFunction("DeleteFileW", plat::ERROR_SHARING_VIOLATION, 1);
        }
        const Before before = Capture();
        const std::uint64_t start = emulated::CallCount();

        const int exit = qv::RemoveAndReport(kBundlePath, c.inside ? kSelfPath : std::u16string());

        const std::vector<std::string> log(emulated::CallLog().begin() + static_cast<std::ptrdiff_t>(start),
                                           emulated::CallLog().end());
        if (pluginHold >= 0) emulated::Release(pluginHold);
        if (imageHold >= 0) emulated::Release(imageHold);
        EXPECT_EQ(exit, c.exit);

        // The bundle
        if (!c.bundleGone) {
            EXPECT_TRUE(BundleAsBefore(before)) << "the bundle, its uninstaller included, is not as it was";
        } else if (c.restartText) {
            EXPECT_TRUE(!emulated::Exists(kBundlePath) || RegisteredForRestart(kBundlePath));
        } else {
            EXPECT_FALSE(emulated::Exists(kBundlePath));
        }
        if (c.imageInUse) {
            // Deleted in place: the running image and every directory above it wait for the restart.
            EXPECT_TRUE(emulated::Exists(kSelfPath));
            for (const std::u16string& path :
                 {kSelfPath, kBundlePath + u"\\Contents\\Win64", kBundlePath + u"\\Contents", kBundlePath}) {
                EXPECT_TRUE(RegisteredForRestart(path)) << Show(path);
            }
            EXPECT_FALSE(emulated::Exists(kPluginFile)) << "the rest of the bundle is deleted now";
        }
        EXPECT_EQ(EntryNow().empty(), c.entryGone);
        if (!c.entryGone) {
            EXPECT_TRUE(EntryUnchanged(before));
        }

        // Swept whether or not the bundle is there: with no bundle, it is what an interrupted run left.
        EXPECT_FALSE(emulated::Exists(kStaleLeftover));

        // The moved uninstaller and its delayed delete.
        const std::vector<std::u16string> moved = MovedUninstallers();
        ASSERT_EQ(moved.size(), c.copyBeside ? 1u : 0u);
        EXPECT_EQ(std::count(log.begin(), log.end(), "GetTempPathW"), 0)
            << "the user's temporary directory was looked up";
        if (c.copyBeside) {
            // Quorvel.ofx.bundle.removing-<suffix>-uninstaller\Uninstall Quorvel.exe, it and its
            // directory registered for the restart, and both deleted by the delayed command.
            const std::u16string directory = qv::ParentPath(moved[0]);
            const std::u16string stem = kBundlePath + u".removing-4242-";
            ASSERT_EQ(directory.rfind(stem, 0), 0u) << Show(directory);
            const std::u16string tail = u"-uninstaller";
            ASSERT_GT(directory.size(), stem.size() + tail.size());
            EXPECT_EQ(directory.substr(directory.size() - tail.size()), tail);
            for (char16_t digit : directory.substr(stem.size(), directory.size() - stem.size() - tail.size())) {
                EXPECT_TRUE(digit >= u'0' && digit <= u'9') << Show(directory);
            }
            EXPECT_EQ(emulated::ReadFile(moved[0]), std::optional<std::string>("MZ old uninstaller"));
            EXPECT_TRUE(RegisteredForRestart(moved[0]));
            EXPECT_TRUE(RegisteredForRestart(directory));
            EXPECT_EQ(emulated::Snapshot(directory).size(), 1u) << "nothing but the copy in its directory";
            EXPECT_EQ(emulated::SecurityOf(directory), emulated::U8(qv::kBundleSecurity)) << "not the bundle's rights";
            ASSERT_EQ(emulated::StartedProcesses().size(), 1u);
            const emulated::StartedProcess& p = emulated::StartedProcesses()[0];
            // Nothing found by a search: the interpreter by its full path, run
            // in the system directory (not the plug-ins folder it stepped out to).
            EXPECT_EQ(p.applicationName, u"C:\\Windows\\System32\\cmd.exe");
            EXPECT_EQ(p.commandLine, DelayedDeleteCommand(moved[0]));
            EXPECT_EQ(p.inheritHandles, plat::FALSE);
            EXPECT_EQ(p.creationFlags, plat::CREATE_NO_WINDOW);
            EXPECT_TRUE(p.environmentNull);
            EXPECT_EQ(p.currentDirectory, u"C:\\Windows\\System32");
            EXPECT_TRUE(p.startupInfoZeroButSize);
            // Last of all, after the report: only the two handles are closed after it.
            ASSERT_GE(log.size(), 3u);
            EXPECT_EQ(std::vector<std::string>(log.end() - 3, log.end()),
                      (std::vector<std::string>{"CreateProcessW", "CloseHandle", "CloseHandle"}));
        } else {
            EXPECT_TRUE(emulated::StartedProcesses().empty());
        }
        if (c.inside && c.pluginInUse) {
            EXPECT_EQ(emulated::ReadFile(kSelfPath), std::optional<std::string>("MZ old uninstaller"))
                << "not put back";
        }
        if (c.exit == qv::ExitFailed) {
            // At most the registrations of the copy and its directory, made
            // when it was moved out; the copy is back in the bundle, its directory gone.
            for (const std::u16string& path : emulated::RestartDeletions()) {
                EXPECT_EQ(path.rfind(kBundlePath + u".removing-4242-", 0), 0u) << Show(path);
                EXPECT_FALSE(emulated::Exists(path)) << Show(path);
            }
            EXPECT_TRUE(WorkingDirectories().empty()) << "the copy's directory stayed";
        }
        // Exactly what the case leaves to the restart: the moved copy (and the
        // directory made for it beside the bundle), and with the running image
        // in use, it and the directories above it. A bundle renamed aside and
        // deleted leaves nothing else.
        if (c.exit == qv::ExitDone && !c.deleteDeferred) {
            std::vector<std::u16string> expectedRestart;
            if (c.copyBeside) {
                expectedRestart.push_back(moved[0]);
                expectedRestart.push_back(qv::ParentPath(moved[0]));
            }
            if (c.imageInUse) {
                for (const std::u16string& path :
                     {kSelfPath, kBundlePath + u"\\Contents\\Win64", kBundlePath + u"\\Contents", kBundlePath}) {
                    expectedRestart.push_back(path);
                }
            }
            std::vector<std::u16string> registered = emulated::RestartDeletions();
            std::sort(registered.begin(), registered.end());
            // Deleting in place registers the running image once before it
            // starts and once more when the image cannot go: a second entry for
            // the same path is harmless, and only the set of paths counts.
            registered.erase(std::unique(registered.begin(), registered.end()), registered.end());
            std::sort(expectedRestart.begin(), expectedRestart.end());
            EXPECT_EQ(registered, expectedRestart) << Show(registered);
        }

        // The lines
        std::vector<std::u16string> expected;
        if (!c.present && leftover) {
            expected = {RemovedLine(), RemoveSuccessLine(true)};
        } else if (!c.present) {
            expected = {RemoveSuccessLine(true)};
        } else if (c.exit == qv::ExitFailed) {
            expected = {RemoveFailureLine()};
        } else {
            expected = {RemovedLine(), RemoveSuccessLine(!c.restartText)};
        }
        EXPECT_EQ(Lines(), expected) << Show(Lines());
        EXPECT_EQ(Elsewhere(), before.elsewhere);
        EXPECT_EQ(emulated::OpenHandleCount(), 0);
    }
}

// The bundle found through a registered location in another directory: the
// console names that directory, and only an entry naming this bundle goes.
TEST_F(RemoveBundleTest, UnregistersOnlyAnEntryNamingThisBundle) {
    const std::u16string elsewhere = u"D:\\Resolve\\Plugins\\Quorvel.ofx.bundle";
    struct Row {
        const char* name;
        std::u16string registered;
        bool entryGone;
    };
    const std::vector<Row> rows = {
        {"same path", elsewhere, true},
        {"other letter case", u"d:\\RESOLVE\\plugins\\quorvel.OFX.bundle", true},
        {"trailing backslash", elsewhere + u"\\", false},
        {"another bundle", kBundlePath, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FreshMachine(SandboxFor(row.name), RunMode::Quiet);
        PlaceBundle(elsewhere, OldBundle());
        PlaceEntry(row.registered, u"1.0.0");
        EXPECT_EQ(qv::RemoveAndReport(elsewhere, u""), qv::ExitDone);
        EXPECT_FALSE(emulated::Exists(elsewhere));
        EXPECT_EQ(emulated::FindKey(qv::kUninstallKey) == nullptr, row.entryGone);
        EXPECT_EQ(Lines(),
                  (std::vector<std::u16string>{RemovedLine(u"D:\\Resolve\\Plugins"), RemoveSuccessLine(true)}));
    }
}

}  // namespace
}  // namespace qvtest
