#include <string>
#include <vector>

#include "common/ExitCode.h"
#include "fs/InterruptedRuns.h"
#include "fs/Locations.h"
#include "fs/Names.h"
#include "fs/Paths.h"
#include "fs/TreeOps.h"
#include "log/RunLog.h"
#include "platform/Platform.h"
#include "system/Registration.h"
#include "transactions/TransactionLock.h"
#include "transactions/Transactions.h"
#include "ui/FillText.h"
#include "ui/Texts.h"
#include "ui/Ui.h"

namespace qv {

namespace {

// GetTempPathW's buffer: the longest path it may give, and its terminator.
constexpr plat::DWORD kTempPathBufferLength = plat::MAX_PATH + 1;

constexpr char16_t kDelayedDeleteCommand[] = u"cmd.exe /d /c ping -n 3 127.0.0.1 >nul & del /f /q ";

// The temporary directory as GetTempPathW gives it (ending in a backslash).
// Empty when it is unknown: GetTempPathW failed (0) or its answer did not fit
// the buffer (a result of the buffer's length or more).
std::u16string TemporaryDirectory() {
    std::vector<char16_t> buffer(kTempPathBufferLength, u'\0');
    const plat::DWORD length = plat::GetTempPathW(kTempPathBufferLength, buffer.data());
    if (length == 0 || length >= kTempPathBufferLength) return {};
    return std::u16string(buffer.data(), length);
}

// Where the running uninstaller moves itself before its bundle is deleted:
// the temporary directory + "Uninstall Quorvel <suffix>.exe". Empty when the
// temporary directory is unknown: the uninstaller then stays where it is,
// exactly as when the move itself fails, rather than being moved to a name
// relative to the current directory, which might lie inside the bundle or on
// another volume.
std::u16string TemporaryUninstallerPath(const std::u16string& tempDir) {
    if (tempDir.empty()) return {};
    return tempDir + kTempUninstallerPrefix + UniqueSuffix() + kTempUninstallerExtension;
}

// A hidden command interpreter that waits about two seconds (this process has
// ended by then) and deletes the moved uninstaller. Nothing waits for it, and
// a failure to start it leaves the restart registration to do the work.
void StartDelayedDelete(const std::u16string& movedSelf) {
    const std::u16string command = std::u16string(kDelayedDeleteCommand) + u'"' + movedSelf + u'"';
    std::vector<char16_t> commandLine(command.begin(), command.end());  // CreateProcessW may write to it
    commandLine.push_back(u'\0');
    plat::STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    plat::PROCESS_INFORMATION process{};
    if (plat::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, plat::FALSE, plat::CREATE_NO_WINDOW,
                             nullptr, nullptr, &startup, &process)) {
        plat::CloseHandle(process.hThread);
        plat::CloseHandle(process.hProcess);
        LogLine(u"started the delayed delete of " + movedSelf);
    } else {
        LogError(u"starting the delayed delete of " + movedSelf, plat::GetLastError());
    }
}

// Only a path that the system says does not exist counts as absent. A bundle
// that merely cannot be looked at (access denied, a drive that is not ready)
// is still there: calling it removed, and dropping its uninstall entry, would
// report a failure as success. It goes on to the rename, whose failure is reported.
bool BundleAbsent(const std::u16string& bundlePath) {
    if (plat::GetFileAttributesW(bundlePath.c_str()) != plat::INVALID_FILE_ATTRIBUTES) return false;
    const plat::DWORD error = plat::GetLastError();
    return error == plat::ERROR_FILE_NOT_FOUND || error == plat::ERROR_PATH_NOT_FOUND;
}

// cmd.exe expands %NAME% even inside quotes, so a temporary directory whose
// name holds a percent sign could make the delayed command delete another
// file. Such a copy is left to its restart registration alone.
bool SafeForCommandLine(const std::u16string& path) {
    return path.find(u'%') == std::u16string::npos && path.find(u'"') == std::u16string::npos;
}

// What a rename of a directory meets when a file below it is in use.
bool InUseError(plat::DWORD error) {
    return error == plat::ERROR_ACCESS_DENIED || error == plat::ERROR_SHARING_VIOLATION;
}

// The failure report of a bundle that could not be moved aside: a file in
// use is what normally keeps it, and is what the user can do something about;
// any other reason (a read-only or unreachable volume) is told as the system
// tells it.
RunResult ReportNotMoved(plat::DWORD renameError) {
    if (InUseError(renameError)) return ReportFailure(kRemoveFailedInstruction, kInUseContent);
    return ReportFailure(kRemoveFailedInstruction, SystemErrorText(renameError));
}

// The removal that finds no bundle. What an interrupted removal left (a
// removing directory beside the bundle path, an entry that still names it) is
// finished here: swept, unregistered, and reported as the removal it was.
RunResult FinishAbsentBundle(const std::u16string& bundlePath, TransactionLock& lock) {
    const std::u16string bundleParent = ParentPath(bundlePath);
    const bool leftovers = LeftoversBeside(bundlePath);
    LogLine(u"no bundle at " + bundlePath + (leftovers ? u"; an interrupted run left some of it" : u""));
    if (leftovers) SweepLeftovers(bundleParent);
    if (!InstallDirOverridden()) UnregisterIfOurs(bundlePath);
    lock.Release();
    if (leftovers) ConsoleLine(FillText(kRemovedLine, {{u"directory", bundleParent}}));
    ReportSuccess(kRemovedInstruction, kRemovedContent);
    return ExitDone;
}

// True when the way from the bundle down to the running uninstaller passes a
// link (Contents, Contents\Win64 or the file itself): the uninstaller then
// belongs to the tree the link points to, and moving it out would take a file
// that is not the bundle's.
bool SelfBehindLink(const std::u16string& bundlePath, const std::u16string& selfPath) {
    const std::u16string contents = JoinPath(bundlePath, u"Contents");
    for (const std::u16string& path : {contents, JoinPath(contents, u"Win64"), selfPath}) {
        if (IsLinkAttributes(plat::GetFileAttributesW(path.c_str()))) return true;
    }
    return false;
}

// The bundle path is a link: the link alone goes, as a link, with no rename
// (under Wine renaming a Linux symbolic link moves what it points to) and
// nothing inside it touched. A link that cannot be removed is reported; it is
// not left to the restart, since until then DaVinci Resolve still loads it.
RunResult RemoveLinkedBundle(const std::u16string& bundlePath, plat::DWORD attributes, TransactionLock& lock) {
    const std::u16string bundleParent = ParentPath(bundlePath);
    SweepLeftovers(bundleParent);
    const plat::DWORD error = RemoveLink(bundlePath, attributes);
    if (error != 0) {
        LogError(u"removing the link " + bundlePath, error);
        lock.Release();
        return ReportFailure(kRemoveFailedInstruction, kBundleIsLinkContent);
    }
    if (!InstallDirOverridden()) UnregisterIfOurs(bundlePath);
    lock.Release();
    ConsoleLine(FillText(kRemovedLine, {{u"directory", bundleParent}}));
    ReportSuccess(kRemovedInstruction, kRemovedContent);
    return ExitDone;
}

}  // namespace

