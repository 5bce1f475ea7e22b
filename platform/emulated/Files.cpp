// Files and directories: creating and writing files, attributes, deletion,
// moves and restart registrations, directory creation, the temporary path.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/DeviceNames.h"
#include "platform/emulated/EmulatedState.h"

namespace emulated::detail {

namespace {

// Carries out Win32 file and directory calls on real Linux files, while what Linux does not keep
// (attributes, share modes, security text, holds) lives in the Machine state, keyed by canonical
// path. A call first passes the fault gate, then takes the state lock, resolves the Windows path,
// makes its checks, touches the disk and updates the records last, so a refused call leaves both
// alone. The records must follow the disk: MoveRecords carries them along with a rename and
// ForgetAttributes drops them after a deletion. CreateFileW stores access and sharing in an
// OpenFile, which later writes, moves and deletions are checked against.
constexpr DWORD GENERIC_ALL = 0x10000000u;
constexpr std::size_t kMaxDirectoryPath = 248;  // MAX_PATH minus room for an 8.3 name

// Matches whole path components, so the prefix must come without a trailing slash. With the prefix
// "/s/c/a", both "/s/c/a" and "/s/c/a/x" match, but "/s/c/ab" does not, since the character after
// the prefix is 'b' and not '/'.
bool StartsWithPath(const std::string& path, const std::string& prefix) {
    return path == prefix ||
           (path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0 && path[prefix.size()] == '/');
}

// Follows links, so a link to a directory counts as one; a dangling link does not.
bool IsDirectoryEntry(const std::string& linuxPath) {
    struct stat st;
    return ::stat(linuxPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Uses lstat to look at the link itself. AttributesOf gives a junction the directory bit too, so
// callers need this test to tell it from a real directory.
bool IsLink(const std::string& linuxPath) {
    struct stat st;
    return ::lstat(linuxPath.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// The fallback applies only when nothing is recorded. A recorded 0 is returned as 0, which
// AttributesOf turns into FILE_ATTRIBUTE_NORMAL for a file, while a file without a record shows as
// FILE_ATTRIBUTE_ARCHIVE.
DWORD StoredAttributes(const std::string& canonical, DWORD fallback) {
    auto it = M().attributes.find(canonical);
    return it == M().attributes.end() ? fallback : it->second;
}

bool DirectoryIsEmpty(const std::string& linuxPath) {
    DIR* listing = ::opendir(linuxPath.c_str());
    // A directory that cannot be listed counts as empty here; the rmdir that follows in
    // RemoveDirectoryW then has the last word.
    if (listing == nullptr) return true;
    bool empty = true;
    while (dirent* entry = ::readdir(listing)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            empty = false;
            break;
        }
    }
    ::closedir(listing);
    return empty;
}

// An open of the object itself or of anything below it lacks FILE_SHARE_DELETE.
bool OpenWithoutDeleteSharing(const std::string& canonical, bool below) {
    for (const OpenFile* open : AllOpens()) {
        // An open that shares deletion never stands in the way. Of the others, an open of
        // "/s/c/dir/x" blocks "/s/c/dir" only when below is true; otherwise the paths must be
        // equal.
        if (open->share & FILE_SHARE_DELETE) continue;
        if (below ? StartsWithPath(open->path, canonical) : open->path == canonical) return true;
    }
    return false;
}

DWORD NormaliseAccess(DWORD access) {
    // Spells the combined right out as the single bits tested later: GENERIC_WRITE by CreateFileW
    // and WriteFile, DELETE_ACCESS by SetFileInformationByHandle. Without this, a handle opened
    // with GENERIC_ALL alone would be refused by both.
    if (access & GENERIC_ALL) access |= GENERIC_READ | GENERIC_WRITE | DELETE_ACCESS;
    // Appending is writing, only ever at the end.
    if (access & FILE_APPEND_DATA) access |= GENERIC_WRITE;
    return access;
}

bool CopyFileContents(const std::string& from, const std::string& to) {
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    // O_EXCL makes the copy fail if the destination is already there, so MoveFileExW must unlink a
    // file it replaces before calling this.
    int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (out < 0) {
        ::close(in);
        return false;
    }
    char buffer[65536];
    bool ok = true;
    for (;;) {
        ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n == 0) break;
        // A short write counts as a failure, because the loop does not try the rest of the buffer
        // again.
        if (n < 0 || ::write(out, buffer, static_cast<std::size_t>(n)) != n) {
            ok = false;
            break;
        }
    }
    ::close(in);
    ::close(out);
    return ok;
}

// Why a call on an existing file or directory cannot go on: the path's own
// error, a missing parent, or a missing entry; 0 when it exists.
DWORD MissingError(const Resolved& r) {
    if (r.error) return r.error;
    if (!r.parentIsDir) return ERROR_PATH_NOT_FOUND;
    if (!r.exists) return ERROR_FILE_NOT_FOUND;
    return 0;
}

}  // namespace

// Joins what the disk says (directory, link, file) with the recorded bits. Unmarked links are
// tested first and show as plain files; without that branch they would carry the reparse bit.
// INVALID_FILE_ATTRIBUTES comes back when the entry is gone or when an unmarked link leads
// nowhere.
DWORD AttributesOf(const std::string& linuxPath) {
    struct stat link;
    if (::lstat(linuxPath.c_str(), &link) != 0) return INVALID_FILE_ATTRIBUTES;
    std::string canonical = Canonical(linuxPath);
    if (S_ISLNK(link.st_mode) && M().unmarkedLinks.count(canonical) != 0) {
        // Shown as the file it points to, as Wine shows a Linux symbolic link.
        struct stat target;
        if (::stat(linuxPath.c_str(), &target) != 0) return INVALID_FILE_ATTRIBUTES;
        DWORD stored = StoredAttributes(Canonical(DeletedByName(linuxPath)), FILE_ATTRIBUTE_ARCHIVE);
        return stored == 0 ? FILE_ATTRIBUTE_NORMAL : stored;
    }
    if (S_ISLNK(link.st_mode)) {
        // A directory junction (a link to a directory, or dangling) or a file link.
        struct stat target;
        // A dangling link fails the stat, so toFile stays false and the link shows as a directory
        // junction. RemoveDirectoryW can therefore still remove it, while DeleteFileW refuses it.
        bool toFile = ::stat(linuxPath.c_str(), &target) == 0 && !S_ISDIR(target.st_mode);
        DWORD stored = StoredAttributes(canonical, 0);
        return stored | FILE_ATTRIBUTE_REPARSE_POINT | (toFile ? 0 : FILE_ATTRIBUTE_DIRECTORY);
    }
    if (S_ISDIR(link.st_mode)) return FILE_ATTRIBUTE_DIRECTORY | StoredAttributes(canonical, 0);
    DWORD stored = StoredAttributes(canonical, FILE_ATTRIBUTE_ARCHIVE);
    return stored == 0 ? FILE_ATTRIBUTE_NORMAL : stored;
}

// Gives the path that a deletion really unlinks: the target for an unmarked link, the path itself
// for anything else. When realpath fails, as for a dangling link, the link's own path is used.
std::string DeletedByName(const std::string& linuxPath) {
    if (M().unmarkedLinks.count(Canonical(linuxPath)) == 0) return linuxPath;
    char real[PATH_MAX];
    return ::realpath(linuxPath.c_str(), real) != nullptr ? std::string(real) : linuxPath;
}

// Rekeys the records of an entry and of all below it after a rename. From "/s/c/old" to
// "/s/c/new", the key "/s/c/old/a" becomes "/s/c/new" plus "/a". Moved entries are set aside and
// put back after the walk, so the loop does not meet keys it has just written. Records already at
// the destination are not cleared here, which is why MoveFileExW forgets a replaced file's records
// first.
void MoveRecords(const std::string& from, const std::string& to) {
    Machine& m = M();
    std::map<std::string, DWORD> moved;
    for (auto it = m.attributes.begin(); it != m.attributes.end();) {
        if (StartsWithPath(it->first, from)) {
            moved[to + it->first.substr(from.size())] = it->second;
            it = m.attributes.erase(it);
        } else {
            ++it;
        }
    }
    for (auto& entry : moved) m.attributes[entry.first] = entry.second;
    std::map<std::string, std::string> movedSecurity;
    for (auto it = m.security.begin(); it != m.security.end();) {
        if (StartsWithPath(it->first, from)) {
            movedSecurity[to + it->first.substr(from.size())] = it->second;
            it = m.security.erase(it);
        } else {
            ++it;
        }
    }
    for (auto& entry : movedSecurity) m.security[entry.first] = entry.second;
    // Open files and holds must take the new path too, since the share checks compare paths:
    // otherwise a file renamed while open would no longer be found as open under its new name.
    auto follow = [&](OpenFile& open) {
        if (StartsWithPath(open.path, from)) open.path = to + open.path.substr(from.size());
    };
    for (auto& entry : m.objects) {
        if (auto* file = std::get_if<FileObject>(&entry.second)) follow(file->open);
    }
    for (auto& hold : m.holds) follow(hold.second);
}

// Drops attributes and security text for the path and all below it, so that something created
// later under the same name does not inherit them.
void ForgetAttributes(const std::string& canonical) {
    Machine& m = M();
    for (auto it = m.attributes.begin(); it != m.attributes.end();) {
        it = StartsWithPath(it->first, canonical) ? m.attributes.erase(it) : std::next(it);
    }
    for (auto it = m.security.begin(); it != m.security.end();) {
        it = StartsWithPath(it->first, canonical) ? m.security.erase(it) : std::next(it);
    }
}

}  // namespace emulated::detail

namespace plat {

using namespace emulated::detail;

HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode, void* securityAttributes,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile) {
    (void)securityAttributes;
    (void)templateFile;
    // The fault gate comes before the lock and the argument checks, so a call is counted and
    // logged even when its arguments are then refused. It may also end the run by throwing Killed,
    // before anything has changed.
    if (InjectedFailure("CreateFileW")) return INVALID_HANDLE_VALUE;
    Guard guard(StateLock());
    Machine& m = M();

    // The console name is handled before Resolve because it is not a path on a drive.
    if (fileName != nullptr && EqualNoCase(fileName, u"CONOUT$")) {
        if (!m.consoleAttached || !m.conoutOpens) return Fail(ERROR_INVALID_HANDLE, INVALID_HANDLE_VALUE);
        return AddObject(ConsoleObject{});
    }

    Resolved r = Resolve(fileName);
    if (r.error) return Fail(r.error, INVALID_HANDLE_VALUE);
    if (!r.parentIsDir) return Fail(ERROR_PATH_NOT_FOUND, INVALID_HANDLE_VALUE);
    // Real Windows opens the device for a reserved name; the emulation has no
    // devices and refuses instead, so such a name can never become a file.
    if (r.lastIsDevice || r.isRoot()) return Fail(ERROR_ACCESS_DENIED, INVALID_HANDLE_VALUE);
    // The test relies on the five dispositions being consecutive, from CREATE_NEW (1) to
    // TRUNCATE_EXISTING (5).
    if (creationDisposition < CREATE_NEW || creationDisposition > TRUNCATE_EXISTING)
        return Fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);

