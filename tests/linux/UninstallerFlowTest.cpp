// The uninstaller copy's flow: which bundle it belongs to (the one it sits in,
// the registered one, or the default one), the confirmation, the guard, and
// whether it hands its own path to the removal.
#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "app/Flows.h"
#include "common/ExitCode.h"
#include "fs/Paths.h"
#include "platform/Platform.h"
#include "platform/emulated/EmulatedPlatform.h"
#include "tests/linux/FlowTestKit.h"
#include "tests/linux/TransactionTestKit.h"

namespace {

using qvtest::ExpectDialog;
using qvtest::kBundlePath;
using qvtest::kPluginsDir;

const std::u16string kUninstallerName = u"\\Contents\\Win64\\Uninstall Quorvel.exe";
const std::u16string kRegisteredBundle = u"D:\\Registered\\Quorvel.ofx.bundle";
// Beside the temporary directory: a running copy can move there only on its own volume.
const std::u16string kMovedBundle = u"C:\\Moved\\Quorvel.ofx.bundle";
const std::u16string kOverrideDir = u"D:\\Override";
const std::u16string kOverrideBundle = u"D:\\Override\\Quorvel.ofx.bundle";

// One run of the uninstaller on its own machine.
class UninstallerRun {
public:
    UninstallerRun(const std::string& tag, bool quiet) : sandbox_(qvtest::SandboxFor(tag)) {
        qvtest::FreshMachine(sandbox_, quiet ? qvtest::RunMode::Quiet : qvtest::RunMode::Interactive);
    }
    ~UninstallerRun() { qvtest::RemoveSandbox(sandbox_); }
    UninstallerRun(const UninstallerRun&) = delete;
    UninstallerRun& operator=(const UninstallerRun&) = delete;

    // The running copy: its path as the system reports it ("" makes that fail), and its file.
    void PlaceSelf(const std::u16string& path) {
        self_ = path;
        emulated::SetModulePath(path);
        if (!path.empty()) emulated::WriteFile(path, SelfImage());
    }
    static std::string SelfImage() { return qvtest::VersionedImage(u"1.0.1"); }

    qvtest::MachineImage Image() const { return qvtest::TakeImage(sandbox_); }

    // The confirmation's answer; while it is open, the calls made so far and whether anything changed.
    emulated::DialogAnswer Answer(int buttonId) {
        emulated::DialogAnswer answer;
        answer.buttonId = buttonId;
        answer.whileOpen = [this] {
            ++questionsSeen_;
            callsBeforeQuestion_ = emulated::CallLog();
            const qvtest::MachineImage now = Image();
            if (now != before_) changedBeforeAnswer_ += qvtest::Difference(before_, now);
        };
        return answer;
    }

    int Run() {
        before_ = Image();
        return qv::RunUninstaller();
    }

    const qvtest::MachineImage& Before() const { return before_; }
    const std::string& ChangedBeforeAnswer() const { return changedBeforeAnswer_; }
    const std::vector<std::string>& CallsBeforeQuestion() const { return callsBeforeQuestion_; }
    int QuestionsSeen() const { return questionsSeen_; }

    // The running copy left its place for a directory of its own beside the
    // bundle it removed (never the user's temporary directory), is deleted at
    // the next restart with that directory, and a delayed delete was started for both.
    void ExpectMovedAwayAndDeleted(const std::u16string& bundle) const {
        EXPECT_FALSE(emulated::Exists(self_));
        EXPECT_TRUE(emulated::Snapshot(qvtest::kTempDir).empty());
        const std::u16string parent = qv::ParentPath(bundle);
        const std::u16string stem = bundle.substr(parent.size() + 1) + u".removing-4242-";
        const std::u16string tail = u"-uninstaller\\Uninstall Quorvel.exe";
        std::vector<std::u16string> moved;
        for (const auto& [path, content] : emulated::Snapshot(parent)) {
            if (path.size() < stem.size() + tail.size() || !qv::StartsWithAsciiNoCase(path, stem) ||
                path.compare(path.size() - tail.size(), tail.size(), tail) != 0)
                continue;
            EXPECT_EQ(content, SelfImage());
            moved.push_back(parent + u"\\" + path);
        }
        ASSERT_EQ(moved.size(), 1u);
        EXPECT_TRUE(qvtest::RegisteredForRestart(moved[0]));
        EXPECT_TRUE(qvtest::RegisteredForRestart(qv::ParentPath(moved[0])));
        EXPECT_EQ(emulated::Snapshot(qv::ParentPath(moved[0])).size(), 1u) << "nothing but the copy in its directory";
        ASSERT_EQ(emulated::StartedProcesses().size(), 1u);
        const std::u16string& command = emulated::StartedProcesses()[0].commandLine;
        const std::u16string quoted = u"\"" + qv::ParentPath(moved[0]) +
                                      u"\"\"";  // the directory is removed last; the last quote closes the /s line
        ASSERT_GE(command.size(), quoted.size());
        EXPECT_EQ(emulated::U8(command.substr(command.size() - quoted.size())), emulated::U8(quoted));
    }

