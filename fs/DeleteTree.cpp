#include "fs/FindHandle.h"
#include "fs/Names.h"
#include "fs/Paths.h"
#include "fs/TreeOps.h"
#include "log/RunLog.h"
#include "platform/Platform.h"

namespace qv {

namespace {

// A registration that fails (Wine refuses one for a path on a read-only
// volume, Windows one without the right to write the registry) leaves the
// entry for good: the caller must know that the restart will not clear it.
TreeLeft DeleteAtRestart(const std::u16string& path) {
    if (plat::MoveFileExW(path.c_str(), nullptr, plat::MOVEFILE_DELAY_UNTIL_REBOOT)) {
        LogLine(u"registered for deletion at the next restart: " + path);
        return TreeLeft::ForRestart;
    }
    LogError(u"could not register for deletion at the next restart: " + path, plat::GetLastError());
    return TreeLeft::Unregistered;
}

// Deletes the file at `path` itself, never what it may point to. Under Wine
// a Linux symbolic link to a file looks like a plain file (no reparse
// attribute), and DeleteFileW on it deletes its target, while a rename that
// replaces a name replaces the name itself, on Windows as under Wine. So an
// empty file of this run first takes the entry's name, and it is that file
// which is deleted. Where the stand-in cannot be made or cannot take the name
// (a file held open), the entry is deleted as it stands.
bool DeleteFileItself(const std::u16string& path) {
    const std::u16string standIn = JoinPath(ParentPath(path), kDeletingStandInPrefix + UniqueSuffix());
    const plat::HANDLE created = plat::CreateFileW(standIn.c_str(), plat::GENERIC_WRITE, 0, nullptr, plat::CREATE_NEW,
                                                   plat::FILE_ATTRIBUTE_NORMAL, nullptr);
    if (created != plat::INVALID_HANDLE_VALUE) {
        plat::CloseHandle(created);
        if (!plat::MoveFileExW(standIn.c_str(), path.c_str(), plat::MOVEFILE_REPLACE_EXISTING)) {
            plat::DeleteFileW(standIn.c_str());
        }
    }
    if (plat::DeleteFileW(path.c_str())) return true;
    // Gone already (the enumeration may list a stand-in that took a name): nothing waits.
    return plat::GetLastError() == plat::ERROR_FILE_NOT_FOUND;
}

// A file, or a link of either kind; a directory link is removed as a
// directory, leaving what it points to untouched. What cannot go now waits
// for the restart.
TreeLeft RemoveEntry(const std::u16string& path, plat::DWORD attributes) {
    plat::SetFileAttributesW(path.c_str(), plat::FILE_ATTRIBUTE_NORMAL);
    const bool removed = (attributes & plat::FILE_ATTRIBUTE_DIRECTORY) ? plat::RemoveDirectoryW(path.c_str()) != 0
                                                                       : DeleteFileItself(path);
    if (removed) return TreeLeft::Nothing;
    return DeleteAtRestart(path);
}

// `dir` is a real directory (or absent): the enumeration's attributes tell
// every entry below it apart, so links are never entered.
TreeLeft DeleteDirectoryTree(const std::u16string& dir) {
    TreeLeft left = TreeLeft::Nothing;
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
                    left = WorseLeft(left, DeleteDirectoryTree(child));
                    continue;
                }
                left = WorseLeft(left, RemoveEntry(child, data.dwFileAttributes));
            } while (find.Next(&data));
        }
    }  // The search is closed before its directory is removed.

    if (plat::RemoveDirectoryW(dir.c_str())) return left;
    const plat::DWORD error = plat::GetLastError();
    if (IsNotFoundError(error)) return left;
    // Registered only now, after everything inside it that had to be.
    return WorseLeft(left, DeleteAtRestart(dir));
}

}  // namespace

plat::DWORD RemoveLink(const std::u16string& path, plat::DWORD attributes) {
    // No attribute change: under Wine that would reach the link's target.
    const bool removed = (attributes & plat::FILE_ATTRIBUTE_DIRECTORY) ? plat::RemoveDirectoryW(path.c_str()) != 0
                                                                       : plat::DeleteFileW(path.c_str()) != 0;
    return removed ? 0 : plat::GetLastError();
}

TreeLeft DeleteTreeLeaving(const std::u16string& dir) {
    // A tree that starts at a link is the link alone: searching "link\*" would
    // list, and delete, the files of whatever it points to.
    const plat::DWORD attributes = plat::GetFileAttributesW(dir.c_str());
    if (!IsLinkAttributes(attributes)) return DeleteDirectoryTree(dir);
    const plat::DWORD error = RemoveLink(dir, attributes);
    if (error == 0 || IsNotFoundError(error)) {
        return TreeLeft::Nothing;
    }
    return DeleteAtRestart(dir);
}

bool DeleteTree(const std::u16string& dir) { return DeleteTreeLeaving(dir) == TreeLeft::Nothing; }

}  // namespace qv