    DWORD access = NormaliseAccess(desiredAccess);
    bool truncate = creationDisposition == CREATE_ALWAYS || creationDisposition == TRUNCATE_EXISTING;
    // Only these three bits are taken from the caller; the rest of the argument is ignored. They
    // also decide the overwrite check below: CREATE_ALWAYS on a hidden file with requested 0
    // leaves the hidden bit in attributes & ~requested and is refused.
    DWORD requested = flagsAndAttributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
    std::string canonical = Canonical(r.linux);
    bool existed = r.exists;
    if (existed) {
        if (IsDirectoryEntry(r.linux)) return Fail(ERROR_ACCESS_DENIED, INVALID_HANDLE_VALUE);
        if (creationDisposition == CREATE_NEW) return Fail(ERROR_FILE_EXISTS, INVALID_HANDLE_VALUE);
        DWORD attributes = AttributesOf(r.linux);
        if ((attributes & FILE_ATTRIBUTE_READONLY) && (truncate || (access & GENERIC_WRITE)))
            return Fail(ERROR_ACCESS_DENIED, INVALID_HANDLE_VALUE);
        // Overwriting a hidden or system file requires asking for the same attributes.
        if (creationDisposition == CREATE_ALWAYS &&
            (attributes & ~requested & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)))
            return Fail(ERROR_ACCESS_DENIED, INVALID_HANDLE_VALUE);
        // Truncating changes the contents, so it counts as writing against the share modes of
        // other opens even if the caller asked only to read.
        if (ShareConflict(canonical, access | (truncate ? GENERIC_WRITE : 0), shareMode))
            return Fail(ERROR_SHARING_VIOLATION, INVALID_HANDLE_VALUE);
    } else if (creationDisposition == OPEN_EXISTING || creationDisposition == TRUNCATE_EXISTING) {
        return Fail(ERROR_FILE_NOT_FOUND, INVALID_HANDLE_VALUE);
    }

