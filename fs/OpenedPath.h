// What a path really leads to, told by the system from an open handle rather
// than from the name: a link anywhere on the way, a Windows link or (under
// Wine) a Linux symbolic link that looks like a plain file, shows in it.
#pragma once

#include <string>

#include "platform/Platform.h"

namespace qv {

struct OpenedPath {
    std::u16string finalPath;                                // "\\?\C:\..." as GetFinalPathNameByHandleW gives it
    plat::DWORD attributes = plat::INVALID_FILE_ATTRIBUTES;  // of what was opened
};

// Opens `path` (a file or a directory) for no access at all, sharing
// everything, so that no other open is disturbed; a link at its last
// component is opened as itself where the system can (Windows), and what was
// opened is described. Empty `finalPath` when it cannot be opened or told.
OpenedPath OpenedPathOf(const std::u16string& path);

}  // namespace qv
