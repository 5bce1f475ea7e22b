#include "fs/FindHandle.h"
#include "fs/Paths.h"
#include "fs/TreeOps.h"
#include "log/RunLog.h"
#include "platform/Platform.h"

namespace qv {

namespace {

void DeleteAtRestart(const std::u16string& path) {
    // Whether the registration takes is not something the caller can act on.
    plat::MoveFileExW(path.c_str(), nullptr, plat::MOVEFILE_DELAY_UNTIL_REBOOT);
    LogLine(u"registered for deletion at the next restart: " + path);
}

// A file, or a link of either kind; a directory link is removed as a
// directory, leaving what it points to untouched. What cannot go now waits
// for the restart.
bool RemoveEntry(const std::u16string& path, plat::DWORD attributes) {
    plat::SetFileAttributesW(path.c_str(), plat::FILE_ATTRIBUTE_NORMAL);
    const bool removed = (attributes & plat::FILE_ATTRIBUTE_DIRECTORY) ? plat::RemoveDirectoryW(path.c_str()) != 0
                                                                       : plat::DeleteFileW(path.c_str()) != 0;
    if (removed) return true;
    DeleteAtRestart(path);
    return false;
}

// `dir` is a real directory (or absent): the enumeration's attributes tell
// every entry below it apart, so links are never entered.
bool DeleteDirectoryTree(const std::u16string& dir) {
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
                if (isDirectory && !IsLinkAttributes(data.dwFileAttributes)) {
                    // Always descend: one stuck entry must not keep the rest of the tree alive.
                    const bool childComplete = DeleteDirectoryTree(child);
                    complete = complete && childComplete;
                    continue;
                }
                if (!RemoveEntry(child, data.dwFileAttributes)) complete = false;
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

}  // namespace

plat::DWORD RemoveLink(const std::u16string& path, plat::DWORD attributes) {
    // No attribute change: under Wine that would reach the link's target.
    const bool removed = (attributes & plat::FILE_ATTRIBUTE_DIRECTORY) ? plat::RemoveDirectoryW(path.c_str()) != 0
                                                                       : plat::DeleteFileW(path.c_str()) != 0;
    return removed ? 0 : plat::GetLastError();
}

bool DeleteTree(const std::u16string& dir) {
    // A tree that starts at a link is the link alone: searching "link\*" would
    // list, and delete, the files of whatever it points to.
    const plat::DWORD attributes = plat::GetFileAttributesW(dir.c_str());
    if (!IsLinkAttributes(attributes)) return DeleteDirectoryTree(dir);
    const plat::DWORD error = RemoveLink(dir, attributes);
    if (error == 0 || error == plat::ERROR_FILE_NOT_FOUND || error == plat::ERROR_PATH_NOT_FOUND) return true;
    DeleteAtRestart(dir);
    return false;
}

}  // namespace qv