    int flags = O_CLOEXEC | ((access & GENERIC_WRITE) ? O_RDWR : O_RDONLY);
    if (!existed) flags |= O_CREAT | O_EXCL;
    if (truncate) flags |= O_TRUNC;
    // Looks at desiredAccess and not at access, because NormaliseAccess has already added
    // GENERIC_WRITE for appending. A caller with full write access as well may write anywhere, so
    // O_APPEND is set only for append alone.
    if ((desiredAccess & FILE_APPEND_DATA) && !(desiredAccess & (GENERIC_WRITE | GENERIC_ALL))) flags |= O_APPEND;
    // POSIX leaves O_TRUNC with O_RDONLY undefined, so the descriptor is opened for writing too.
    // The access kept in OpenFile stays as asked, and WriteFile still refuses such a handle.
    if ((flags & O_TRUNC) && !(flags & O_RDWR)) flags = (flags & ~O_RDONLY) | O_RDWR;
    // Dispositions that need an existing file have already answered for a missing one, so "not
    // found" at this point is reported as a missing path.
    int fd = ::open(r.linux.c_str(), flags, 0644);
    if (fd < 0)
        return Fail(ErrorFromErrno(errno) == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(errno),
                    INVALID_HANDLE_VALUE);
    canonical = Canonical(r.linux);
    // A new or overwritten file gets fresh attributes. OPEN_ALWAYS and TRUNCATE_EXISTING on an
    // existing file keep the recorded ones.
    if (!existed || creationDisposition == CREATE_ALWAYS) m.attributes[canonical] = requested | FILE_ATTRIBUTE_ARCHIVE;