    // The running copy was left alone: still in its place, nothing started, nothing registered for it.
    void ExpectUntouched() const {
        if (!self_.empty()) {
            EXPECT_EQ(emulated::ReadFile(self_), std::optional<std::string>(SelfImage()));
        }
        EXPECT_TRUE(emulated::Snapshot(qvtest::kTempDir).empty());
        EXPECT_TRUE(emulated::StartedProcesses().empty());
        EXPECT_TRUE(emulated::RestartDeletions().empty());
    }

private:
    std::string sandbox_;
    std::u16string self_;
    qvtest::MachineImage before_;
    std::string changedBeforeAnswer_;
    std::vector<std::string> callsBeforeQuestion_;
    int questionsSeen_ = 0;
};

// Three bundles that the uninstaller might mean: the default one, a registered
// one elsewhere, and (for some cases) the one it sits in.
void PlaceBundles() {
    qvtest::PlaceBundle(kBundlePath, qvtest::OldBundle());
    qvtest::PlaceBundle(kRegisteredBundle, qvtest::OldBundle());
    qvtest::PlaceEntry(kRegisteredBundle, u"1.0.0");
}

// ---- The inside test ----------------------------------------------------------------

struct InsideCase {
    const char* name;
    std::u16string selfPath;
    std::u16string ownBundle;  // placed for the running copy to sit in; empty: none
    bool inside;
    std::u16string removed;  // the bundle that the run removes
    // CompareStringOrdinal calls before the question: the inside test's, and,
    // when not inside, one for the registered location's last component.
    int comparisons;
};

const InsideCase kInsideCases[] = {
    {"exact", kBundlePath + kUninstallerName, u"", true, kBundlePath, 2},
    {"moved", kMovedBundle + kUninstallerName, kMovedBundle, true, kMovedBundle, 2},
    {"otherCase", kPluginsDir + u"\\quorvel.OFX.Bundle\\CONTENTS\\win64\\UNINSTALL QUORVEL.EXE", u"", true, kBundlePath,
     2},
    // A directory whose name merely ends in the bundle name counts as a bundle.
    {"nameEndsInBundle", u"C:\\Old\\OldQuorvel.ofx.bundle" + kUninstallerName, u"C:\\Old\\OldQuorvel.ofx.bundle", true,
     u"C:\\Old\\OldQuorvel.ofx.bundle", 2},
    // Not inside: the running copy is never handed over, the registered bundle is removed.
    {"otherFileName", kBundlePath + u"\\Contents\\Win64\\Uninstall Quorvel (1).exe", u"", false, kRegisteredBundle, 3},
    {"otherFolder", kBundlePath + u"\\Contents\\Win32\\Uninstall Quorvel.exe", u"", false, kRegisteredBundle, 3},
    {"copyBesideBundle", u"D:\\Backup\\Quorvel.ofx.bundle.bak" + kUninstallerName,
     u"D:\\Backup\\Quorvel.ofx.bundle.bak", false, kRegisteredBundle, 2},
    {"copyOnDesktop", u"C:\\Users\\ana\\Desktop\\Uninstall Quorvel.exe", u"", false, kRegisteredBundle, 1},
    // Candidates shorter than the bundle name are never compared (the one call is the location's).
    {"candidate17", u"C:\\vel.ofx.bundle" + kUninstallerName, u"", false, kRegisteredBundle, 1},
    {"candidate18", u"C:\\rvel.ofx.bundle" + kUninstallerName, u"", false, kRegisteredBundle, 2},
    {"candidateEmpty", u"C:\\Uninstall Quorvel.exe", u"", false, kRegisteredBundle, 1},
    {"noModulePath", u"", u"", false, kRegisteredBundle, 1},
};

TEST(UninstallerFlow, InsideTest) {
    for (const InsideCase& c : kInsideCases) {
        SCOPED_TRACE(c.name);
        UninstallerRun run(c.name, false);
        PlaceBundles();
        if (!c.ownBundle.empty()) qvtest::PlaceBundle(c.ownBundle, qvtest::OldBundle());
        run.PlaceSelf(c.selfPath);
        emulated::ScriptDialogs({run.Answer(100), {plat::S_OK, 100, {}}});

        EXPECT_EQ(run.Run(), qv::ExitDone);
        ASSERT_EQ(run.QuestionsSeen(), 1);
        ExpectDialog(emulated::Dialogs()[0], qvtest::kRemovalQuestion);
        EXPECT_EQ(run.ChangedBeforeAnswer(), "");
        EXPECT_EQ(qvtest::CallsOf(run.CallsBeforeQuestion(), "CompareStringOrdinal"), c.comparisons);
        ASSERT_EQ(emulated::Dialogs().size(), 2u);
        ExpectDialog(emulated::Dialogs()[1], qvtest::kRemovedReport);

        // Exactly the one bundle is gone; the others are as they were.
        EXPECT_FALSE(emulated::Exists(c.removed));
        for (const std::u16string& other : {kBundlePath, kRegisteredBundle, c.ownBundle}) {
            if (other.empty() || qvtest::SameText(other, c.removed)) continue;
            EXPECT_TRUE(emulated::Exists(other)) << emulated::U8(other);
        }
        if (c.inside) {
            run.ExpectMovedAwayAndDeleted(c.removed);
        } else {
            run.ExpectUntouched();
        }
        // Nothing but the moved copy's own directory, which its delayed delete removes.
        for (const std::u16string& name : qvtest::WorkingDirectories()) {
            EXPECT_TRUE(c.inside && name.size() > 12 && name.substr(name.size() - 12) == u"-uninstaller")
                << emulated::U8(name);
        }
        EXPECT_EQ(emulated::OpenHandleCount(), 0);
    }
}

// ---- Which bundle: the one it sits in, the registered one, the overridden or the default one ----

struct ChoiceCase {
    const char* name;
    bool inside;              // the copy sits in kMovedBundle; else on the desktop
    bool overridden;          // QUORVEL_INSTALL_DIR names kOverrideDir
    bool listed;              // an entry exists
    std::u16string location;  // its InstallLocation (REG_SZ), when listed
    bool locationIsNumber;    // InstallLocation written as REG_DWORD instead
    std::u16string removed;   // empty: nothing is removed
    std::vector<std::u16string> lines;
};

// A location of `length` characters that ends in the bundle name.
std::u16string LongLocation(std::size_t length) {
    const std::u16string tail = u"\\Quorvel.ofx.bundle";
    std::u16string path = u"D:\\Gone";
    while (path.size() + 1 + 200 + tail.size() < length) path += u"\\" + std::u16string(200, u'a');
    path += u"\\" + std::u16string(length - path.size() - 1 - tail.size(), u'b');
    return path + tail;
}

const std::u16string kRemovedDefaultLine = u"removed from " + kPluginsDir;

const ChoiceCase kChoiceCases[] = {
    {"insideWinsOverOverride",
     true,
     true,
     true,
     kRegisteredBundle,
     false,
     kMovedBundle,
     {u"removed from C:\\Moved", qvtest::kRemovedSuccessLine}},
    {"insideWinsOverEntry",
     true,
     false,
     true,
     kRegisteredBundle,
     false,
     kMovedBundle,
     {u"removed from C:\\Moved", qvtest::kRemovedSuccessLine}},
    {"registered",
     false,
     false,
     true,
     kRegisteredBundle,
     false,
     kRegisteredBundle,
     {u"removed from D:\\Registered", qvtest::kRemovedSuccessLine}},
    {"overridden",
     false,
     true,
     true,
     kRegisteredBundle,
     false,
     kOverrideBundle,
     {u"removed from D:\\Override", qvtest::kRemovedSuccessLine}},
    {"default", false, false, false, u"", false, kBundlePath, {kRemovedDefaultLine, qvtest::kRemovedSuccessLine}},
    {"emptyLocation", false, false, true, u"", false, kBundlePath, {kRemovedDefaultLine, qvtest::kRemovedSuccessLine}},
    {"locationNotText", false, false, true, u"", true, kBundlePath, {kRemovedDefaultLine, qvtest::kRemovedSuccessLine}},
    // A registered location is used as it stands: naming nothing, it gives the short report.
    {"locationNamesNothing",
     false,
     false,
     true,
     u"D:\\Gone\\Quorvel.ofx.bundle",
     false,
     u"",
     {qvtest::kRemovedSuccessLine}},
    {"longestLocation", false, false, true, LongLocation(2047), false, u"", {qvtest::kRemovedSuccessLine}},
    // Only a location whose last component is the bundle name (in any case) is used; any
    // other, such as the folder that holds the registered bundle, counts as none.
    {"locationOtherCase",
     false,
     false,
     true,
     u"D:\\Registered\\QUORVEL.OFX.BUNDLE",
     false,
     kRegisteredBundle,
     {u"removed from D:\\Registered", qvtest::kRemovedSuccessLine}},
    {"locationIsAFolder",
     false,
     false,
     true,
     u"D:\\Registered",
     false,
     kBundlePath,
     {kRemovedDefaultLine, qvtest::kRemovedSuccessLine}},
    {"locationIsADrive",
     false,
     false,
     true,
     u"D:\\",
     false,
     kBundlePath,
     {kRemovedDefaultLine, qvtest::kRemovedSuccessLine}},
    {"locationTrailingBackslash",
     false,
     false,
     true,
     kRegisteredBundle + u"\\",
     false,
     kBundlePath,
     {kRemovedDefaultLine, qvtest::kRemovedSuccessLine}},
    {"locationLongerName",
     false,
     false,
     true,
     kRegisteredBundle + u".bak",
     false,
     kBundlePath,
     {kRemovedDefaultLine, qvtest::kRemovedSuccessLine}},
    // A location that is not a full path counts as none too.
    {"locationBareName",
     false,
     false,
     true,
     u"Quorvel.ofx.bundle",
     false,
     kBundlePath,
     {kRemovedDefaultLine, qvtest::kRemovedSuccessLine}},
    // Longer than the read buffer holds: as if nothing were registered.
    {"tooLongLocation",
     false,
     false,
     true,
     LongLocation(2048),
     false,
     kBundlePath,
     {kRemovedDefaultLine, qvtest::kRemovedSuccessLine}},
};

TEST(UninstallerFlow, BundlePathChoice) {
    ASSERT_EQ(LongLocation(2047).size(), 2047u);
    for (const ChoiceCase& c : kChoiceCases) {
        SCOPED_TRACE(c.name);
        UninstallerRun run(c.name, true);
        qvtest::PlaceBundle(kBundlePath, qvtest::OldBundle());
        qvtest::PlaceBundle(kRegisteredBundle, qvtest::OldBundle());
        qvtest::PlaceBundle(kOverrideBundle, qvtest::OldBundle());
        if (c.inside) qvtest::PlaceBundle(kMovedBundle, qvtest::OldBundle());
        run.PlaceSelf(c.inside ? kMovedBundle + kUninstallerName : u"C:\\Users\\ana\\Desktop\\Uninstall Quorvel.exe");
        if (c.overridden) emulated::SetEnvironment(u"QUORVEL_INSTALL_DIR", kOverrideDir);
        if (c.listed) {
            qvtest::PlaceEntry(c.location, u"1.0.0");
            if (c.locationIsNumber) {
                for (auto& [name, value] : emulated::Registry()[qv::kUninstallKey].values) {
                    if (name == u"InstallLocation") value = {plat::REG_DWORD, {1, 0, 0, 0}};
                }
            }
        }
        const auto registryBefore = qvtest::RegistryImage();

        EXPECT_EQ(run.Run(), qv::ExitDone);
        const std::vector<std::u16string> lines = qvtest::ConsoleLines();
        EXPECT_EQ(lines, c.lines) << qvtest::Show(lines);
        EXPECT_TRUE(emulated::Dialogs().empty());

        for (const std::u16string& bundle : {kBundlePath, kRegisteredBundle, kOverrideBundle, kMovedBundle}) {
            if (bundle == kMovedBundle && !c.inside) continue;
            EXPECT_EQ(emulated::Exists(bundle), bundle != c.removed) << emulated::U8(bundle);
        }
        if (c.inside) {
            run.ExpectMovedAwayAndDeleted(c.removed);
        } else {
            run.ExpectUntouched();
        }
        if (c.overridden) {
            // Overridden, the run neither reads nor changes the entry.
            EXPECT_EQ(qvtest::CallsOf(emulated::CallLog(), "RegGetValueW"), 0);
            EXPECT_EQ(qvtest::RegistryImage(), registryBefore);
        } else if (c.listed && !c.removed.empty() && qvtest::SameText(c.removed, c.location)) {
            EXPECT_EQ(emulated::FindKey(qv::kUninstallKey), nullptr);  // the entry named the removed bundle
        }
        EXPECT_EQ(emulated::OpenHandleCount(), 0);
    }
}

// ---- Confirmation and guard -------------------------------------------------------------

TEST(UninstallerFlow, CancelAsksNothingMoreAndChangesNothing) {
    struct Case {
        const char* name;
        int answerId;
        plat::HRESULT result;
    };
    const Case cases[] = {
        {"Cancel", 101, plat::S_OK},
        {"closed", plat::IDCANCEL, plat::S_OK},
        {"failed", 100, plat::E_FAIL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UninstallerRun run(c.name, false);
        PlaceBundles();
        run.PlaceSelf(kBundlePath + kUninstallerName);
        emulated::SetProcesses({u"Resolve.exe"});
        emulated::DialogAnswer answer = run.Answer(c.answerId);
        answer.result = c.result;
        emulated::ScriptDialogs({answer});

        EXPECT_EQ(run.Run(), qv::ExitCancelled);
        EXPECT_EQ(emulated::Dialogs().size(), 1u);
        EXPECT_EQ(emulated::SnapshotCalls(), 0);  // the guard never ran
        EXPECT_EQ(run.Image(), run.Before()) << qvtest::Difference(run.Before(), run.Image());
        EXPECT_TRUE(qvtest::ConsoleLines().empty());
    }
}

TEST(UninstallerFlow, GuardRefusalChangesNothing) {
    struct Case {
        const char* name;
        bool quiet;
        std::u16string running;
        int exitCode;
    };
    const Case cases[] = {
        {"quiet", true, u"Resolve.exe", 2},
        {"quiet-voice", true, u"QUORVEL-VOICE.EXE", 2},
        {"interactive", false, u"resolve.exe", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UninstallerRun run(c.name, c.quiet);
        PlaceBundles();
        run.PlaceSelf(kBundlePath + kUninstallerName);
        emulated::SetProcesses({c.running});
        if (!c.quiet) emulated::ScriptDialogs({run.Answer(100), {plat::S_OK, 101, {}}});  // Remove, then give up

        EXPECT_EQ(run.Run(), c.exitCode);
        EXPECT_EQ(run.Image(), run.Before()) << qvtest::Difference(run.Before(), run.Image());
        run.ExpectUntouched();
        if (c.quiet) {
            EXPECT_TRUE(emulated::Dialogs().empty());
            EXPECT_EQ(qvtest::ConsoleLines(), std::vector<std::u16string>{qvtest::kGuardLine});
        } else {
            ASSERT_EQ(emulated::Dialogs().size(), 2u);
            ExpectDialog(emulated::Dialogs()[1], qvtest::kGuardDialog);
            EXPECT_TRUE(qvtest::ConsoleLines().empty());
        }
    }
}

// Nothing changes while the confirmation or the guard dialog is open; after
// DaVinci Resolve quits and the user tries again, the bundle is removed.
TEST(UninstallerFlow, NothingChangesUntilTheGuardLetsGo) {
    UninstallerRun run("tryAgain", false);
    PlaceBundles();
    run.PlaceSelf(kBundlePath + kUninstallerName);
    emulated::SetProcesses({u"Resolve.exe"});
    std::string changedAtGuard = "guard dialog not shown";
    emulated::DialogAnswer tryAgain{plat::S_OK, 100, [&] {
                                        changedAtGuard = qvtest::Difference(run.Before(), run.Image());
                                        emulated::SetProcesses({});
                                    }};
    emulated::ScriptDialogs({run.Answer(100), tryAgain, {plat::S_OK, 100, {}}});

    EXPECT_EQ(run.Run(), qv::ExitDone);
    EXPECT_EQ(run.ChangedBeforeAnswer(), "");
    EXPECT_EQ(changedAtGuard, "");
    ASSERT_EQ(emulated::Dialogs().size(), 3u);
    ExpectDialog(emulated::Dialogs()[1], qvtest::kGuardDialog);
    ExpectDialog(emulated::Dialogs()[2], qvtest::kRemovedReport);
    EXPECT_FALSE(emulated::Exists(kBundlePath));
    EXPECT_TRUE(emulated::Exists(kRegisteredBundle));
    run.ExpectMovedAwayAndDeleted(kBundlePath);
}

// The question is asked even when nothing is there; the removal then reports success.
TEST(UninstallerFlow, NothingInstalledStillAsksAndReportsRemoved) {
    UninstallerRun run("nothing", false);
    run.PlaceSelf(u"C:\\Users\\ana\\Desktop\\Uninstall Quorvel.exe");
    emulated::ScriptDialogs({run.Answer(100), {plat::S_OK, 100, {}}});

    EXPECT_EQ(run.Run(), qv::ExitDone);
    ASSERT_EQ(emulated::Dialogs().size(), 2u);
    ExpectDialog(emulated::Dialogs()[0], qvtest::kRemovalQuestion);
    ExpectDialog(emulated::Dialogs()[1], qvtest::kRemovedReport);
    run.ExpectUntouched();
}

}  // namespace
