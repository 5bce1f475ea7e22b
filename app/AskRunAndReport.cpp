// Where the lock's wait, the guard and the transactions reach the user: ask
// (the questions they put through the flow), run (the transaction called with
// this run's way of asking) and report (the console lines and the one closing
// report that each way a transaction ends is told with). Everything below
// app/ only returns what happened.
#include "app/Flows.h"
#include "common/ExitCode.h"
#include "common/Product.h"
#include "common/RunSettings.h"
#include "fs/Paths.h"
#include "system/HostGuard.h"
#include "transactions/TransactionLock.h"
#include "transactions/Transactions.h"
#include "ui/FillText.h"
#include "ui/Texts.h"
#include "ui/Ui.h"

namespace qv {

namespace {

// The closing report of every end but Done, and the exit code it ends the
// run with. A cancelled wait has said all there is to say.
RunResult ReportUnfinished(const std::u16string& failedInstruction, TransactionEnd end, plat::DWORD error) {
    switch (end) {
        case TransactionEnd::Done:
            break;
        case TransactionEnd::WaitCancelled:
            return ExitCancelled;
        case TransactionEnd::OtherRunBusy:
            ReportFailure(failedInstruction, kOtherRunStillRunningContent);
            return {ExitFailed, EndDetail::Busy};
        case TransactionEnd::SystemError:
            return ReportFailure(failedInstruction, SystemErrorText(error));
        case TransactionEnd::PayloadDamaged:
            return ReportFailure(failedInstruction,
                                 FillText(kIncompleteInstallerContent, {{u"site", kProductWebHost}}));
        case TransactionEnd::BundleIsLink:
            return ReportFailure(failedInstruction, kBundleIsLinkContent);
        case TransactionEnd::InUse:
            return ReportFailure(failedInstruction, kInUseContent);
        case TransactionEnd::NotAsAsked:
            // The installer's flow asks again instead; nothing changed.
            return ExitCancelled;
    }
    return ReportFailure(failedInstruction, SystemErrorText(error));
}

}  // namespace

LockWaitTalk LockWaitOfThisRun() {
    LockWaitTalk talk;
    if (ThisRun().quiet) {
        talk.waitingTold = [] { ConsoleLine(kWaitingForOtherRunLine); };
    } else {
        talk.tryAgain = [] {
            return AskChoice(kOtherRunInstruction, kOtherRunContent, {kTryAgainButton, kCancelButton}, kOwnIcon) == 0;
        };
    }
    return talk;
}

bool TryAgainWhileHostRuns() {
    // Quiet, no one can be asked: the run gives up and says why.
    if (ThisRun().quiet) {
        ConsoleLine(kHostOpenLine);
        return false;
    }
    return AskChoice(kHostOpenInstruction, kHostOpenContent, {kTryAgainButton, kCancelButton}, kOwnIcon) == 0;
}

bool HostClosed() { return WaitForHostClosed(TryAgainWhileHostRuns); }

RunResult ReportLockEnd(const std::u16string& failedInstruction, const LockAttempt& attempt) {
    return ReportUnfinished(failedInstruction, LockFailureEnd(attempt.end), attempt.error);
}

RunResult ReportInstall(const InstallOutcome& outcome, const std::u16string& pluginsDir,
                        const std::u16string& version) {
    if (outcome.end != TransactionEnd::Done) {
        return ReportUnfinished(kInstallFailedInstruction, outcome.end, outcome.error);
    }
    if (!outcome.listed) ConsoleLine(kSettingsAppsFailedLine);
    ConsoleLine(FillText(kInstalledLine, {{u"version", version}, {u"directory", pluginsDir}}));
    ReportSuccess(kInstalledInstruction, kInstalledContent);
    return {ExitDone, outcome.restartNeeded ? EndDetail::RestartNeeded : EndDetail::None};
}

RunResult ReportRemoval(const RemovalOutcome& outcome, const std::u16string& bundlePath) {
    if (outcome.end != TransactionEnd::Done) {
        return ReportUnfinished(kRemoveFailedInstruction, outcome.end, outcome.error);
    }
    if (outcome.removedSomething) ConsoleLine(FillText(kRemovedLine, {{u"directory", ParentPath(bundlePath)}}));
    ReportSuccess(kRemovedInstruction, outcome.restartNeeded ? kRemovedRestartContent : kRemovedContent);
    // Last: nothing that can wait for the user lies between this and the end of the process.
    StartDelayedDelete(outcome.movedSelf);
    return {ExitDone, outcome.restartNeeded ? EndDetail::RestartNeeded : EndDetail::None};
}

RunResult InstallAndReport(const std::u16string& pluginsDir, const std::u16string& version) {
    return ReportInstall(InstallBundle(pluginsDir, version, LockWaitOfThisRun()), pluginsDir, version);
}

RunResult RemoveAndReport(const std::u16string& bundlePath, const std::u16string& selfPath) {
    return ReportRemoval(RemoveBundle(bundlePath, selfPath, LockWaitOfThisRun()), bundlePath);
}

}  // namespace qv