    HANDLE handle = AddObject(FileObject{fd, OpenFile{canonical, access, shareMode}, VolumeOf(r.linux)});
    // Fail also serves for success here: it sets the last error and hands back the valid handle.
    // ERROR_ALREADY_EXISTS tells the caller that the file was there before, as on Windows, so the
    // handle and not the last error shows whether the call worked.
    return Fail(existed && (creationDisposition == CREATE_ALWAYS || creationDisposition == OPEN_ALWAYS)
                    ? ERROR_ALREADY_EXISTS
                    : ERROR_SUCCESS,
                handle);
}

BOOL WriteFile(HANDLE file, const void* buffer, DWORD bytesToWrite, DWORD* bytesWritten, void* overlapped) {
    (void)overlapped;
    if (InjectedFailure("WriteFile")) return FALSE;
    Guard guard(StateLock());
    Machine& m = M();
    if (bytesWritten) *bytesWritten = 0;
    FileObject* object = FindObject<FileObject>(file);
    if (object == nullptr) return Fail(ERROR_INVALID_HANDLE, FALSE);
    // Recorded before the access and quota checks, so the list holds the size asked for, even for
    // writes that are refused or cut short.
    m.writeSizes.push_back(bytesToWrite);
    if (!(object->open.access & GENERIC_WRITE)) return Fail(ERROR_ACCESS_DENIED, FALSE);
    if (bytesToWrite > 0 && buffer == nullptr) return Fail(ERROR_INVALID_PARAMETER, FALSE);
    // A full disk: Windows writes nothing of a piece that does not fit.
    if (object->volume.size() == 1) {
        auto quota = m.quota.find(char16_t(object->volume[0]));
        // With a quota of 100 and 90 bytes written, a write of 20 makes 110 and does not fit. It
        // fails whole with ERROR_DISK_FULL or, with shortWritesWhenFull, writes the 10 that fit.
        // The std::min below keeps room at 0, not wrapped round, when the quota is already
        // exceeded.
        if (quota != m.quota.end() && m.writtenPerVolume[object->volume] + bytesToWrite > quota->second) {
            if (!m.shortWritesWhenFull) return Fail(ERROR_DISK_FULL, FALSE);
            // As Wine on a small tmpfs drive: what fits is written, the call
            // succeeds with a short count, and the last error says nothing.
            const std::uint64_t room = quota->second - std::min(quota->second, m.writtenPerVolume[object->volume]);
            bytesToWrite = static_cast<DWORD>(std::min<std::uint64_t>(room, bytesToWrite));
            emulated::detail::SetLastError(ERROR_SUCCESS);
        }
    }
    const char* bytes = static_cast<const char*>(buffer);
    std::size_t done = 0;
    // Linux may take fewer bytes than offered, so the loop goes on until all are written. An
    // interrupted write is tried again; another error reports the bytes done so far and fails.
    while (done < bytesToWrite) {
        ssize_t n = ::write(object->fd, bytes + done, bytesToWrite - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (bytesWritten) *bytesWritten = static_cast<DWORD>(done);
            return Fail(ErrorFromErrno(errno), FALSE);
        }
        done += static_cast<std::size_t>(n);
    }
    // Counts bytes written, not bytes held: deleting or truncating a file in the calls here gives
    // nothing back to the quota.
    m.writtenPerVolume[object->volume] += bytesToWrite;
    if (bytesWritten) *bytesWritten = bytesToWrite;
    return TRUE;
}

