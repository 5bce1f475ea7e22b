#include "fs/FindHandle.h"
#include "fs/Names.h"
#include "fs/Paths.h"
#include "fs/TreeOps.h"
#include "log/RunLog.h"
#include "platform/Platform.h"
#include "platform/ScopedHandle.h"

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

// Deletes the file at `path` through an empty stand-in of this run. Under
// Wine a Linux symbolic link to a file looks like a plain file (no reparse
// attribute), and DeleteFileW on it deletes its target, while a rename that
// replaces a name replaces the name itself, on Windows as under Wine. So the
// stand-in first takes the entry's name, and it is that file which is
// deleted. Where the stand-in cannot be made or cannot take the name (a file
// held open), the entry is deleted as it stands.
bool DeleteThroughStandIn(const std::u16string& path) {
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

// Whether the open file `file` is the file at `path` itself: its final path
// is `path` (as "\\?\" + path, letter case aside). A link the platform
// does not show as one reaches another file, and so does every other way a
// name can lead elsewhere (a short name, a substituted drive); all of them go
// the stand-in's way. Measured under Wine 8 for a Linux symbolic link to a
// file: FindFirstFileW, FindFirstFileExW and GetFileAttributesW give 0x20
// (reparse tag 0), and so do GetFileInformationByHandle (one link, the
// target's file index) and FileAttributeTagInfo, even on a handle opened
// with FILE_FLAG_OPEN_REPARSE_POINT; only GetFinalPathNameByHandleW (and
// FileNameInfo, without the drive) names the target, on whichever drive
// (Z: for a file outside the prefix's drives).
bool ReachesItself(plat::HANDLE file, const std::u16string& path) {
    const std::u16string expected = u"\\\\?\\" + path;
    // Room for the expected path and its terminator: a longer one is another path.
    std::u16string finalPath(expected.size() + 1, u'\0');
    const plat::DWORD length =
        plat::GetFinalPathNameByHandleW(file, finalPath.data(), static_cast<plat::DWORD>(finalPath.size()),
                                        plat::FILE_NAME_NORMALIZED | plat::VOLUME_NAME_DOS);
    if (length == 0 || length >= finalPath.size()) return false;
    finalPath.resize(length);
    // Letter case compared as the ASCII fold does: a path that differs otherwise goes the stand-in's way.
    return EqualsAsciiNoCase(finalPath, expected);
}

// Deletes the file at `path` itself, never what it may point to. The file is
// opened as the name itself, its final path shows that the handle reaches
// that very file, and the deletion goes through the same handle: the file
// looked at is the file deleted, at one open per file, cheaper than the
// stand-in that every file would otherwise need. `attributes` are those the
// enumeration gave.
bool DeleteFileItself(const std::u16string& path, plat::DWORD attributes) {
    if (!IsLinkAttributes(attributes)) {
        ScopedKernelHandle file(plat::CreateFileW(
            path.c_str(), plat::DELETE, plat::FILE_SHARE_READ | plat::FILE_SHARE_WRITE | plat::FILE_SHARE_DELETE,
            nullptr, plat::OPEN_EXISTING, plat::FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (file.valid() && ReachesItself(file.get(), path)) {
            // Known to be the file itself: its attributes may be changed now.
            constexpr plat::DWORD kInTheWay =
                plat::FILE_ATTRIBUTE_READONLY | plat::FILE_ATTRIBUTE_HIDDEN | plat::FILE_ATTRIBUTE_SYSTEM;
            if (attributes & kInTheWay) plat::SetFileAttributesW(path.c_str(), plat::FILE_ATTRIBUTE_NORMAL);
            plat::FILE_DISPOSITION_INFO disposition{};
            disposition.DeleteFile = 1;
            // Gone when the handle closes.
            if (plat::SetFileInformationByHandle(file.get(), plat::FileDispositionInfo, &disposition,
                                                 sizeof disposition))
                return true;
        }
    }
    plat::SetFileAttributesW(path.c_str(), plat::FILE_ATTRIBUTE_NORMAL);
    return DeleteThroughStandIn(path);
}

// A file, or a link of either kind; a directory link is removed as a
// directory, leaving what it points to untouched. What cannot go now waits
// for the restart.
TreeLeft RemoveEntry(const std::u16string& path, plat::DWORD attributes) {
    bool removed = false;
    if (attributes & plat::FILE_ATTRIBUTE_DIRECTORY) {
        plat::SetFileAttributesW(path.c_str(), plat::FILE_ATTRIBUTE_NORMAL);
        removed = plat::RemoveDirectoryW(path.c_str()) != 0;
    } else {
        removed = DeleteFileItself(path, attributes);
    }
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
