#include <string>
#include <vector>

#include "fs/InstallLocation.h"
#include "fs/InterruptedRuns.h"
#include "fs/Locations.h"
#include "fs/Names.h"
#include "fs/OpenedPath.h"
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

// GetSystemDirectoryW's buffer: the longest path it may give, and its terminator.
constexpr plat::UINT kSystemPathBufferLength = plat::MAX_PATH + 1;

// The delayed delete's line, after ping's full path: about two seconds of
// pinging the loopback address, then the deletion of the quoted copy.
constexpr char16_t kDelayedDeleteLine[] = u" -n 3 127.0.0.1 >nul & del /f /q ";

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

// The system directory as GetSystemDirectoryW gives it; empty when it is unknown.
std::u16string SystemDirectory() {
    std::vector<char16_t> buffer(kSystemPathBufferLength, u'\0');
    const plat::UINT length = plat::GetSystemDirectoryW(buffer.data(), kSystemPathBufferLength);
    if (length == 0 || length >= kSystemPathBufferLength) return {};
    return std::u16string(buffer.data(), length);
}

}  // namespace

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

// cmd.exe expands %NAME% even inside quotes, so a bundle path whose name
// holds a percent sign could make the delayed command delete another file.
// Such a copy is not moved out at all.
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

// True only when the running image is the uninstaller file of this very
// bundle: what the system opens for its path, a link at the last component
// opened as itself, is no reparse point and lies at the bundle's own final
// path + Contents\Win64\Uninstall Quorvel.exe. A link at Contents or Win64,
// or the file itself a link (on Windows a reparse point; under Wine 8 a Linux
// symbolic link shows as a plain file and opens as its target, so there only
// the final path tells), makes the image some other file, which the removal
// neither moves nor deletes.
bool SelfIsTheBundlesUninstaller(const std::u16string& bundlePath, const std::u16string& selfPath) {
    const OpenedPath bundle = OpenedPathOf(bundlePath);
    const OpenedPath self = OpenedPathOf(selfPath);
    if (bundle.finalPath.empty() || self.finalPath.empty()) return false;
    if (IsLinkAttributes(bundle.attributes) || IsLinkAttributes(self.attributes)) return false;
    if (self.attributes & plat::FILE_ATTRIBUTE_DIRECTORY) return false;
    return SamePath(self.finalPath, JoinPath(bundle.finalPath, kUninstallerRelPath));
}

// Moves the running uninstaller out of the bundle, so that the bundle can be
// renamed aside and deleted whole: into a directory made for it beside the
// bundle, on the bundle's volume, where renaming a running program works
// whenever the bundle itself can be renamed, and where only those who can
// change the bundle's folder can change anything. Never into the user's
// temporary directory: the user's own unelevated programs can change that,
// and could put a link where the delayed delete or the move back would then
// act with this run's rights. It is registered for deletion at the restart at
// once, so that a run killed from here on leaves no copy that nothing deletes.
MovedSelf MoveSelfOut(const std::u16string& bundlePath, const std::u16string& selfPath) {
    MovedSelf moved;
    const std::u16string directory = bundlePath + kRemovingMarker + UniqueSuffix() + kUninstallerDirectoryTail;
    const std::u16string file = JoinPath(directory, UninstallerFileName());
    if (!SafeForCommandLine(file)) {
        LogLine(u"the running uninstaller stays in the bundle: the delayed delete could not name " + file);
        return moved;
    }
    // The bundle's own rights: where users can write the plug-ins folder,
    // they could otherwise swap the copy that may go back into the bundle.
    SecurityDescriptor security(kBundleSecurity);
    const int created = security.built() ? plat::SHCreateDirectoryExW(nullptr, directory.c_str(), security.attributes())
                                         : static_cast<int>(security.error());
    if (created != 0) {
        if (IsRefusalOfChanges(static_cast<plat::DWORD>(created))) moved.refusal = static_cast<plat::DWORD>(created);
        LogError(u"the running uninstaller stays in the bundle: creating " + directory,
                 static_cast<plat::DWORD>(created));
        return moved;
    }
    if (!plat::MoveFileExW(selfPath.c_str(), file.c_str(), 0)) {
        LogError(u"the running uninstaller stays in the bundle: moving it to " + file, plat::GetLastError());
        RemoveOwnDirectory(directory);
        return moved;
    }
    moved.file = file;
    moved.directory = directory;
    plat::MoveFileExW(moved.file.c_str(), nullptr, plat::MOVEFILE_DELAY_UNTIL_REBOOT);
    // After the file: the restart deletes in the order of registration.
    plat::MoveFileExW(moved.directory.c_str(), nullptr, plat::MOVEFILE_DELAY_UNTIL_REBOOT);
    LogLine(u"moved the running uninstaller to " + moved.file +
            u", registered for deletion at the restart with its directory");
    return moved;
}