BOOL CloseHandle(HANDLE handle) {
    // Calls Enter directly because an injected failure must still release the handle: the object
    // is removed and only the result says FALSE. InjectedFailure would not tell that case from a
    // dead process, where nothing is touched. For this name Enter never throws, so destructors may
    // call it.
    Gate gate = Enter("CloseHandle");
    if (gate.dead) return Fail(gate.error, FALSE);
    Guard guard(StateLock());
    Object* object = FindAnyObject(handle);
    // Searches, registry keys and decompressors have their own closing calls.
    if (object == nullptr || std::holds_alternative<SearchObject>(*object) ||
        std::holds_alternative<KeyObject>(*object) || std::holds_alternative<DecompressorObject>(*object))
        return Fail(gate.fail ? gate.error : ERROR_INVALID_HANDLE, FALSE);
    RemoveObject(handle);
    return gate.fail ? Fail(gate.error, FALSE) : TRUE;
}

DWORD GetFileAttributesW(LPCWSTR fileName) {
    if (InjectedFailure("GetFileAttributesW")) return INVALID_FILE_ATTRIBUTES;
    Guard guard(StateLock());
    Resolved r = Resolve(fileName);
    if (DWORD error = MissingError(r)) return Fail(error, INVALID_FILE_ATTRIBUTES);
    return AttributesOf(r.linux);
}

BOOL SetFileAttributesW(LPCWSTR fileName, DWORD attributes) {
    if (InjectedFailure("SetFileAttributesW")) return FALSE;
    Guard guard(StateLock());
    Resolved r = Resolve(fileName);
    if (DWORD error = MissingError(r)) return Fail(error, FALSE);
    // Replaces the earlier record whole. The directory and reparse bits that AttributesOf reports
    // come from the disk, not from this value.
    M().attributes[Canonical(r.linux)] = attributes & STORED_ATTRIBUTES;
    return TRUE;
}

BOOL DeleteFileW(LPCWSTR fileName) {
    if (InjectedFailure("DeleteFileW")) return FALSE;
    Guard guard(StateLock());
    Resolved r = Resolve(fileName);
    if (DWORD error = MissingError(r)) return Fail(error, FALSE);
    DWORD attributes = AttributesOf(r.linux);
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return Fail(ERROR_ACCESS_DENIED, FALSE);
    if (attributes & FILE_ATTRIBUTE_READONLY) return Fail(ERROR_ACCESS_DENIED, FALSE);
    std::string canonical = Canonical(r.linux);
    if (OpenWithoutDeleteSharing(canonical, false)) return Fail(ERROR_SHARING_VIOLATION, FALSE);
    const std::string deleted = DeletedByName(r.linux);
    // Handles that share deletion stay usable, since Linux keeps an unlinked file until its last
    // descriptor is closed.
    if (::unlink(deleted.c_str()) != 0) return Fail(ErrorFromErrno(errno), FALSE);
    ForgetAttributes(Canonical(deleted));
    return TRUE;
}

