// The install and removal transactions: the only code that changes the
// bundle, its working directories beside it and the uninstall entry. Both
// run under the machine-wide transaction lock (TransactionLock.h), talk to
// the user only through the closing reports and console lines of ui/, and
// return the process's exit code (common/ExitCode.h).
//
// Names used below, for a bundle path P (…\OFX\Plugins\Quorvel.ofx.bundle):
//   P.new-<suffix>       the staging directory of an install
//   P.old-<suffix>       the previous bundle, moved aside during the swap
//   P.removing-<suffix>  a bundle being deleted by a removal
// <suffix> is "<process id>-<tick count>" (UniqueSuffix). Any run sweeps
// the ones earlier runs left, and first moves the newest P.old- back when P
// itself is missing: only a rename made it, so it is a whole bundle.
#pragma once

#include <string>

#include "common/ExitCode.h"

namespace qv {

// Installs the payload as `pluginsDir`\Quorvel.ofx.bundle and lists it in
// Settings > Apps as `version` (not when QUORVEL_INSTALL_DIR chose the
// directory).
//
// ExitDone (0): the new bundle is at P, byte for byte the payload, and the
//   entry names it; the console got "installed <version> in <pluginsDir>" and
//   the success report. What of the old bundle could not be deleted now waits
//   for the restart under P.old-; an entry that could not be written is told
//   in one more line ("Settings > Apps could not list it."), and the install
//   still counts as done. Marked RestartNeeded when some of the old bundle
//   waits for the restart.
// ExitCancelled (1): the user cancelled the wait for another run. Nothing changed.
// ExitFailed (2), after the failure report; in every case the bundle that
//   was installed before, if any, is at P as it was, and the entry is unchanged:
//   - the payload is missing, damaged or fails its check: the incomplete-
//     installer text; nothing was looked at or written;
//   - another run still held the lock at the end of the wait: nothing
//     changed; marked Busy;
//   - `pluginsDir` is not a full path (error 161), or cannot be made: its
//     system text; nothing written;
//   - a file of the payload could not be written (a full disk, an access
//     denied): its system text; the staging directory is deleted again;
//   - P is a link (a junction or symbolic link to someone's working copy):
//     the link text; the link and what it points to are left as they are;
//   - the old bundle could not be moved aside (a file of it in use): the
//     in-use text; the staging directory is deleted;
//   - the new bundle could not be moved into place: its system text; the old
//     bundle is moved back (if that fails too, it waits as P.old- and the next
//     run moves it back first).
RunResult InstallBundle(const std::u16string& pluginsDir, const std::u16string& version);

// Removes the bundle at `bundlePath` and the uninstall entry that names it.
// `selfPath` is the running uninstaller when it runs from inside that bundle
// (it moves itself to the temporary directory first, registered for deletion
// at the restart at once, and a hidden command deletes it once this process
// has ended); empty when the installer removes.
//
// ExitDone (0): nothing of the bundle is at `bundlePath`, and the entry that
//   named it is gone; "removed from <directory>" and the success report, or
//   the restart report when some files could only be registered for deletion
//   at the next restart (under P.removing-), then marked RestartNeeded. Also when there is no bundle:
//   the entry that named P is dropped and the success report shown; what an
//   interrupted removal left beside P is swept first, and then the "removed
//   from" line comes too. A link at P is removed as a link; what it points to
//   is never touched.
// ExitCancelled (1): the user cancelled the wait for another run. Nothing changed.
// ExitFailed (2), after the failure report; the bundle is at P as it was and
//   so is the entry:
//   - `bundlePath` is not a full path (error 161);
//   - another run still held the lock at the end of the wait (marked Busy);
//   - the bundle could not be renamed aside: the in-use text when a file of it
//     is in use, else the system's text (a read-only or unreachable volume);
//     a running uninstaller that had moved out is moved back;
//   - P is a link that cannot be removed as a link (under Wine, a Linux
//     symbolic link): the link text.
RunResult RemoveBundle(const std::u16string& bundlePath, const std::u16string& selfPath);

}  // namespace qv
