/*
 * Changes the process's current directory, first completing a bare drive such as "C:" to "C:\".
 */
#include <string>

#include "fs/Locations.h"
#include "platform/Platform.h"

namespace qv {

void StepOutTo(const std::u16string& dir) {
    const bool bareDrive = dir.size() == 2 && dir[1] == u':';
    const std::u16string fullPath = bareDrive ? dir + u'\\' : dir;
    plat::SetCurrentDirectoryW(fullPath.c_str());
}

}  // namespace qv