BOOL RemoveDirectoryW(LPCWSTR path) {
    if (InjectedFailure("RemoveDirectoryW")) return FALSE;
    Guard guard(StateLock());
    Resolved r = Resolve(path);
    if (DWORD error = MissingError(r)) return Fail(error, FALSE);
    if (r.isRoot()) return Fail(ERROR_ACCESS_DENIED, FALSE);
    DWORD attributes = AttributesOf(r.linux);
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return Fail(ERROR_DIRECTORY, FALSE);
    if (attributes & FILE_ATTRIBUTE_READONLY) return Fail(ERROR_ACCESS_DENIED, FALSE);
    std::string canonical = Canonical(r.linux);
    if (IsLink(r.linux)) {
        // A junction goes by itself; what it points to stays untouched.
        if (::unlink(r.linux.c_str()) != 0) return Fail(ErrorFromErrno(errno), FALSE);
        ForgetAttributes(canonical);
        return TRUE;
    }
    if (!DirectoryIsEmpty(r.linux)) return Fail(ERROR_DIR_NOT_EMPTY, FALSE);
    if (OpenWithoutDeleteSharing(canonical, false)) return Fail(ERROR_SHARING_VIOLATION, FALSE);
    if (::rmdir(r.linux.c_str()) != 0) return Fail(ErrorFromErrno(errno), FALSE);
    ForgetAttributes(canonical);
    return TRUE;
}

BOOL MoveFileExW(LPCWSTR existing, LPCWSTR newName, DWORD flags) {
    if (InjectedFailure("MoveFileExW")) return FALSE;
    Guard guard(StateLock());
    Machine& m = M();
    if (flags & MOVEFILE_DELAY_UNTIL_REBOOT) {
        // Only deletion at restart is emulated: Windows records it without
        // looking at the file, and so does the emulation.
        if (newName != nullptr || existing == nullptr) return Fail(ERROR_INVALID_PARAMETER, FALSE);
        m.restartDeletions.push_back(existing);
        return TRUE;
    }
    if (existing == nullptr || newName == nullptr) return Fail(ERROR_INVALID_PARAMETER, FALSE);
    Resolved from = Resolve(existing);
    if (DWORD error = MissingError(from)) return Fail(error, FALSE);
    if (from.isRoot()) return Fail(ERROR_ACCESS_DENIED, FALSE);
    Resolved to = Resolve(newName);
    if (to.error) return Fail(to.error, FALSE);
    if (!to.parentIsDir) return Fail(ERROR_PATH_NOT_FOUND, FALSE);
    if (to.lastIsDevice || to.isRoot()) return Fail(ERROR_ACCESS_DENIED, FALSE);

    std::string fromCanonical = Canonical(from.linux);
    std::string toCanonical = Canonical(to.linux);
    // True when both names reach one entry. Such a move replaces nothing, so it needs no
    // MOVEFILE_REPLACE_EXISTING and the target checks are skipped.
    bool sameEntry = to.exists && fromCanonical == toCanonical;
    DWORD attributes = AttributesOf(from.linux);
    bool isDirectory = (attributes & FILE_ATTRIBUTE_DIRECTORY) && !IsLink(from.linux);
    // The volume is taken from a made-up child of the target's parent, so the target itself need
    // not exist.
    bool crossVolume = VolumeOf(from.linux) != VolumeOf(to.parent + "/x");

    if (to.exists && !sameEntry) {
        if (!(flags & MOVEFILE_REPLACE_EXISTING)) return Fail(ERROR_ALREADY_EXISTS, FALSE);
        DWORD target = AttributesOf(to.linux);
        if (isDirectory || (target & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)))
            return Fail(ERROR_ACCESS_DENIED, FALSE);
        if (OpenWithoutDeleteSharing(toCanonical, false)) return Fail(ERROR_ACCESS_DENIED, FALSE);
    }
    // Renaming needs delete access to the source: a file held without delete
    // sharing refuses; a directory refuses while anything below it is held so.
    if (isDirectory) {
        if (OpenWithoutDeleteSharing(fromCanonical, true)) return Fail(ERROR_ACCESS_DENIED, FALSE);
    } else if (OpenWithoutDeleteSharing(fromCanonical, false)) {
        return Fail(ERROR_SHARING_VIOLATION, FALSE);
    }
    // A directory cannot move into itself. A path also counts as its own prefix, so without the
    // sameEntry test a directory could not be renamed onto its own entry.
    if (isDirectory && StartsWithPath(toCanonical, fromCanonical) && !sameEntry)
        return Fail(ERROR_SHARING_VIOLATION, FALSE);

    // For the same entry the last component is taken as the caller spelled it, so a rename that
    // changes only the spelling reaches the disk.
    std::string destination = to.exists && sameEntry ? to.parent + "/" + ToFs(to.components.back()) : to.linux;
    if (crossVolume) {
        if (!(flags & MOVEFILE_COPY_ALLOWED) || isDirectory || IsLink(from.linux))
            return Fail(ERROR_NOT_SAME_DEVICE, FALSE);
        if (to.exists) ::unlink(to.linux.c_str());
        if (!CopyFileContents(from.linux, destination)) return Fail(ErrorFromErrno(errno), FALSE);
        ::unlink(from.linux.c_str());
    } else if (::rename(from.linux.c_str(), destination.c_str()) != 0) {
        return Fail(ErrorFromErrno(errno), FALSE);
    }
    std::string destinationCanonical = Canonical(destination);
    // Must come before MoveRecords: afterwards it would erase the records just moved in. Left out,
    // a source without a record would take on the replaced file's attributes.
    if (to.exists && !sameEntry) ForgetAttributes(destinationCanonical);
    MoveRecords(fromCanonical, destinationCanonical);
    return TRUE;
}

