// Operations over whole directory trees.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Platform.h"

namespace qv {

// What a tree deletion left on disk.
enum class TreeLeft {
    Nothing,      // everything is gone (or `dir` was absent)
    ForRestart,   // what stays is registered for deletion at the next restart
    Unregistered  // something stays that the restart will not delete either
};
// Removes `dir` and everything below it; what cannot go now is registered for
// deletion at the next restart. When `dir` is itself a link, only the link is
// removed.
TreeLeft DeleteTreeLeaving(const std::u16string& dir);
// DeleteTreeLeaving for callers that only ask whether anything stays: true
// when nothing had to be deferred (or `dir` was absent).
bool DeleteTree(const std::u16string& dir);
// Sum of the sizes of every file below `dir`; 0 when it cannot be enumerated.
// Directory links are measured through.
std::uint64_t TreeSize(const std::u16string& dir);
// The worse of two outcomes: what stays unregistered outweighs what waits
// for the restart, which outweighs nothing.
inline TreeLeft WorseLeft(TreeLeft a, TreeLeft b) { return static_cast<int>(a) > static_cast<int>(b) ? a : b; }
// Deletes the staging, old and removing directories that earlier runs left in
// `pluginsDir`, and returns the worst of what they left: a run whose sweep
// leaves a file to the restart needs the restart as much as one whose own
// deletion does.
TreeLeft SweepLeftovers(const std::u16string& pluginsDir);

// A junction, mount point or symbolic link (to a directory or a file), as its
// attributes say. Recognised before anything is moved or deleted: under Wine,
// moving a Linux symbolic link moves the directory it points to.
inline bool IsLinkAttributes(plat::DWORD attributes) {
    return attributes != plat::INVALID_FILE_ATTRIBUTES && (attributes & plat::FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}
// Removes the link at `path` itself (what it points to is never touched).
// Returns 0 when it is gone, else the error of the failed call.
plat::DWORD RemoveLink(const std::u16string& path, plat::DWORD attributes);
// Whether a failed look at a path means that nothing is there. Only "not
// found" does: a path that cannot be looked at (access denied, an unreachable
// share, a drive that is not ready) is not known to be empty.
inline bool IsNotFoundError(plat::DWORD error) {
    return error == plat::ERROR_FILE_NOT_FOUND || error == plat::ERROR_PATH_NOT_FOUND;
}

}  // namespace qv
