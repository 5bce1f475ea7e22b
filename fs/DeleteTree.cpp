#include "fs/FindHandle.h"
#include "fs/Paths.h"
#include "fs/TreeOps.h"
#include "platform/Platform.h"

namespace qv {

namespace {
void DeleteAtRestart(const std::u16string& path) {
    // Whether the registration takes is not something the caller can act on.
    plat::MoveFileExW(path.c_str(), nullptr, plat::MOVEFILE_DELAY_UNTIL_REBOOT);
}
}  // namespace

bool DeleteTree(const std::u16string& dir) {
    bool complete = true;
    {
        plat::WIN32_FIND_DATAW data{};
        const FindHandle find(JoinPath(dir, u"*"), &data);
        if (find.valid()) {
            do {
                const std::u16string name = EntryName(data);
                if (IsDotEntry(name)) continue;
                const std::u16string child = JoinPath(dir, name);
                const bool isDirectory = (data.dwFileAttributes & plat::FILE_ATTRIBUTE_DIRECTORY) != 0;
                const bool isLink = (data.dwFileAttributes & plat::FILE_ATTRIBUTE_REPARSE_POINT) != 0;
                if (isDirectory && !isLink) {
                    // Always descend: one stuck entry must not keep the rest of the tree alive.
                    const bool childComplete = DeleteTree(child);
                    complete = complete && childComplete;
                    continue;
                }
                // A file, or a link of either kind; a directory link is removed
                // as a directory, leaving what it points to untouched.
                plat::SetFileAttributesW(child.c_str(), plat::FILE_ATTRIBUTE_NORMAL);
                const bool removed = isDirectory ? plat::RemoveDirectoryW(child.c_str()) != 0
                                                 : plat::DeleteFileW(child.c_str()) != 0;
                if (!removed) {
                    DeleteAtRestart(child);
                    complete = false;
                }
            } while (find.Next(&data));
        }
    }  // The search is closed before its directory is removed.

    if (plat::RemoveDirectoryW(dir.c_str())) return complete;
    const plat::DWORD error = plat::GetLastError();
    if (error == plat::ERROR_FILE_NOT_FOUND || error == plat::ERROR_PATH_NOT_FOUND) return complete;
    // Registered only now, after everything inside it that had to be.
    DeleteAtRestart(dir);
    return false;
}

}  // namespace qv