DWORD GetTempPathW(DWORD bufferLength, LPWSTR buffer) {
    if (InjectedFailure("GetTempPathW")) return DWORD(0);
    Guard guard(StateLock());
    const std::u16string& path = M().answers.tempPath;
    if (path.empty()) return Fail(ERROR_PATH_NOT_FOUND, DWORD(0));
    // The two results differ by the terminator: a path of 8 characters returns 9 when the buffer
    // is missing or too small, and 8 once copied.
    if (buffer == nullptr || bufferLength < path.size() + 1) return static_cast<DWORD>(path.size() + 1);
    std::copy(path.begin(), path.end(), buffer);
    buffer[path.size()] = 0;
    return static_cast<DWORD>(path.size());
}

// Windows keeps a handle to the current directory open, sharing read and
// write but not delete: like any such open, it keeps that directory and every
// directory above it from being renamed or removed.
BOOL SetCurrentDirectoryW(LPCWSTR path) {
    if (InjectedFailure("SetCurrentDirectoryW")) return FALSE;
    Guard guard(StateLock());
    Resolved r = Resolve(path);
    if (r.error) return Fail(r.error, FALSE);
    if (r.relative || !r.exists) return Fail(ERROR_FILE_NOT_FOUND, FALSE);
    Machine& m = M();
    // The old hold goes only after the new path has passed its checks, so a failed call leaves the
    // current directory and its hold as they were.
    m.holds.erase(m.currentDirectoryHold);
    m.currentDirectoryHold = m.nextHold++;
    m.holds[m.currentDirectoryHold] = OpenFile{Canonical(r.linux), 0, FILE_SHARE_READ | FILE_SHARE_WRITE};
    m.currentDirectory = path;
    return TRUE;
}

// A security descriptor given is the emulation's, its text: it is recorded
// for every directory the call makes (Wine keeps none; Windows applies it).
int SHCreateDirectoryExW(HWND window, LPCWSTR path, void* securityAttributes) {
    (void)window;
    const auto* attributes = static_cast<const SECURITY_ATTRIBUTES*>(securityAttributes);
    const char* descriptor =
        attributes != nullptr ? static_cast<const char*>(attributes->lpSecurityDescriptor) : nullptr;
    // This function returns its error code instead of setting the last error, so it asks Enter
    // directly; InjectedFailure would set the last error as well.
    Gate gate = Enter("SHCreateDirectoryExW");
    if (gate.fail) return static_cast<int>(gate.error);
    Guard guard(StateLock());
    Resolved r = Resolve(path);
    if (r.relative) return static_cast<int>(ERROR_BAD_PATHNAME);
    if (path != nullptr && std::char_traits<char16_t>::length(path) >= kMaxDirectoryPath)
        return static_cast<int>(ERROR_FILENAME_EXCED_RANGE);
    if (r.error) return static_cast<int>(r.error);
    if (r.exists) return static_cast<int>(ERROR_ALREADY_EXISTS);  // a directory, or a file in the way

    std::u16string windowsPath = std::u16string(1, r.drive) + u":";
    // Builds the path one component at a time and creates what is missing. For C:\a\b\c with only
    // C:\a present, it makes C:\a\b and then C:\a\b\c. Directories made before a failure stay.
    for (const std::u16string& component : r.components) {
        windowsPath += u"\\" + component;
        Resolved step = Resolve(windowsPath.c_str());
        if (step.exists) {
            if (!IsDirectoryEntry(step.linux)) return static_cast<int>(ERROR_PATH_NOT_FOUND);
            continue;
        }
        // See CreateFileW: the emulation refuses reserved device names.
        if (qv::IsDeviceName(component)) return static_cast<int>(ERROR_ACCESS_DENIED);
        if (::mkdir(step.linux.c_str(), 0755) != 0) {
            DWORD code = ErrorFromErrno(errno);
            return static_cast<int>(code == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : code);
        }
        // Reached only after a successful mkdir, so directories that already existed keep their
        // own security record.
        if (descriptor != nullptr) M().security[Canonical(step.linux)] = descriptor;
    }
    return static_cast<int>(ERROR_SUCCESS);
}

