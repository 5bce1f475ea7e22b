#include <string>
#include <vector>

#include "fs/InstallLocation.h"
#include "fs/InterruptedRuns.h"
#include "fs/Locations.h"
#include "fs/Names.h"
#include "fs/Paths.h"
#include "fs/TreeOps.h"
#include "fs/WritableLocation.h"
#include "log/RunLog.h"
#include "platform/Platform.h"
#include "system/Registration.h"
#include "transactions/SecurityDescriptor.h"
#include "transactions/TransactionLock.h"
#include "transactions/Transactions.h"

namespace qv {

namespace {

// GetTempPathW's buffer: the longest path it may give, and its terminator.
constexpr plat::DWORD kTempPathBufferLength = plat::MAX_PATH + 1;

// The delayed delete's line, after ping's full path: about two seconds of
// pinging the loopback address, then the deletion of the quoted copy.
constexpr char16_t kDelayedDeleteLine[] = u" -n 3 127.0.0.1 >nul & del /f /q ";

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

// Where the running uninstaller went before its bundle is renamed aside.
struct MovedSelf : MovedUninstaller {
    plat::DWORD refusal = 0;  // why the bundle's own directory refused that directory (0: it did not)
};

RemovalOutcome Ended(TransactionEnd end, plat::DWORD error = 0) {
    RemovalOutcome outcome;
    outcome.end = end;
    outcome.error = error;
    return outcome;
}
RemovalOutcome Failed(plat::DWORD error) { return Ended(TransactionEnd::SystemError, error); }

// The name of the uninstaller in a directory made for it beside the bundle.
std::u16string UninstallerFileName() {
    const std::u16string relative = kUninstallerRelPath;
    return relative.substr(relative.rfind(u'\\') + 1);
}

}  // namespace

// The system directory as GetSystemDirectoryW gives it; empty when it is unknown.
std::u16string SystemDirectory() {
    std::vector<char16_t> buffer(kTempPathBufferLength, u'\0');
    const plat::UINT length = plat::GetSystemDirectoryW(buffer.data(), kTempPathBufferLength);
    if (length == 0 || length >= kTempPathBufferLength) return {};
    return std::u16string(buffer.data(), length);
}

// A hidden command interpreter that waits about two seconds (this process has
// ended by then) and deletes the moved uninstaller, and the directory made for
// it when it went beside the bundle ("rd" without /s removes only an empty
// directory, so nothing else can go with it). Nothing waits for it, and a
// failure to start it leaves the restart registration to do the work.
//
// Both programs are named by their full paths in the system directory, and the
// interpreter runs there: a program started by a bare name is looked for in
// this program's folder and in the current directory first (the plug-ins
// folder, which QUORVEL_INSTALL_DIR may put where anyone can write), and so is
// ping by cmd. The whole /c line is quoted and /s given: with more than two
// quotes on it, cmd strips the first and the last and keeps the rest.
void StartDelayedDelete(const MovedUninstaller& moved) {
    if (moved.file.empty()) return;
    const std::u16string systemDirectory = SystemDirectory();
    if (systemDirectory.empty()) {
        LogError(u"finding the system directory for the delayed delete of " + moved.file, plat::GetLastError());
        return;
    }
    const std::u16string interpreter = JoinPath(systemDirectory, u"cmd.exe");
    std::u16string line =
        u'"' + JoinPath(systemDirectory, u"ping.exe") + u'"' + kDelayedDeleteLine + u'"' + moved.file + u'"';
    if (!moved.directory.empty()) line += u" & rd \"" + moved.directory + u'"';
    const std::u16string command = u'"' + interpreter + u"\" /d /s /c \"" + line + u'"';
    std::vector<char16_t> commandLine(command.begin(), command.end());  // CreateProcessW may write to it
    commandLine.push_back(u'\0');
    plat::STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    plat::PROCESS_INFORMATION process{};
    if (plat::CreateProcessW(interpreter.c_str(), commandLine.data(), nullptr, nullptr, plat::FALSE,
                             plat::CREATE_NO_WINDOW, nullptr, systemDirectory.c_str(), &startup, &process)) {
        plat::CloseHandle(process.hThread);
        plat::CloseHandle(process.hProcess);
        LogLine(u"started the delayed delete of " + moved.file);
    } else {
        LogError(u"starting the delayed delete of " + moved.file, plat::GetLastError());
    }
}

namespace {

// Only a path that the system says does not exist counts as absent. A bundle
// that merely cannot be looked at (access denied, a drive that is not ready)
// is still there: calling it removed, and dropping its uninstall entry, would
// report a failure as success. It goes on to the rename, whose failure is reported.
bool BundleAbsent(const std::u16string& bundlePath) {
    if (plat::GetFileAttributesW(bundlePath.c_str()) != plat::INVALID_FILE_ATTRIBUTES) return false;
    return IsNotFoundError(plat::GetLastError());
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

// The end of a bundle that could not be moved aside: a file in use is what
// normally keeps it, and is what the user can do something about; any other
// reason (a read-only or unreachable volume) is told as the system tells it.
RemovalOutcome NotMoved(plat::DWORD renameError) {
    if (InUseError(renameError)) return Ended(TransactionEnd::InUse);
    return Failed(renameError);
}

// The restart is promised only when the restart will clear what stays:
// what stays unregistered lies under a removing name, out of DaVinci
// Resolve's sight, and the next install or removal sweeps it.
RemovalOutcome Removed(bool somethingRemoved, TreeLeft left) {
    RemovalOutcome done = Ended(TransactionEnd::Done);
    done.removedSomething = somethingRemoved;
    done.restartNeeded = left == TreeLeft::ForRestart;
    return done;
}

// The removal that finds no bundle. What an interrupted removal left (a
// removing directory beside the bundle path, an entry that still names it) is
// finished here: swept, unregistered, and reported as the removal it was.
RemovalOutcome FinishAbsentBundle(const std::u16string& bundlePath) {
    const std::u16string bundleParent = ParentPath(bundlePath);
    const bool leftovers = LeftoversBeside(bundlePath);
    LogLine(u"no bundle at " + bundlePath + (leftovers ? u"; an interrupted run left some of it" : u""));
    // What the sweep leaves to the restart is this removal's to tell: when
    // another removal renamed the bundle while this uninstaller ran from
    // inside it, this run's own image is what stays.
    const TreeLeft swept = leftovers ? SweepLeftovers(bundleParent) : TreeLeft::Nothing;
    if (!InstallDirOverridden()) UnregisterIfOurs(bundlePath);
    return Removed(leftovers, swept);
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

// Moves the running uninstaller out of the bundle, so that the bundle can be
// renamed aside and deleted whole. The temporary directory comes first; when
// it cannot take the copy (missing, a file, read-only, on another volume,
// unreachable, or named so that the delayed command would expand it), the copy
// goes into a directory of its own beside the bundle: on the bundle's volume,
// where renaming a running program works whenever the bundle itself can be
// renamed. Either way it is registered for deletion at the restart at once, so
// that a run killed from here on leaves no copy that nothing deletes.
MovedSelf MoveSelfOut(const std::u16string& bundlePath, const std::u16string& selfPath, const std::u16string& tempDir) {
    MovedSelf moved;
    const std::u16string inTemp = SafeForCommandLine(tempDir) ? TemporaryUninstallerPath(tempDir) : std::u16string();
    if (!inTemp.empty() && plat::MoveFileExW(selfPath.c_str(), inTemp.c_str(), 0)) {
        moved.file = inTemp;
    } else {
        const std::u16string directory = bundlePath + kRemovingMarker + UniqueSuffix() + kUninstallerDirectoryTail;
        // The bundle's own rights: where users can write the plug-ins folder,
        // they could otherwise swap the copy that may go back into the bundle.
        SecurityDescriptor security(kBundleSecurity);
        const int created = security.built()
                                ? plat::SHCreateDirectoryExW(nullptr, directory.c_str(), security.attributes())
                                : static_cast<int>(security.error());
        if (created != 0) {
            if (IsRefusalOfChanges(static_cast<plat::DWORD>(created)))
                moved.refusal = static_cast<plat::DWORD>(created);
            LogError(u"the running uninstaller stays in the bundle: creating " + directory,
                     static_cast<plat::DWORD>(created));
            return moved;
        }
        const std::u16string file = JoinPath(directory, UninstallerFileName());
        if (SafeForCommandLine(file) && plat::MoveFileExW(selfPath.c_str(), file.c_str(), 0)) {
            moved.file = file;
            moved.directory = directory;
        } else {
            LogLine(u"the running uninstaller stays in the bundle");
            RemoveOwnDirectory(directory);
            return moved;
        }
    }
    plat::MoveFileExW(moved.file.c_str(), nullptr, plat::MOVEFILE_DELAY_UNTIL_REBOOT);
    // After the file: the restart deletes in the order of registration.
    if (!moved.directory.empty())
        plat::MoveFileExW(moved.directory.c_str(), nullptr, plat::MOVEFILE_DELAY_UNTIL_REBOOT);
    LogLine(u"moved the running uninstaller to " + moved.file + u", registered for deletion at the restart" +
            (moved.directory.empty() ? u"" : u" with its directory"));
    return moved;
}

// Puts a moved uninstaller back into the bundle, so that the bundle stays
// whole; if that fails, its copy stays where it went, registered for the restart.
void PutSelfBack(const MovedSelf& moved, const std::u16string& selfPath) {
    if (moved.file.empty()) return;
    if (plat::MoveFileExW(moved.file.c_str(), selfPath.c_str(), 0) && !moved.directory.empty()) {
        RemoveOwnDirectory(moved.directory);
    }
}

// The bundle path is a link: the link alone goes, as a link, with no rename
// (under Wine renaming a Linux symbolic link moves what it points to) and
// nothing inside it touched. A link that cannot be removed is reported; it is
// not left to the restart, since until then DaVinci Resolve still loads it.
RemovalOutcome RemoveLinkedBundle(const std::u16string& bundlePath, plat::DWORD attributes) {
    const std::u16string bundleParent = ParentPath(bundlePath);
    const TreeLeft swept = SweepLeftovers(bundleParent);
    const plat::DWORD error = RemoveLink(bundlePath, attributes);
    if (error != 0) {
        LogError(u"removing the link " + bundlePath, error);
        return Ended(TransactionEnd::BundleIsLink);
    }
    if (!InstallDirOverridden()) UnregisterIfOurs(bundlePath);
    return Removed(true, swept);
}

}  // namespace

// The bundle is renamed aside before it is deleted, so that its own name is
// free at once and whatever is still in use waits for the restart under the
// removing name. An uninstaller that runs from inside the bundle first moves
// itself out, so that the rename can succeed, and has its copy deleted after
// this process has ended.
RemovalOutcome RemoveBundle(const std::u16string& bundlePath, const std::u16string& selfPath, const LockWaitTalk& talk,
                            const std::function<bool()>& answerStillApplies) {
    // The install's rule for its directory: what it refuses to install into,
    // a removal refuses to look at, with the same reason. A relative path
    // would be taken from whatever the current directory is, and stepping out
    // below changes that.
    // A bundle at a drive's root ("D:\Quorvel.ofx.bundle") has the root ("D:\") for its directory.
    std::u16string bundleDirectory = ParentPath(bundlePath);
    if (bundleDirectory.size() == 2 && bundleDirectory[1] == u':') bundleDirectory += u'\\';
    const LocationRefusal refusal = RefusalOfLocation(bundleDirectory);
    if (!IsFullPath(bundlePath) || refusal.error != 0) {
        const plat::DWORD error = refusal.error != 0 ? refusal.error : plat::ERROR_BAD_PATHNAME;
        LogError(u"the directory of the bundle path " + bundlePath +
                     (refusal.error != 0 ? refusal.why : u" is not a full path"),
                 error);
        return Failed(error);
    }
    const std::u16string bundleParent = ParentPath(bundlePath);
    // An uninstaller started by double-clicking it has its own directory,
    // inside the bundle, as its current directory, which Windows holds open:
    // the bundle could then not be renamed or deleted, neither by this run nor
    // by another one that holds the lock while this one waits. Step out of it
    // before waiting. The result is not examined: a failure only leaves things
    // as they were.
    StepOutTo(bundleParent);

    // Even the path that finds no bundle changes the registry, so the lock is
    // taken before anything else. It is given up on the way out, before the
    // flow's closing report.
    TransactionLock lock;
    const LockAttempt attempt = lock.Acquire(talk);
    if (!attempt.held()) return Ended(LockFailureEnd(attempt.end), attempt.error);
    if (answerStillApplies && !answerStillApplies()) {
        LogLine(u"what is installed is not what the question was about");
        return Ended(TransactionEnd::NotAsAsked);
    }

    const std::u16string tempDir = TemporaryDirectory();
    // Copies that earlier removals moved out and could not delete (their
    // delayed delete never ran): this removal finishes them.
    DeleteOlderUninstallerCopies(tempDir);

    // An install killed in the middle of its swap left the previous bundle,
    // whole, under an old name: it is what this removal removes.
    if (RestoreOldBundle(bundlePath)) LogLine(u"moved back the bundle that an interrupted install had set aside");
    if (BundleAbsent(bundlePath)) return FinishAbsentBundle(bundlePath);

    const plat::DWORD bundleAttributes = plat::GetFileAttributesW(bundlePath.c_str());
    if (IsLinkAttributes(bundleAttributes)) return RemoveLinkedBundle(bundlePath, bundleAttributes);

    const TreeLeft swept = SweepLeftovers(bundleParent);

    MovedSelf moved;
    if (!selfPath.empty() && !SelfBehindLink(bundlePath, selfPath)) moved = MoveSelfOut(bundlePath, selfPath, tempDir);

    const std::u16string removingPath = bundlePath + kRemovingMarker + UniqueSuffix();
    std::u16string target = removingPath;
    if (!plat::MoveFileExW(bundlePath.c_str(), removingPath.c_str(), 0)) {
        const plat::DWORD renameError = plat::GetLastError();
        LogError(u"renaming the bundle to " + removingPath, renameError);
        PutSelfBack(moved, selfPath);
        // "Access denied" is what a file in use gives, and equally a location
        // that takes no changes at all (a read-only volume or share, an access
        // rule): only the first is the in-use text, and only the first is
        // ever worth deleting in place. A location that refuses a directory
        // beside the bundle is the second, told as the system tells it.
        if (InUseError(renameError)) {
            const plat::DWORD refusal =
                moved.refusal != 0 ? moved.refusal : RefusalToCreate(bundlePath + kRemovingMarker + UniqueSuffix());
            if (refusal != 0) {
                LogError(u"the plug-ins directory takes no changes", refusal);
                return Failed(refusal);
            }
        }
        // The running uninstaller that could not leave keeps the bundle from
        // being renamed as a file in use does: then the bundle is deleted in
        // place, the uninstaller and its directories left to the restart.
        // For any other reason the bundle stays, and so does its entry.
        const bool selfInTheWay = !selfPath.empty() && moved.file.empty() && InUseError(renameError);
        if (!selfInTheWay) {
            return NotMoved(renameError);
        }
        target = bundlePath;
        LogLine(u"deleting the bundle in place");
    } else {
        LogLine(u"renamed the bundle to " + removingPath);
    }

    if (target == bundlePath && !plat::MoveFileExW(selfPath.c_str(), nullptr, plat::MOVEFILE_DELAY_UNTIL_REBOOT)) {
        // The running uninstaller is what will stay; if not even the restart
        // would delete it, nothing is deleted.
        const plat::DWORD error = plat::GetLastError();
        LogError(u"registering the running uninstaller for deletion at the restart", error);
        return Failed(error);
    }
    const TreeLeft left = DeleteTreeLeaving(target);
    if (target == bundlePath && left == TreeLeft::Unregistered) {
        // Deleted in place, and something of the bundle stays at its path that
        // not even the restart will delete: DaVinci Resolve would still load
        // it, so this is no removal. The entry stays with it.
        LogLine(u"some of the bundle stays at its path and could not be registered for the restart");
        return Ended(TransactionEnd::InUse);
    }
    LogLine(left == TreeLeft::Nothing ? u"deleted the bundle"
            : left == TreeLeft::ForRestart
                ? u"some of the bundle goes at the next restart"
                : u"some of the bundle stays under " + target + u" for the next install or removal to sweep");
    // Always the bundle's own path: that is what the entry names.
    if (!InstallDirOverridden()) UnregisterIfOurs(bundlePath);

    // The delayed delete of the moved copy, which no other run knows of, is
    // the flow's to start after its report, when the lock is long given up.
    RemovalOutcome done = Removed(true, WorseLeft(swept, left));
    done.movedSelf = moved;
    return done;
}

}  // namespace qv
