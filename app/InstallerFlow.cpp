// The installer copy's flow: find out what is installed, ask the one question
// that fits (or decide at once in quiet mode), wait for DaVinci Resolve to be
// closed, and hand over to the install or removal transaction. Nothing here
// changes the disk or the registry, but for sweeping what an interrupted first
// install staged when /remove finds nothing installed.
#include "app/Flows.h"
#include "common/ExitCode.h"
#include "common/RunSettings.h"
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
    bool present = false;
    std::u16string installedVersion;
    bool interrupted = false;  // no bundle, but what an interrupted run left of it
    // A directory that is not a full path, or that cannot be looked at, is
    // never answered with "not installed": the removal tells what is wrong
    // with it, as the install does.
    bool unknown = !IsFullPath(pluginsDir);
    {
        // Looked at only while no other run is changing the bundle: reading the
        // version opens the installed uninstaller, and a run that swaps or deletes
        // the bundle at that moment would find the file in use (its swap fails,
        // or its old bundle is left to the next restart). Given up before any
        // question, so that no dialog keeps another run waiting.
        TransactionLock lock;
        const LockAttempt attempt = lock.Acquire(LockWaitOfThisRun());
        if (!attempt.held()) {
            return ReportLockEnd(removeRequested ? kRemoveFailedInstruction : kInstallFailedInstruction, attempt);
        }
        // Anything at the bundle path counts, a plain file included.
        if (!unknown) {
            present = plat::GetFileAttributesW(bundlePath.c_str()) != plat::INVALID_FILE_ATTRIBUTES;
            if (!present) unknown = !IsNotFoundError(plat::GetLastError());
        }
        if (present) installedVersion = InstalledVersion(bundlePath);
        if (!present && !unknown && removeRequested) {
            interrupted = InterruptedRunLeft(bundlePath);
            // What an interrupted first install staged is swept at once: it is
            // no installed bundle, and the answer is "not installed".
            if (!interrupted && LeftoversBeside(bundlePath)) SweepLeftovers(pluginsDir);
        }
    }
    std::u16string found = u"not installed";
    if (present) found = u"installed, version " + (installedVersion.empty() ? u"unknown" : installedVersion);
    if (interrupted) found = u"not installed, an interrupted run left some of it";
    if (unknown) found = u"cannot be looked at";
    LogLine(u"bundle path " + bundlePath + u": " + found);

    Action action = Action::Cancel;
    if (removeRequested) {
        // An interrupted removal is finished by the removal that follows.
        if (!present && !interrupted && !unknown) {
            ConsoleLine(FillText(kNotInstalledLine, {{u"directory", pluginsDir}}));
            return {ExitCancelled, EndDetail::NothingInstalled};
        }
        action = runSettings.quiet ? Action::Remove : AskRemoval();
    } else if (runSettings.quiet) {
        action = Action::Install;
    } else {
        action = present ? AskAboutInstalledBundle(ownVersion, installedVersion) : AskInstall(ownVersion);
    }

    // A Cancel never runs the guard.
    if (action == Action::Cancel) return ExitCancelled;
    if (!HostClosed()) return HostStillRunning();

    if (action == Action::Install) return InstallAndReport(pluginsDir, ownVersion);
    return RemoveAndReport(bundlePath, std::u16string());
}

}  // namespace qv
