// What an interrupted install or removal leaves beside the bundle, found so
// that the next run can finish the job.
#pragma once

#include <string>

#include "fs/TreeOps.h"

namespace qv {

// A staging, old or removing directory name as a run makes it: the bundle
// name, one of the three markers (ASCII letters in either case) and a
// UniqueSuffix text, after the removing marker optionally followed by
// "-uninstaller" (the running uninstaller's own directory). Nothing else
// beside the bundle is ours: "Quorvel.ofx.bundle.old-backup" is a user's
// copy, never moved, restored or deleted.
bool IsLeftoverName(const std::u16string& name);
// Whether the directory that holds `bundlePath` holds a leftover directory.
bool LeftoversBeside(const std::u16string& bundlePath);
// Whether it holds an old or removing directory: something of a bundle that
// was installed (a staging directory alone is not).
bool BundleLeftoversBeside(const std::u16string& bundlePath);
// An install killed between moving the old bundle aside and moving the new
// one in leaves nothing at the bundle path and the whole old bundle under an
// old name (only a rename made it, and DeleteOldBundle never deletes under
// that name). When nothing is at `bundlePath` and such a directory exists,
// the newest of them is moved back. True when it was.
bool RestoreOldBundle(const std::u16string& bundlePath);
// Deletes a bundle that was moved aside under an old name (P.old-<suffix>).
// It is renamed to P.removing-<suffix> first, so that an interrupted or
// incomplete deletion never leaves part of a bundle under a name that stands
// for a whole one; one that cannot be renamed is left whole for a later run.
TreeLeft DeleteOldBundle(const std::u16string& oldPath);
// Deletes, in `tempDir` (ending in a backslash), the copies of the
// uninstaller that earlier removals moved there ("Uninstall Quorvel
// <digits>-<digits>.exe"). Copies that cannot go now (one still running) are
// left to their restart registrations.
void DeleteOlderUninstallerCopies(const std::u16string& tempDir);

}  // namespace qv
