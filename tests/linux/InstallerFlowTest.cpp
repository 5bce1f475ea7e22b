// The installer copy's flow: what it finds installed, the one question it
// asks (or the decision quiet mode takes), the guard, and which transaction
// runs. Installs use real payloads, so an answer that leads to an install
// really lays out the bundle.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/Flows.h"
#include "common/ExitCode.h"
#include "platform/Platform.h"
#include "platform/emulated/EmulatedPlatform.h"
#include "tests/linux/ChildProcess.h"
#include "tests/linux/FlowTestKit.h"
#include "tests/linux/TransactionTestKit.h"
#include "transactions/TransactionLock.h"

namespace {

using qvtest::ExpectDialog;
using qvtest::ExpectedDialog;
using qvtest::kBundlePath;
using qvtest::kPluginsDir;

const std::u16string kInstallerPath = u"C:\\Users\\ana\\Downloads\\Quorvel-for-DaVinci-Resolve-windows.exe";
const std::u16string kOwnVersion = u"1.0.1";
const std::u16string kInstalledUninstaller = kBundlePath + u"\\Contents\\Win64\\Uninstall Quorvel.exe";

ExpectedDialog InstallQuestion(const std::u16string& version) {
    return {u"Install Quorvel for DaVinci Resolve",
            u"Adds Quorvel " + version + u" to DaVinci Resolve on this PC.",
            {{100, u"Install"}, {101, u"Cancel"}}};
}

ExpectedDialog InstalledQuestion(const std::u16string& content) {
    return {u"Quorvel for DaVinci Resolve", content, {{100, u"Install"}, {101, u"Remove"}, {102, u"Cancel"}}};
}

// One run of the installer on its own machine.
class InstallerRun {
public:
    InstallerRun(const std::string& tag, bool quiet, const std::u16string& ownVersion = kOwnVersion)
        : sandbox_(qvtest::SandboxFor(tag)) {
        qvtest::FreshMachine(sandbox_, quiet ? qvtest::RunMode::Quiet : qvtest::RunMode::Interactive);
        emulated::SetModulePath(kInstallerPath);
        emulated::WriteFile(kInstallerPath,
                            ownVersion.empty() ? qvtest::UnversionedImage() : qvtest::VersionedImage(ownVersion));
        qvtest::SetPayload(qvtest::NewBundle());
    }
    ~InstallerRun() { qvtest::RemoveSandbox(sandbox_); }
    InstallerRun(const InstallerRun&) = delete;
    InstallerRun& operator=(const InstallerRun&) = delete;

    // An installed bundle whose uninstaller reports `version` (none when empty),
    // optionally listed in Settings > Apps with `listedVersion`.
    void PlaceInstalledBundle(const std::u16string& version, bool listed = true,
                              const std::u16string& listedVersion = kOwnVersion) const {
        qvtest::PlaceBundle(kBundlePath, qvtest::OldBundle());
        emulated::WriteFile(kInstalledUninstaller,
                            version.empty() ? qvtest::UnversionedImage() : qvtest::VersionedImage(version));
        if (listed) qvtest::PlaceEntry(kBundlePath, listedVersion);
    }

    qvtest::MachineImage Image() const { return qvtest::TakeImage(sandbox_); }

    // The question's answer, and on the side whether the machine was still untouched when it was asked.
    emulated::DialogAnswer Answer(int buttonId, plat::HRESULT result = plat::S_OK) {
        emulated::DialogAnswer answer;
        answer.result = result;
        answer.buttonId = buttonId;
        answer.whileOpen = [this] {
            ++questionsSeen_;
            const qvtest::MachineImage now = Image();
            if (now != before_) changedBeforeAnswer_ += qvtest::Difference(before_, now);
        };
        return answer;
    }

    // The machine as the run finds it; what the answers compare against.
    void TakeBefore() { before_ = Image(); }
    int Run(bool removeRequested) {
        TakeBefore();
        return qv::RunInstaller(removeRequested);
    }