// ---- A file deleted through a handle to it -----------------------------------

DWORD GetFinalPathNameByHandleW(HANDLE file, LPWSTR path, DWORD length, DWORD flags) {
    if (InjectedFailure("GetFinalPathNameByHandleW")) return DWORD(0);
    Guard guard(StateLock());
    FileObject* object = FindObject<FileObject>(file);
    if (object == nullptr) return Fail(ERROR_INVALID_HANDLE, DWORD(0));
    if (flags != (FILE_NAME_NORMALIZED | VOLUME_NAME_DOS)) return Fail(ERROR_INVALID_PARAMETER, DWORD(0));
    // The file the descriptor reaches, links followed, as a drive path of the sandbox.
    char reached[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(object->fd);
    const ssize_t n = ::readlink(link.c_str(), reached, sizeof reached - 1);
    char sandbox[PATH_MAX];
    // The link under /proc shows a path with links resolved, so the sandbox path must be resolved
    // too before the two can be compared. readlink adds no terminator, hence the string is built
    // from n.
    if (n <= 0 || ::realpath(M().sandbox.c_str(), sandbox) == nullptr) return Fail(ERROR_PATH_NOT_FOUND, DWORD(0));
    const std::string real(reached, static_cast<std::size_t>(n));
    const std::string root = std::string(sandbox) + "/";
    // Outside every drive (Wine would name it on Z:, which the emulation has not).
    if (real.compare(0, root.size(), root) != 0 || real.size() < root.size() + 1 ||
        (real.size() > root.size() + 1 && real[root.size() + 1] != '/'))
        return Fail(ERROR_PATH_NOT_FOUND, DWORD(0));
    // With the sandbox at /tmp/s, the file /tmp/s/c/dir/a.txt gives \\?\c:\dir\a.txt: the
    // character after the root is the drive, and root.size() + 2 skips "c/". The result has 16
    // characters, so a buffer of 16 is too small and 17 is returned.
    std::u16string text = u"\\\\?\\";
    text += char16_t(real[root.size()]);
    text += u":\\";
    if (real.size() > root.size() + 2) {
        for (char16_t c : FromFs(real.substr(root.size() + 2))) text += c == u'/' ? u'\\' : c;
    }
    if (path == nullptr || length <= text.size()) return static_cast<DWORD>(text.size() + 1);
    std::copy(text.begin(), text.end(), path);
    path[text.size()] = u'\0';
    return static_cast<DWORD>(text.size());
}

BOOL SetFileInformationByHandle(HANDLE file, FILE_INFO_BY_HANDLE_CLASS infoClass, void* info, DWORD size) {
    if (InjectedFailure("SetFileInformationByHandle")) return FALSE;
    Guard guard(StateLock());
    FileObject* object = FindObject<FileObject>(file);
    if (object == nullptr) return Fail(ERROR_INVALID_HANDLE, FALSE);
    // Only the disposition is emulated: the one class the program sets.
    if (infoClass != FileDispositionInfo || info == nullptr || size < sizeof(FILE_DISPOSITION_INFO))
        return Fail(ERROR_INVALID_PARAMETER, FALSE);
    if (!(object->open.access & DELETE_ACCESS)) return Fail(ERROR_ACCESS_DENIED, FALSE);
    const bool deleteIt = static_cast<const FILE_DISPOSITION_INFO*>(info)->DeleteFile != 0;
    // A read-only file cannot be deleted (STATUS_CANNOT_DELETE, told as access denied).
    if (deleteIt && (AttributesOf(object->open.path) & FILE_ATTRIBUTE_READONLY))
        return Fail(ERROR_ACCESS_DENIED, FALSE);
    // Only marks the handle; nothing is unlinked in this call, and a later call with DeleteFile 0
    // takes the mark back.
    object->deletePending = deleteIt;
    return TRUE;
}

}  // namespace plat
