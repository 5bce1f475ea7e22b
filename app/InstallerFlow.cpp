// The installer copy's flow: find out what is installed, ask the one question
// that fits (or decide at once in quiet mode), wait for DaVinci Resolve to be
// closed, and hand over to the install or removal transaction. Nothing here
// changes the disk or the registry, but for sweeping what an interrupted first
// install staged when /remove finds nothing installed.
#include <functional>

#include "app/Flows.h"
#include "common/ExitCode.h"
#include "common/RunSettings.h"
#include "fs/InstallLocation.h"
#include "fs/InterruptedRuns.h"
#include "fs/Locations.h"
#include "fs/Names.h"
#include "fs/Paths.h"
#include "fs/TreeOps.h"
#include "log/RunLog.h"
#include "platform/Platform.h"
#include "system/HostGuard.h"
#include "system/Registration.h"
#include "transactions/TransactionLock.h"
#include "transactions/Transactions.h"
#include "ui/FillText.h"
#include "ui/Texts.h"
#include "ui/Ui.h"

namespace qv {

namespace {

enum class Action { Install, Remove, Cancel };

// The content of the installed-bundle question. Versions are compared code
// unit by code unit and never ordered: a newer installed version is
// "replaced" just like an older one.
std::u16string InstalledBundleContent(const std::u16string& ownVersion, const std::u16string& installedVersion) {
    if (installedVersion == ownVersion) {
        return FillText(kSameVersionInstalledContent, {{u"version", ownVersion}});
    }
    if (!installedVersion.empty()) {
        return FillText(kOtherVersionInstalledContent, {{u"installed", installedVersion}, {u"version", ownVersion}});
    }
    return FillText(kUnknownVersionInstalledContent, {{u"version", ownVersion}});
}

Action AskRemoval() {
    const int answer =
        AskChoice(kRemoveQuestionInstruction, kRemoveQuestionContent, {kRemoveButton, kCancelButton}, kOwnIcon);
    return answer == 0 ? Action::Remove : Action::Cancel;
}

Action AskInstall(const std::u16string& ownVersion) {
    const int answer =
        AskChoice(kInstallQuestionInstruction, FillText(kInstallQuestionContent, {{u"version", ownVersion}}),
                  {kInstallButton, kCancelButton}, kOwnIcon);
    return answer == 0 ? Action::Install : Action::Cancel;
}

Action AskAboutInstalledBundle(const std::u16string& ownVersion, const std::u16string& installedVersion) {
    // The main instruction is the product name alone; only the caption carries the test-copy suffix.
    const int answer = AskChoice(kInstalledQuestionInstruction, InstalledBundleContent(ownVersion, installedVersion),
                                 {kInstallButton, kRemoveButton, kCancelButton}, kOwnIcon);
    if (answer == 0) return Action::Install;
    if (answer == 1) return Action::Remove;
    return Action::Cancel;
}

// Whether a run that was interrupted left something of an installed bundle
// behind: an old or removing directory beside it, or the uninstall entry that
// still names it. A staging directory alone is an interrupted first install:
// nothing was ever installed.
bool InterruptedRunLeft(const std::u16string& bundlePath) {
    if (BundleLeftoversBeside(bundlePath)) return true;
    return !InstallDirOverridden() && SamePath(ReadUninstallValue(u"InstallLocation"), bundlePath);
}

// What a question is about: whether something is at the bundle path, its
// version, and whether the path could be looked at at all.
struct Seen {
    bool present = false;
    // A directory that is not a full path, or that cannot be looked at, is
    // never answered with "not installed": the removal tells what is wrong
    // with it, as the install does.
    bool unknown = false;
    std::u16string version;
    bool operator==(const Seen& other) const {
        return present == other.present && unknown == other.unknown && version == other.version;
    }
};

// Looked at only while no other run is changing the bundle: reading the
// version opens the installed uninstaller, and a run that swaps or deletes the
// bundle at that moment would find the file in use.
Seen LookAtBundle(const std::u16string& pluginsDir, const std::u16string& bundlePath) {
    Seen seen;
    // A directory that the install refuses (RefusalOfLocation), or that
    // cannot be looked at, is never answered with "not installed": the
    // removal refuses it with the install's reason.
    seen.unknown = RefusalOfLocation(pluginsDir).error != 0;
    // Anything at the bundle path counts, a plain file included.
    if (!seen.unknown) {
        seen.present = plat::GetFileAttributesW(bundlePath.c_str()) != plat::INVALID_FILE_ATTRIBUTES;
        if (!seen.present) seen.unknown = !IsNotFoundError(plat::GetLastError());
    }
    if (seen.present) seen.version = InstalledVersion(bundlePath);
    return seen;
}

// The lock's wait before the question. Its "try again?" would be the run's
// first question: where no one would see it, the run gives up instead, and
// `unseen` says so.
LockWaitTalk LookWaitTalk(bool& unseen) {
    LockWaitTalk talk = LockWaitOfThisRun();
    if (talk.tryAgain) {
        talk.tryAgain = [&unseen, ask = talk.tryAgain] {
            unseen = NoOneWouldSeeAQuestion();
            return !unseen && ask();
        };
    }
    return talk;
}

}  // namespace

RunResult RunInstaller(bool removeRequested) {
    // The first read of a version loads VERSION.dll: one that cannot be had
    // from the system directory stops the run here, before anything is looked at.
    const ProductVersionRead own = ReadProductVersion(ModulePath());
    if (own.libraryError != 0) {
        return ReportFailure(removeRequested ? kRemoveFailedInstruction : kInstallFailedInstruction,
                             SystemErrorText(own.libraryError));
    }
    const std::u16string ownVersion = own.version;
    const std::u16string pluginsDir = PluginsDirectory();
    const std::u16string bundlePath = JoinPath(pluginsDir, kBundleName);
    // Once more whenever an answer turns out to be about a state that is gone:
    // the next question is about what is there now.
    for (;;) {
        Seen seen;
        bool interrupted = false;  // no bundle, but what an interrupted run left of it
        {
            // Looked at only while no other run is changing the bundle: reading the
            // version opens the installed uninstaller, and a run that swaps or deletes
            // the bundle at that moment would find the file in use (its swap fails,
            // or its old bundle is left to the next restart). Given up before any
            // question, so that no dialog keeps another run waiting.
            TransactionLock lock;
            bool unseen = false;
            const LockAttempt attempt = lock.Acquire(LookWaitTalk(unseen));
            if (!attempt.held()) {
                if (unseen) return RefuseUnseenQuestion();
                return ReportLockEnd(removeRequested ? kRemoveFailedInstruction : kInstallFailedInstruction, attempt);
            }
            seen = LookAtBundle(pluginsDir, bundlePath);
            if (!seen.present && !seen.unknown && removeRequested) {
                interrupted = InterruptedRunLeft(bundlePath);
                // What an interrupted first install staged is swept at once: it is
                // no installed bundle, and the answer is "not installed".
                if (!interrupted && LeftoversBeside(bundlePath)) SweepLeftovers(pluginsDir);
            }
        }
        std::u16string found = u"not installed";
        if (seen.present) found = u"installed, version " + (seen.version.empty() ? u"unknown" : seen.version);
        if (interrupted) found = u"not installed, an interrupted run left some of it";
        if (seen.unknown) found = u"cannot be looked at";
        LogLine(u"bundle path " + bundlePath + u": " + found);

        Action action = Action::Cancel;
        if (removeRequested) {
            // An interrupted removal is finished by the removal that follows.
            if (!seen.present && !interrupted && !seen.unknown) {
                ConsoleLine(FillText(kNotInstalledLine, {{u"directory", pluginsDir}}));
                return {ExitCancelled, EndDetail::NothingInstalled};
            }
            if (ThisRun().quiet) {
                action = Action::Remove;
            } else {
                if (NoOneWouldSeeAQuestion()) return RefuseUnseenQuestion();
                action = AskRemoval();
            }
        } else if (ThisRun().quiet) {
            action = Action::Install;
        } else {
            if (NoOneWouldSeeAQuestion()) return RefuseUnseenQuestion();
            action = seen.present ? AskAboutInstalledBundle(ownVersion, seen.version) : AskInstall(ownVersion);
        }

        // A Cancel never runs the guard.
        if (action == Action::Cancel) return ExitCancelled;
        if (!HostClosed()) return HostStillRunning();

        // The answer holds only for what the question was about: once the
        // transaction holds the lock, it looks again. A quiet run asked
        // nothing, and goes on whatever it finds.
        std::function<bool()> answerStillApplies;
        if (!ThisRun().quiet) {
            answerStillApplies = [&] { return LookAtBundle(pluginsDir, bundlePath) == seen; };
        }
        if (action == Action::Install) {
            const InstallOutcome outcome =
                InstallBundle(pluginsDir, ownVersion, LockWaitOfThisRun(), answerStillApplies);
            if (outcome.end != TransactionEnd::NotAsAsked) return ReportInstall(outcome, pluginsDir, ownVersion);
        } else {
            const RemovalOutcome outcome =
                RemoveBundle(bundlePath, std::u16string(), LockWaitOfThisRun(), answerStillApplies);
            if (outcome.end != TransactionEnd::NotAsAsked) return ReportRemoval(outcome, bundlePath);
        }
        LogLine(u"what is installed changed after the question was answered: asking again");
    }
}

}  // namespace qv