    const qvtest::MachineImage& Before() const { return before_; }
    const std::string& ChangedBeforeAnswer() const { return changedBeforeAnswer_; }
    int QuestionsSeen() const { return questionsSeen_; }

private:
    std::string sandbox_;
    qvtest::MachineImage before_;
    std::string changedBeforeAnswer_;
    int questionsSeen_ = 0;
};

// The new bundle is in place, complete, listed with the own version, and no working directory is left.
void ExpectInstalled(const std::u16string& version) {
    EXPECT_EQ(emulated::Snapshot(kBundlePath), qvtest::TreeOf(qvtest::NewBundle()));
    EXPECT_EQ(emulated::U8(qvtest::EntryText(u"DisplayVersion")), emulated::U8(version));
    EXPECT_EQ(emulated::U8(qvtest::EntryText(u"InstallLocation")), emulated::U8(kBundlePath));
    EXPECT_TRUE(qvtest::WorkingDirectories().empty());
}

void ExpectRemoved() {
    EXPECT_FALSE(emulated::Exists(kBundlePath));
    EXPECT_EQ(emulated::FindKey(qv::kUninstallKey), nullptr);
    EXPECT_TRUE(qvtest::WorkingDirectories().empty());
}

// ---- The decision table ---------------------------------------------------------

enum class Question { None, Removal, Install, Installed };
enum class Outcome { Nothing, Installed, Removed };

struct DecisionCase {
    const char* name;
    bool removeRequested;
    bool present;
    bool quiet;
    int answerId;          // the question's pressed button id; 0: not scripted
    plat::HRESULT result;  // the question's result (E_FAIL: the dialog could not be shown)
    Question question;
    bool guardRuns;
    Outcome outcome;
    int exitCode;
};

const DecisionCase kDecisionCases[] = {
    // /remove
    {"remove-absent-quiet", true, false, true, 0, plat::S_OK, Question::None, false, Outcome::Nothing, 1},
    {"remove-absent-interactive", true, false, false, 0, plat::S_OK, Question::None, false, Outcome::Nothing, 1},
    {"remove-present-quiet", true, true, true, 0, plat::S_OK, Question::None, true, Outcome::Removed, 0},
    {"remove-present-Remove", true, true, false, 100, plat::S_OK, Question::Removal, true, Outcome::Removed, 0},
    {"remove-present-Cancel", true, true, false, 101, plat::S_OK, Question::Removal, false, Outcome::Nothing, 1},
    {"remove-present-closed", true, true, false, plat::IDCANCEL, plat::S_OK, Question::Removal, false, Outcome::Nothing,
     1},
    {"remove-present-failed", true, true, false, 100, plat::E_FAIL, Question::Removal, false, Outcome::Nothing, 1},
    // install requested, quiet: always installs
    {"install-absent-quiet", false, false, true, 0, plat::S_OK, Question::None, true, Outcome::Installed, 0},
    {"install-present-quiet", false, true, true, 0, plat::S_OK, Question::None, true, Outcome::Installed, 0},
    // install requested, nothing installed
    {"install-absent-Install", false, false, false, 100, plat::S_OK, Question::Install, true, Outcome::Installed, 0},
    {"install-absent-Cancel", false, false, false, 101, plat::S_OK, Question::Install, false, Outcome::Nothing, 1},
    {"install-absent-closed", false, false, false, plat::IDCANCEL, plat::S_OK, Question::Install, false,
     Outcome::Nothing, 1},
    {"install-absent-failed", false, false, false, 100, plat::E_FAIL, Question::Install, false, Outcome::Nothing, 1},
    // install requested, a bundle installed
    {"install-present-Install", false, true, false, 100, plat::S_OK, Question::Installed, true, Outcome::Installed, 0},
    {"install-present-Remove", false, true, false, 101, plat::S_OK, Question::Installed, true, Outcome::Removed, 0},
    {"install-present-Cancel", false, true, false, 102, plat::S_OK, Question::Installed, false, Outcome::Nothing, 1},
    {"install-present-closed", false, true, false, plat::IDCANCEL, plat::S_OK, Question::Installed, false,
     Outcome::Nothing, 1},
    {"install-present-failed", false, true, false, 101, plat::E_FAIL, Question::Installed, false, Outcome::Nothing, 1},
};

TEST(InstallerFlow, DecisionTable) {
    for (const DecisionCase& c : kDecisionCases) {
        SCOPED_TRACE(c.name);
        InstallerRun run(c.name, c.quiet);
        if (c.present) run.PlaceInstalledBundle(kOwnVersion);
        std::deque<emulated::DialogAnswer> answers;
        if (c.answerId != 0) answers.push_back(run.Answer(c.answerId, c.result));
        answers.push_back({plat::S_OK, 100, {}});  // the closing report's Done
        emulated::ScriptDialogs(answers);

        EXPECT_EQ(run.Run(c.removeRequested), c.exitCode);

        // The question, exactly as the user reads it, and nothing changed while it was open.
        const auto& dialogs = emulated::Dialogs();
        const bool asked = c.question != Question::None;
        EXPECT_EQ(run.QuestionsSeen(), asked ? 1 : 0);
        EXPECT_EQ(run.ChangedBeforeAnswer(), "");
        if (asked) {
            ASSERT_FALSE(dialogs.empty());
            if (c.question == Question::Removal) ExpectDialog(dialogs[0], qvtest::kRemovalQuestion);
            if (c.question == Question::Install) ExpectDialog(dialogs[0], InstallQuestion(kOwnVersion));
            if (c.question == Question::Installed) {
                ExpectDialog(dialogs[0],
                             InstalledQuestion(u"Quorvel 1.0.1 is already installed. Install it again, or remove it."));
            }
        }

        EXPECT_EQ(emulated::SnapshotCalls() > 0, c.guardRuns);

        // The transaction that ran, seen on the disk, in the registry and in its report.
        const std::vector<std::u16string> lines = qvtest::ConsoleLines();
        const std::size_t reports = c.outcome == Outcome::Nothing || c.quiet ? 0 : 1;
        EXPECT_EQ(dialogs.size(), (asked ? 1u : 0u) + reports);
        switch (c.outcome) {
            case Outcome::Nothing:
                EXPECT_EQ(run.Image(), run.Before()) << qvtest::Difference(run.Before(), run.Image());
                if (c.quiet && c.removeRequested && !c.present) {
                    EXPECT_EQ(lines, std::vector<std::u16string>{u"Quorvel is not installed in " + kPluginsDir})
                        << qvtest::Show(lines);
                } else {
                    EXPECT_TRUE(lines.empty()) << qvtest::Show(lines);
                }
                break;
            case Outcome::Installed:
                ExpectInstalled(kOwnVersion);
                if (c.quiet) {
                    EXPECT_EQ(lines, (std::vector<std::u16string>{u"installed 1.0.1 in " + kPluginsDir,
                                                                  qvtest::kInstalledSuccessLine}))
                        << qvtest::Show(lines);
                } else {
                    ASSERT_EQ(dialogs.size(), (asked ? 1u : 0u) + 1u);
                    ExpectDialog(dialogs.back(), qvtest::kInstalledReport);
                    EXPECT_TRUE(lines.empty()) << qvtest::Show(lines);
                }
                break;
            case Outcome::Removed:
                ExpectRemoved();
                if (c.quiet) {
                    EXPECT_EQ(lines, (std::vector<std::u16string>{u"removed from " + kPluginsDir,
                                                                  qvtest::kRemovedSuccessLine}))
                        << qvtest::Show(lines);
                } else {
                    ASSERT_EQ(dialogs.size(), (asked ? 1u : 0u) + 1u);
                    ExpectDialog(dialogs.back(), qvtest::kRemovedReport);
                }
                // The installer never hands over its own path: nothing moves or deletes the running copy.
                EXPECT_TRUE(emulated::StartedProcesses().empty());
                EXPECT_TRUE(emulated::RestartDeletions().empty());
                EXPECT_EQ(emulated::ReadFile(kInstallerPath), qvtest::VersionedImage(kOwnVersion));
                break;
        }
        EXPECT_EQ(emulated::OpenHandleCount(), 0);
    }
}

// ---- The installed-bundle question's three wordings ------------------------------

struct WordingCase {
    const char* name;
    std::u16string ownVersion;          // empty: the installer's version can't be read
    std::u16string uninstallerVersion;  // the installed uninstaller's; empty: none
    bool listed;                        // the uninstall entry names the bundle
    std::u16string listedVersion;
    std::u16string content;
};

const WordingCase kWordingCases[] = {
    {"same", u"1.0.1", u"1.0.1", true, u"1.0.1",
     u"Quorvel 1.0.1 is already installed. Install it again, or remove it."},
    // Versions are texts: one more part is another version, not the same one.
    {"fourPartsInstalled", u"1.0.1", u"1.0.1.0", true, u"1.0.1.0",
     u"Quorvel 1.0.1.0 is installed. Replace it with 1.0.1, or remove it."},
    // Never ordered: a newer installed version is offered for replacement like an older one.
    {"newerInstalled", u"1.0.1", u"1.0.2", true, u"1.0.2",
     u"Quorvel 1.0.2 is installed. Replace it with 1.0.1, or remove it."},
    {"otherLetterCase", u"2.0.0-beta", u"2.0.0-BETA", false, u"",
     u"Quorvel 2.0.0-BETA is installed. Replace it with 2.0.0-beta, or remove it."},
    // Without a versioned uninstaller, the entry that names this bundle tells the version.
    {"fromTheEntry", u"1.0.1", u"", true, u"1.0.0",
     u"Quorvel 1.0.0 is installed. Replace it with 1.0.1, or remove it."},
    {"unknown", u"1.0.1", u"", false, u"", u"An older Quorvel is installed. Replace it with 1.0.1, or remove it."},
    {"ownUnknown", u"", u"1.0.1", false, u"", u"Quorvel 1.0.1 is installed. Replace it with , or remove it."},
    // Two empty versions are equal: nothing stands between the literal pieces.
    {"bothUnknown", u"", u"", false, u"", u"Quorvel  is already installed. Install it again, or remove it."},
};

// Each wording, then Install: the own version takes the installed one's place, whatever their order.
TEST(InstallerFlow, InstalledBundleQuestionWordingsThenInstall) {
    for (const WordingCase& c : kWordingCases) {
        SCOPED_TRACE(c.name);
        InstallerRun run(c.name, false, c.ownVersion);
        run.PlaceInstalledBundle(c.uninstallerVersion, c.listed, c.listedVersion);
        emulated::ScriptDialogs({run.Answer(100), {plat::S_OK, 100, {}}});

        EXPECT_EQ(run.Run(false), qv::ExitDone);
        ASSERT_EQ(emulated::Dialogs().size(), 2u);
        ExpectDialog(emulated::Dialogs()[0], InstalledQuestion(c.content));
        EXPECT_EQ(run.ChangedBeforeAnswer(), "");
        ExpectInstalled(c.ownVersion);
        ExpectDialog(emulated::Dialogs()[1], qvtest::kInstalledReport);
    }
}

// While another run holds the transaction lock, the installer does not look
// at the installed bundle: reading its version opens the bundle's uninstaller,
// which would be in the way of that run's swap. Here the other run replaces
// the installed bundle (1.0.0 by 1.0.2) while it holds the lock; the question
// must name what is installed once it is done.
TEST(InstallerFlow, LooksAtTheInstalledBundleOnlyWhenNoOtherRunIsChangingIt) {
    InstallerRun run("busy", false);
    run.PlaceInstalledBundle(u"1.0.0");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t other = qvtest::Spawn([&ready] {
        qvtest::BecomeProcess(5101);
        qv::TransactionLock lock;
        if (!lock.Acquire(qv::LockWaitOfThisRun()).held()) return 3;
        const char byte = 1;
        if (::write(ready[1], &byte, 1) != 1) return 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        emulated::WriteFile(kInstalledUninstaller, qvtest::VersionedImage(u"1.0.2"));
        return 0;
    });
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    const pid_t installer = qvtest::Spawn([&run] {
        qvtest::BecomeProcess(5102);
        emulated::ScriptDialogs({run.Answer(102)});  // Cancel
        if (qv::RunInstaller(false) != qv::ExitCancelled) return 10;
        if (emulated::Dialogs().size() != 1) return 11;
        return emulated::Dialogs()[0].content == u"Quorvel 1.0.2 is installed. Replace it with 1.0.1, or remove it."
                   ? 0
                   : 12;
    });
    EXPECT_EQ(qvtest::ExitStatusOf(other), 0);
    EXPECT_EQ(qvtest::ExitStatusOf(installer), 0) << "10: not cancelled, 11: not one question, 12: the version "
                                                     "read while the other run held the lock";
    ::close(ready[0]);
    ::close(ready[1]);
}

// An answer holds only for what its question was about. Another run changes
// what is installed while the question is open (a quiet deployment, say);
// once the transaction holds the lock it looks again, and the run asks again
// about what is there now, with nothing changed by the first answer.
TEST(InstallerFlow, AnAnswerAboutAStateThatIsGoneIsAskedAgain) {
    const ExpectedDialog removal = {u"Remove Quorvel from DaVinci Resolve?",
                                    u"DaVinci Resolve will no longer show Quorvel's effects.",
                                    {{100, u"Remove"}, {101, u"Cancel"}}};
    const ExpectedDialog replace102 =
        InstalledQuestion(u"Quorvel 1.0.2 is installed. Replace it with 1.0.1, or remove it.");
    struct Case {
        const char* name;
        bool removeRequested;
        const char* installedBefore;     // nullptr: nothing
        const char* installedMeanwhile;  // what the other run leaves while the question is open; nullptr: nothing
        int firstAnswer;
        std::vector<ExpectedDialog> questions;  // every question, in order
        std::vector<int> laterAnswers;
        int exit;
        const char* installedAfter;  // nullptr: nothing at the bundle path
    };
    const Case cases[] = {
        // The case: Install pressed after 1.0.2 was deployed meanwhile.
        {"install question, 1.0.2 deployed meanwhile, then Cancel",
         false,
         nullptr,
         "1.0.2",
         100,
         {InstallQuestion(kOwnVersion), replace102},
         {102},
         1,
         "1.0.2"},
        {"install question, 1.0.2 deployed meanwhile, then Install",
         false,
         nullptr,
         "1.0.2",
         100,
         {InstallQuestion(kOwnVersion), replace102},
         {100},
         0,
         "1.0.1"},
        {"installed-bundle question, replaced by 1.0.2 meanwhile",
         false,
         "1.0.0",
         "1.0.2",
         101,
         {InstalledQuestion(u"Quorvel 1.0.0 is installed. Replace it with 1.0.1, or remove it."), replace102},
         {102},
         1,
         "1.0.2"},
        {"installed-bundle question, removed meanwhile",
         false,
         "1.0.0",
         nullptr,
         101,
         {InstalledQuestion(u"Quorvel 1.0.0 is installed. Replace it with 1.0.1, or remove it."),
          InstallQuestion(kOwnVersion)},
         {101},
         1,
         nullptr},
        // /remove: the second look finds nothing installed, which asks nothing.
        {"/remove question, removed meanwhile", true, "1.0.0", nullptr, 100, {removal}, {}, 1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InstallerRun run("again", false);
        if (c.installedBefore != nullptr) run.PlaceInstalledBundle(emulated::U16(c.installedBefore), false);
        emulated::DialogAnswer first{plat::S_OK, c.firstAnswer, {}};
        first.whileOpen = [&c] {
            std::filesystem::remove_all(emulated::LinuxPath(kBundlePath));
            if (c.installedMeanwhile != nullptr) {
                qvtest::PlaceBundle(kBundlePath, qvtest::OldBundle());
                emulated::WriteFile(kInstalledUninstaller, qvtest::VersionedImage(emulated::U16(c.installedMeanwhile)));
            }
        };
        std::deque<emulated::DialogAnswer> answers = {first};
        for (int id : c.laterAnswers) answers.push_back({plat::S_OK, id, {}});
        answers.push_back({plat::S_OK, 100, {}});  // the closing report, if any
        emulated::ScriptDialogs(answers);

        EXPECT_EQ(qv::RunInstaller(c.removeRequested), c.exit);

        const std::vector<emulated::DialogRecord>& shown = emulated::Dialogs();
        const std::size_t reports = c.exit == 0 ? 1 : 0;
        ASSERT_EQ(shown.size(), c.questions.size() + reports);
        for (std::size_t i = 0; i < c.questions.size(); ++i) ExpectDialog(shown[i], c.questions[i]);
        if (c.installedAfter == nullptr) {
            EXPECT_FALSE(emulated::Exists(kBundlePath));
        } else if (std::string(c.installedAfter) == "1.0.1") {
            ExpectInstalled(kOwnVersion);
        } else {
            // What the other run left is untouched, byte for byte.
            EXPECT_EQ(emulated::Snapshot(kBundlePath), [&] {
                auto tree = qvtest::TreeOf(qvtest::OldBundle());
                tree[qv::kUninstallerRelPath] = qvtest::VersionedImage(emulated::U16(c.installedAfter));
                return tree;
            }());
        }
        EXPECT_TRUE(qvtest::WorkingDirectories().empty());
    }
}

// Only the caption carries the test-copy suffix; the main instruction stays the product name.
TEST(InstallerFlow, TestCopyKeepsTheProductNameAsInstruction) {
    InstallerRun run("testCopy", false);
    run.PlaceInstalledBundle(u"1.0.0");
    emulated::SetResource(u"QVTEST", {'t'});
    emulated::SetCommandLine(u"\"" + kInstallerPath + u"\"");
    emulated::ScriptDialogs({run.Answer(102)});

    run.TakeBefore();
    EXPECT_EQ(qv::wWinMain(nullptr, nullptr, nullptr, 0), qv::ExitCancelled);
    EXPECT_EQ(run.ChangedBeforeAnswer(), "");
    ASSERT_EQ(emulated::Dialogs().size(), 1u);
    ExpectDialog(emulated::Dialogs()[0],
                 InstalledQuestion(u"Quorvel 1.0.0 is installed. Replace it with 1.0.1, or remove it."),
                 u"Quorvel for DaVinci Resolve (test copy)");
}

// The plain file that stood at the bundle path now waits under a working name
// (`stem` + suffix), registered for deletion at the next restart.
void ExpectMovedAsideForRestart(const std::u16string& stem) {
    std::vector<std::u16string> left;
    for (const auto& [name, content] : emulated::Snapshot(kPluginsDir)) {
        if (name != u"Quorvel.ofx.bundle" && name.find(u'\\') == std::u16string::npos) left.push_back(name);
    }
    ASSERT_EQ(left.size(), 1u) << qvtest::Show(left);
    EXPECT_EQ(emulated::U8(left[0].substr(0, stem.size())), emulated::U8(stem));
    EXPECT_EQ(emulated::ReadFile(kPluginsDir + u"\\" + left[0]), std::optional<std::string>("not a bundle"));
    EXPECT_TRUE(qvtest::RegisteredForRestart(kPluginsDir + u"\\" + left[0]));
}

// Whatever lies at the bundle path counts as installed, a plain file included.
TEST(InstallerFlow, PlainFileAtTheBundlePathCountsAsInstalled) {
    {
        InstallerRun run("cancel", false);
        emulated::WriteFile(kBundlePath, "not a bundle");
        emulated::ScriptDialogs({run.Answer(102)});
        EXPECT_EQ(run.Run(false), qv::ExitCancelled);
        ASSERT_EQ(emulated::Dialogs().size(), 1u);
        ExpectDialog(emulated::Dialogs()[0],
                     InstalledQuestion(u"An older Quorvel is installed. Replace it with 1.0.1, or remove it."));
        EXPECT_EQ(emulated::ReadFile(kBundlePath), std::optional<std::string>("not a bundle"));
    }
    {
        // /remove sees it as present too: no "not installed" line. A file is no
        // directory tree, so once moved aside it is left to the next restart.
        InstallerRun run("remove", true);
        emulated::WriteFile(kBundlePath, "not a bundle");
        EXPECT_EQ(run.Run(true), qv::ExitDone);
        EXPECT_FALSE(emulated::Exists(kBundlePath));
        EXPECT_EQ(qvtest::ConsoleLines(),
                  (std::vector<std::u16string>{
                      u"removed from " + kPluginsDir,
                      u"Quorvel is removed DaVinci Resolve no longer shows it. Restart this PC to clear the last of "
                      u"its files."}));
        ExpectMovedAsideForRestart(u"Quorvel.ofx.bundle.removing-");
    }
    {
        // A quiet install puts the bundle in the file's place.
        InstallerRun run("install", true);
        emulated::WriteFile(kBundlePath, "not a bundle");
        EXPECT_EQ(run.Run(false), qv::ExitDone);
        EXPECT_EQ(emulated::Snapshot(kBundlePath), qvtest::TreeOf(qvtest::NewBundle()));
        EXPECT_EQ(emulated::U8(qvtest::EntryText(u"DisplayVersion")), "1.0.1");
        // Replaced, it is deleted under a removing name, like any replaced bundle.
        ExpectMovedAsideForRestart(u"Quorvel.ofx.bundle.removing-");
    }
}

// ---- The guard ---------------------------------------------------------------------

// A Cancel answer never looks at the process list, so no guard dialog follows it.
TEST(InstallerFlow, CancelWhileResolveRunsAsksNothingMore) {
    struct Case {
        const char* name;
        bool present;
        bool removeRequested;
        int cancelId;
    };
    const Case cases[] = {
        {"install", false, false, 101},
        {"installed", true, false, 102},
        {"remove", true, true, 101},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InstallerRun run(c.name, false);
        if (c.present) run.PlaceInstalledBundle(kOwnVersion);
        emulated::SetProcesses({u"Resolve.exe", u"quorvel-voice.exe"});
        emulated::ScriptDialogs({run.Answer(c.cancelId)});
        EXPECT_EQ(run.Run(c.removeRequested), qv::ExitCancelled);
        EXPECT_EQ(emulated::Dialogs().size(), 1u);
        EXPECT_EQ(emulated::SnapshotCalls(), 0);
        EXPECT_EQ(run.Image(), run.Before());
    }
}

// The guard's refusal: 2 when nobody can be asked, 1 when the user gave up; nothing changed either way.
TEST(InstallerFlow, GuardRefusalChangesNothing) {
    struct Case {
        const char* name;
        bool quiet;
        bool present;
        bool removeRequested;
        int answerId;  // the question's (interactive only)
        std::u16string running;
        int exitCode;
    };
    const Case cases[] = {
        {"quiet-install", true, false, false, 0, u"Resolve.exe", 2},
        {"quiet-reinstall", true, true, false, 0, u"RESOLVE.EXE", 2},
        {"quiet-remove", true, true, true, 0, u"Resolve.exe", 2},
        {"quiet-voice", true, true, false, 0, u"quorvel-voice.exe", 2},
        {"install", false, false, false, 100, u"Resolve.exe", 1},
        {"installed-Install", false, true, false, 100, u"Resolve.exe", 1},
        {"installed-Remove", false, true, false, 101, u"quorvel-voice.exe", 1},
        {"remove", false, true, true, 100, u"Resolve.exe", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InstallerRun run(c.name, c.quiet);
        if (c.present) run.PlaceInstalledBundle(kOwnVersion);
        emulated::SetProcesses({u"explorer.exe", c.running});
        if (!c.quiet) emulated::ScriptDialogs({run.Answer(c.answerId), {plat::S_OK, 101, {}}});  // guard: Cancel

        EXPECT_EQ(run.Run(c.removeRequested), c.exitCode);
        EXPECT_GT(emulated::SnapshotCalls(), 0);
        EXPECT_EQ(run.Image(), run.Before()) << qvtest::Difference(run.Before(), run.Image());
        const std::vector<std::u16string> lines = qvtest::ConsoleLines();
        if (c.quiet) {
            EXPECT_TRUE(emulated::Dialogs().empty());
            EXPECT_EQ(lines, std::vector<std::u16string>{qvtest::kGuardLine}) << qvtest::Show(lines);
        } else {
            EXPECT_TRUE(lines.empty()) << qvtest::Show(lines);
            ASSERT_EQ(emulated::Dialogs().size(), 2u);
            ExpectDialog(emulated::Dialogs()[1], qvtest::kGuardDialog);
        }
    }
}

// Nothing is touched while the question or the guard dialog is open; once the
// host program has quit and the user tries again, the transaction runs.
TEST(InstallerFlow, NothingChangesUntilTheGuardLetsGo) {
    struct Case {
        const char* name;
        bool present;
        bool removeRequested;
        int answerId;
        Outcome outcome;
    };
    const Case cases[] = {
        {"install", false, false, 100, Outcome::Installed},
        {"reinstall", true, false, 100, Outcome::Installed},
        {"installed-Remove", true, false, 101, Outcome::Removed},
        {"remove", true, true, 100, Outcome::Removed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InstallerRun run(c.name, false);
        if (c.present) run.PlaceInstalledBundle(u"1.0.0");
        emulated::SetProcesses({u"Resolve.exe"});
        std::string changedAtGuard = "guard dialog not shown";
        emulated::DialogAnswer tryAgain{plat::S_OK, 100, [&] {
                                            const qvtest::MachineImage now = run.Image();
                                            changedAtGuard = qvtest::Difference(run.Before(), now);
                                            emulated::SetProcesses({});  // the user quits DaVinci Resolve
                                        }};
        emulated::ScriptDialogs({run.Answer(c.answerId), tryAgain, {plat::S_OK, 100, {}}});

        EXPECT_EQ(run.Run(c.removeRequested), qv::ExitDone);
        EXPECT_EQ(run.ChangedBeforeAnswer(), "");
        EXPECT_EQ(changedAtGuard, "");
        ASSERT_EQ(emulated::Dialogs().size(), 3u);
        ExpectDialog(emulated::Dialogs()[1], qvtest::kGuardDialog);
        if (c.outcome == Outcome::Installed) {
            ExpectInstalled(kOwnVersion);
            ExpectDialog(emulated::Dialogs()[2], qvtest::kInstalledReport);
        } else {
            ExpectRemoved();
            ExpectDialog(emulated::Dialogs()[2], qvtest::kRemovedReport);
        }
    }
}

// ---- /remove with nothing installed ------------------------------------------------

// The line names the plug-ins directory (the overriding one when set), not the
// bundle path; interactive runs show nothing at all. Neither runs the guard.
TEST(InstallerFlow, RemoveWithNothingInstalled) {
    struct Case {
        const char* name;
        bool quiet;
        std::u16string overrideDir;
        std::vector<std::u16string> lines;
    };
    const Case cases[] = {
        {"quiet", true, u"", {u"Quorvel is not installed in C:\\Program Files\\Common Files\\OFX\\Plugins"}},
        {"quiet-overridden", true, u"D:\\Test Plugins", {u"Quorvel is not installed in D:\\Test Plugins"}},
        {"interactive", false, u"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InstallerRun run(c.name, c.quiet);
        if (!c.overrideDir.empty()) emulated::SetEnvironment(u"QUORVEL_INSTALL_DIR", c.overrideDir);
        // A bundle in the default place is not the one an overridden run looks at.
        if (!c.overrideDir.empty()) run.PlaceInstalledBundle(kOwnVersion);
        emulated::SetProcesses({u"Resolve.exe"});

        EXPECT_EQ(run.Run(true), qv::ExitCancelled);
        EXPECT_EQ(qvtest::ConsoleLines(), c.lines) << qvtest::Show(qvtest::ConsoleLines());
        EXPECT_TRUE(emulated::Dialogs().empty());
        EXPECT_EQ(emulated::SnapshotCalls(), 0);
        EXPECT_EQ(run.Image(), run.Before());
    }
}

// With the install directory overridden, the install goes there and the registry stays as it was.
TEST(InstallerFlow, OverriddenDirectoryInstallsThereWithoutTheEntry) {
    InstallerRun run("overridden", true);
    emulated::SetEnvironment(u"QUORVEL_INSTALL_DIR", u"D:\\Test Plugins");
    run.PlaceInstalledBundle(u"0.9.0");  // the default bundle and its entry: not this run's business
    const qvtest::MachineImage before = run.Image();

    EXPECT_EQ(run.Run(false), qv::ExitDone);
    EXPECT_EQ(emulated::Snapshot(u"D:\\Test Plugins\\Quorvel.ofx.bundle"), qvtest::TreeOf(qvtest::NewBundle()));
    EXPECT_EQ(qvtest::RegistryImage(), before.registry);
    EXPECT_EQ(emulated::ReadFile(kInstalledUninstaller), qvtest::VersionedImage(u"0.9.0"));
    EXPECT_EQ(qvtest::ConsoleLines(),
              (std::vector<std::u16string>{u"installed 1.0.1 in D:\\Test Plugins", qvtest::kInstalledSuccessLine}));
}

}  // namespace