// The running image is some other file that the bundle's uninstaller path
// links to. Under Wine 8 a Linux symbolic link to a file that runs can be
// neither replaced nor deleted: DeleteFileW, and the restart registration
// that the deletion would make for it, reach the running file itself, and so
// would a rename of the link. So the real directory that holds it
// (Contents\Win64 of the tree renamed aside) is set aside whole, under a name
// of the moved uninstaller's form, and nothing in it is deleted or registered
// now: the next install or removal sweeps it, when the image no longer runs
// and the link can be taken away as a link. False when that directory cannot
// be set aside: then nothing of the tree is deleted now either.
bool SetAsideTheLinkToTheImage(const std::u16string& bundlePath, const std::u16string& tree) {
    const std::u16string holder = ParentPath(JoinPath(tree, kUninstallerRelPath));
    for (const std::u16string& directory : {ParentPath(holder), holder}) {
        const plat::DWORD attributes = plat::GetFileAttributesW(directory.c_str());
        // A link on the way is removed as a link by the deletion, never entered.
        if (attributes == plat::INVALID_FILE_ATTRIBUTES || !(attributes & plat::FILE_ATTRIBUTE_DIRECTORY) ||
            IsLinkAttributes(attributes))
            return true;
    }
    const std::u16string aside = bundlePath + kRemovingMarker + UniqueSuffix() + kUninstallerDirectoryTail;
    if (!plat::MoveFileExW(holder.c_str(), aside.c_str(), 0)) {
        LogError(u"setting aside " + holder + u", which holds a link to the running uninstaller", plat::GetLastError());
        return false;
    }
    LogLine(u"set aside " + holder + u" as " + aside +
            u": it holds a link to the running uninstaller, for the next install or removal to sweep");
    return true;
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

    // Copies that earlier removals moved out and could not delete lie in
    // their own removing directories beside the bundle, which the sweep
    // finishes. Nothing is deleted in the temporary directory, where copies
    // went before: the user's own programs can change what is there, and
    // each such copy has its restart registration.

    // An install killed in the middle of its swap left the previous bundle,
    // whole, under an old name: it is what this removal removes.
    if (RestoreOldBundle(bundlePath)) LogLine(u"moved back the bundle that an interrupted install had set aside");
    if (BundleAbsent(bundlePath)) return FinishAbsentBundle(bundlePath);

    const plat::DWORD bundleAttributes = plat::GetFileAttributesW(bundlePath.c_str());
    if (IsLinkAttributes(bundleAttributes)) return RemoveLinkedBundle(bundlePath, bundleAttributes);

    const TreeLeft swept = SweepLeftovers(bundleParent);

    MovedSelf moved;
    // The running uninstaller is moved only when it is this bundle's own
    // file; otherwise it is not this removal's to move, and the bundle goes
    // as it would for the installer, with nothing outside it touched.
    const bool selfInside = !selfPath.empty() && SelfIsTheBundlesUninstaller(bundlePath, selfPath);
    if (!selfPath.empty() && !selfInside) LogLine(u"the running uninstaller is not the bundle's own file; it stays");
    if (selfInside) moved = MoveSelfOut(bundlePath, selfPath);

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
        const bool selfInTheWay = selfInside && moved.file.empty() && InUseError(renameError);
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
    const bool selfLinkInside = !selfPath.empty() && !selfInside;
    const TreeLeft left = selfLinkInside && !SetAsideTheLinkToTheImage(bundlePath, target)
                              ? TreeLeft::Unregistered  // the whole tree waits for the next sweep
                              : DeleteTreeLeaving(target);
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
