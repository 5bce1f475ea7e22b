// The install and removal transactions: the only code that changes the
// bundle, its working directories beside it and the uninstall entry. Both
// run under the machine-wide transaction lock (TransactionLock.h), which they
// hold from their first change to their last and give up when they return.
// They talk to no one: they return what happened, and the flow (app/) turns
// that into its console lines and its one closing report, after the lock is
// given up, so that a report waiting for the user never keeps another run
// waiting.
//
// Names used below, for a bundle path P (…\OFX\Plugins\Quorvel.ofx.bundle):
//   P.new-<suffix>       the staging directory of an install
//   P.old-<suffix>       the previous bundle, moved aside during the swap
//   P.removing-<suffix>  a bundle being deleted by a removal
// <suffix> is "<process id>-<tick count>" (UniqueSuffix). Any run sweeps
// the ones earlier runs left, and first moves the newest P.old- back when P
// itself is missing: only a rename made it, so it is a whole bundle.
#pragma once

#include <functional>
#include <string>

#include "platform/Platform.h"
#include "transactions/TransactionLock.h"

namespace qv {

// What a transaction met. Every end but Done leaves the bundle that was
// installed before, if any, at P as it was, and the entry unchanged.
enum class TransactionEnd {
    Done,
    WaitCancelled,   // the user cancelled the wait for another run; nothing changed
    OtherRunBusy,    // another run still held the lock at the end of the wait; nothing changed
    SystemError,     // `error` is the Win32 code that stopped it
    PayloadDamaged,  // the payload is missing, damaged or fails its check; nothing looked at
    BundleIsLink,    // P is a link: left as it is (install), or not removable as a link (removal)
    InUse,           // a file of the bundle is in use
    NotAsAsked,      // what is installed is no longer what the question was about; nothing changed
};

// The end of a transaction that did not get the lock (any end of it but Held).
inline TransactionEnd LockFailureEnd(LockEnd end) {
    if (end == LockEnd::Cancelled) return TransactionEnd::WaitCancelled;
    if (end == LockEnd::Busy) return TransactionEnd::OtherRunBusy;
    return TransactionEnd::SystemError;
}

struct InstallOutcome {
    TransactionEnd end = TransactionEnd::SystemError;
    plat::DWORD error = 0;       // SystemError: why
    bool listed = true;          // Done: the entry was written, or nothing asked for one
    bool restartNeeded = false;  // Done: what the old bundle or the sweep left is registered for the restart
};

// The running uninstaller's copy outside the bundle, deleted by a hidden
// command once this process has ended (StartDelayedDelete).
struct MovedUninstaller {
    std::u16string file;       // empty: it stayed inside the bundle
    std::u16string directory;  // the directory made for it beside the bundle; empty in the temporary directory
};

struct RemovalOutcome {
    TransactionEnd end = TransactionEnd::SystemError;
    plat::DWORD error = 0;          // SystemError: why
    bool removedSomething = false;  // Done: something was deleted beside or at P
    bool restartNeeded = false;     // Done: some files go only at the next restart (under P.removing-)
    MovedUninstaller movedSelf;     // Done: the copy whose delayed delete is still to start
};

// Installs the payload as `pluginsDir`\Quorvel.ofx.bundle and lists it in
// Settings > Apps as `version` (not when QUORVEL_INSTALL_DIR chose the
// directory). `talk` is how the lock's wait reaches the user.
//
// Done: the new bundle is at P, byte for byte the payload, and the entry
//   names it. What of the old bundle, or of an earlier run's leftovers, could
//   not be deleted now and is registered for the restart makes restartNeeded
//   (an old bundle that could not even be renamed for deletion stays whole
//   under P.old-, registered for nothing); an entry that could not be written
//   is `listed` false, and the install still counts as done.
// Otherwise nothing that was installed has changed:
//   - PayloadDamaged: nothing was looked at or written;
//   - SystemError with the system's code: the bundle's security descriptor
//     (kBundleSecurity) could not be built; nothing was looked at either;
//   - WaitCancelled, OtherRunBusy, or SystemError from the lock: nothing changed;
//   - SystemError 161 (ERROR_BAD_PATHNAME): `pluginsDir` is not a full path,
//     or Windows would change one of its components; 206: a path of the
//     payload would not fit; or the code of a directory that cannot be made
//     or a file that cannot be written (the staging directory is deleted again);
//     the staging directory, and so the bundle, is made with kBundleSecurity;
//   - BundleIsLink: P is a link (a junction or symbolic link to someone's
//     working copy); the link and what it points to are left as they are;
//   - InUse: the old bundle could not be moved aside (a file of it in use),
//     or SystemError with the reason a location that takes no changes gives;
//   - SystemError: the new bundle could not be moved into place; the old
//     bundle is moved back (if that fails too, it waits as P.old- and the next
//     run moves it back first).
//
// `answerStillApplies`, when given, is asked once the lock is held, before
// anything is looked at or changed: false ends the install as NotAsAsked
// (what the user's answer was about has changed while the question was open,
// or while the run waited for the lock).
InstallOutcome InstallBundle(const std::u16string& pluginsDir, const std::u16string& version, const LockWaitTalk& talk,
                             const std::function<bool()>& answerStillApplies = {});

// Removes the bundle at `bundlePath` and the uninstall entry that names it.
// `selfPath` is the running uninstaller when it runs from inside that bundle
// (it moves itself to the temporary directory first, registered for deletion
// at the restart at once, and returns that copy as `movedSelf`); empty when
// the installer removes.
//
// Done: nothing of the bundle is at `bundlePath`, and the entry that named it
//   is gone; restartNeeded when some files, of the bundle or of what the
//   sweep found, could only be registered for deletion at the next restart
//   (and nothing stays that the restart would not clear). Also when there is no
//   bundle: the entry that named P is dropped; what an interrupted removal
//   left beside P is swept first (then removedSomething). A link at P is
//   removed as a link; what it points to is never touched.
// Otherwise the bundle is at P as it was and so is the entry:
//   - SystemError 161: `bundlePath` is not a full path;
//   - WaitCancelled, OtherRunBusy, or SystemError from the lock;
//   - InUse: the bundle could not be renamed aside because a file of it is
//     in use (SystemError with the system's code for any other reason, such as
//     a read-only or unreachable volume); a running uninstaller that had
//     moved out is moved back;
//   - BundleIsLink: P is a link that cannot be removed as a link (under Wine,
//     a Linux symbolic link).
//
// `answerStillApplies` as for InstallBundle: false ends it as NotAsAsked.
RemovalOutcome RemoveBundle(const std::u16string& bundlePath, const std::u16string& selfPath, const LockWaitTalk& talk,
                            const std::function<bool()>& answerStillApplies = {});

// Starts the hidden command that deletes the moved uninstaller (and the
// directory made for it) about two seconds from now, when this process has
// ended. Called last, after the closing report: nothing that can wait for the
// user may lie between it and the end of the process.
void StartDelayedDelete(const MovedUninstaller& moved);

}  // namespace qv
