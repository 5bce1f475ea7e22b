// Whether a directory takes changes at all, asked when a rename was refused
// with "access denied": that is what a file in use gives, and equally a
// read-only volume, a read-only share or an access rule that denies the
// change. Only the first is what the in-use text says.
#pragma once

#include <string>

#include "platform/Platform.h"

namespace qv {

// Whether an error of creating something means that the location takes no
// changes: access denied (a read-only volume under Wine, a read-only share,
// an access rule) or a write-protected medium. A full disk still lets the
// bundle be renamed and deleted.
bool IsRefusalOfChanges(plat::DWORD error);

// Creates, and removes again, a directory named `probePath` (a leftover name
// beside the bundle, the bundle path + ".removing-" + UniqueSuffix(), so that
// a run killed in between leaves nothing a sweep does not recognise; its
// callers ask after a rename to such a name failed, so it is free). Returns the creation's error when
// IsRefusalOfChanges says it is one, else 0. Under Wine a read-only volume refuses the creation with
// ERROR_ACCESS_DENIED while DeleteFileW there reports success and deletes nothing, so the creation is the question that
// gets a true answer.
plat::DWORD RefusalToCreate(const std::u16string& probePath);

// Removes an empty directory this run made; one that cannot go now is left
// to the restart, so that no directory of the run stays unaccounted for.
void RemoveOwnDirectory(const std::u16string& path);

}  // namespace qv