// The bundle is renamed aside before it is deleted, so that its own name is
// free at once and whatever is still in use waits for the restart under the
// removing name. An uninstaller that runs from inside the bundle first moves
// itself out, so that the rename can succeed, and has its copy deleted after
// this process has ended.
RunResult RemoveBundle(const std::u16string& bundlePath, const std::u16string& selfPath) {
    // A relative path would be taken from whatever the current directory is,
    // and stepping out below changes that: refused before anything is looked at.
    if (!IsFullPath(bundlePath)) {
        LogError(u"the bundle path " + bundlePath + u" is not a full path", plat::ERROR_BAD_PATHNAME);
        return ReportFailure(kRemoveFailedInstruction, SystemErrorText(plat::ERROR_BAD_PATHNAME));
    }
    const std::u16string bundleParent = ParentPath(bundlePath);
    // An uninstaller started by double-clicking it has its own directory,
    // inside the bundle, as its current directory, which Windows holds open:
    // the bundle could then not be renamed or deleted, neither by this run nor
    // by another one that holds the lock while this one waits. Step out of it
    // before waiting; the delayed delete command inherits this directory too.
    // The result is not examined: a failure only leaves things as they were.
    StepOutTo(bundleParent);

    // Even the path that finds no bundle changes the registry, so the lock is
    // taken before anything else. It is given up before the closing report.
    TransactionLock lock;
    RunResult lockEnd;
    if (!lock.Acquire(kRemoveFailedInstruction, lockEnd)) return lockEnd;

    const std::u16string tempDir = TemporaryDirectory();
    // Copies that earlier removals moved out and could not delete (their
    // delayed delete never ran): this removal finishes them.
    DeleteOlderUninstallerCopies(tempDir);

    // An install killed in the middle of its swap left the previous bundle,
    // whole, under an old name: it is what this removal removes.
    if (RestoreOldBundle(bundlePath)) LogLine(u"moved back the bundle that an interrupted install had set aside");
    if (BundleAbsent(bundlePath)) return FinishAbsentBundle(bundlePath, lock);

    const plat::DWORD bundleAttributes = plat::GetFileAttributesW(bundlePath.c_str());
    if (IsLinkAttributes(bundleAttributes)) return RemoveLinkedBundle(bundlePath, bundleAttributes, lock);

    SweepLeftovers(bundleParent);

    std::u16string movedSelf;
    if (!selfPath.empty() && !SelfBehindLink(bundlePath, selfPath)) {
        movedSelf = TemporaryUninstallerPath(tempDir);
        // Fails when the temporary directory is on another volume or the name
        // is taken: the uninstaller then stays inside the bundle.
        if (!movedSelf.empty() && !plat::MoveFileExW(selfPath.c_str(), movedSelf.c_str(), 0)) movedSelf.clear();
        // Registered at once: a run killed from here on leaves no copy that only a later removal would find.
        if (!movedSelf.empty()) plat::MoveFileExW(movedSelf.c_str(), nullptr, plat::MOVEFILE_DELAY_UNTIL_REBOOT);
        LogLine(movedSelf.empty()
                    ? u"the running uninstaller stays in the bundle"
                    : u"moved the running uninstaller to " + movedSelf + u", registered for deletion at the restart");
    }

    const std::u16string removingPath = bundlePath + kRemovingMarker + UniqueSuffix();
    std::u16string target = removingPath;
    if (!plat::MoveFileExW(bundlePath.c_str(), removingPath.c_str(), 0)) {
        const plat::DWORD renameError = plat::GetLastError();
        LogError(u"renaming the bundle to " + removingPath, renameError);
        if (!movedSelf.empty()) {
            // Put the uninstaller back so that the bundle stays whole; if that
            // fails, its copy stays in the temporary directory.
            plat::MoveFileExW(movedSelf.c_str(), selfPath.c_str(), 0);
        }
        // The running uninstaller that could not leave keeps the bundle from
        // being renamed as a file in use does: then the bundle is deleted in
        // place, the uninstaller and its directories left to the restart.
        // For any other reason (a read-only volume refuses every move) the
        // bundle stays, and so does its entry: deleting in place would only
        // register everything for the restart and call that a removal.
        const bool selfInTheWay = !selfPath.empty() && movedSelf.empty() && InUseError(renameError);
        if (!selfInTheWay) {
            lock.Release();
            return ReportNotMoved(renameError);
        }
        target = bundlePath;
        LogLine(u"deleting the bundle in place");
    } else {
        LogLine(u"renamed the bundle to " + removingPath);
    }

    const bool complete = DeleteTree(target);
    LogLine(complete ? u"deleted the bundle" : u"some of the bundle goes at the next restart");
    // Always the bundle's own path: that is what the entry names.
    if (!InstallDirOverridden()) UnregisterIfOurs(bundlePath);
    // The delayed delete below touches only the moved copy, which no other run knows of.
    lock.Release();

    ConsoleLine(FillText(kRemovedLine, {{u"directory", bundleParent}}));
    ReportSuccess(kRemovedInstruction, complete ? kRemovedContent : kRemovedRestartContent);
    // Last: nothing that can wait for the user lies between this and the end of the process.
    if (!movedSelf.empty() && SafeForCommandLine(movedSelf)) StartDelayedDelete(movedSelf);
    return {ExitDone, complete ? EndDetail::None : EndDetail::RestartNeeded};
}

}  // namespace qv
