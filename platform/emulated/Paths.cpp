// Windows paths of the emulation and where they live in the sandbox: Win32
// normalisation, the limits of a program without long-path awareness,
// case-insensitive matching of each component.
#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>

#include "common/DeviceNames.h"
#include "platform/emulated/EmulatedState.h"

namespace emulated::detail {

namespace {

// Maps a Windows path to a Linux path under the sandbox, where each drive is a directory named by
// its letter. Resolve first works on the text alone (current directory, length limits, "." and
// ".."), then walks the components on disk and matches each without regard to case. Its result
// also says what was found on the way, so a missing file is no error. Canonical and VolumeOf go on
// from Linux paths, and ErrorFromErrno translates failures of the system calls. The state is read
// without locking here, except in LinuxPath, which takes the lock itself.
constexpr std::size_t kMaxComponent = 255;
// In UTF-16 units. The test against it is ">=", so 32766 is the longest text that passes.
constexpr std::size_t kMaxLongPath = 32767;

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

// Separators are not listed because Resolve has already split the path at them. The colon is
// refused here, which the drive's own colon escapes because splitting starts after it.
bool IsInvalidNameChar(char16_t c, bool allowWildcards) {
    if (c >= 1 && c <= 31) return true;
    switch (c) {
        case u'<':
        case u'>':
        case u':':
        case u'"':
        case u'|':
            return true;
        case u'?':
        case u'*':
            return !allowWildcards;
        default:
            return false;
    }
}

// stat follows symbolic links, so a link to a directory counts as a directory.
bool IsDirectory(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// lstat looks at the entry itself, so a link whose target is gone still counts as existing.
bool LinkExists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// The entry of `dir` whose name equals `name` without regard to case; empty when none.
std::string MatchEntry(const std::string& dir, const std::u16string& name) {
    std::string exact = ToFs(name);
    // The exact spelling wins. With both "readme" and "README" on disk, each can be reached by its
    // own name; "Readme" gets whichever readdir returns first.
    if (LinkExists(dir + "/" + exact)) return exact;
    DIR* listing = ::opendir(dir.c_str());
    // A directory that cannot be listed looks the same to the caller as one without a match.
    if (listing == nullptr) return std::string();
    std::u16string wanted = Upper(name);
    std::string found;
    while (dirent* entry = ::readdir(listing)) {
        std::string candidate = entry->d_name;
        if (candidate == "." || candidate == "..") continue;
        if (Upper(FromFs(candidate)) == wanted) {
            found = candidate;
            break;
        }
    }
    ::closedir(listing);
    return found;
}

}  // namespace

// Errors are set only for paths that are malformed, too long or on no known drive. For the rest
// the caller must look at exists, parentIsDir and fileInPath. With lastIsPattern the last
// component may hold wildcards.
Resolved Resolve(const char16_t* path, bool lastIsPattern) {
    Resolved r;
    if (path == nullptr) {
        r.error = ERROR_PATH_NOT_FOUND;
        return r;
    }
    std::u16string text(path);
    auto fullWithDrive = [](const std::u16string& t) {
        return t.size() >= 3 && t[1] == u':' && IsSeparator(t[2]) &&
               ((t[0] >= u'A' && t[0] <= u'Z') || (t[0] >= u'a' && t[0] <= u'z'));
    };
    bool hasDrive = fullWithDrive(text);
    // A plain relative name ("x", "dir\x") is taken from the current directory,
    // as Windows takes it, once the program has set one.
    const std::u16string& currentDirectory = M().currentDirectory;
    // "C:x" is excluded: it has a drive but no root, and ends as path not found below.
    const bool plainRelative =
        !hasDrive && !text.empty() && !IsSeparator(text[0]) && !(text.size() >= 2 && text[1] == u':');
    if (plainRelative && !currentDirectory.empty()) {
        text = currentDirectory + (IsSeparator(currentDirectory.back()) ? u"" : u"\\") + text;
        // Tested again because the current directory may itself lack a drive and root.
        hasDrive = fullWithDrive(text);
        r.relative = true;
    }
    if (!hasDrive) {
        // No UNC share exists in the emulation, nor a current directory before one is set.
        r.relative = !(text.size() >= 2 && IsSeparator(text[0]) && IsSeparator(text[1]));
        r.error = ERROR_PATH_NOT_FOUND;
        return r;
    }
    // The larger limit goes first, or the smaller would hide it: 300 units give
    // ERROR_PATH_NOT_FOUND, 40000 give ERROR_FILENAME_EXCED_RANGE. Both count the text before
    // normalisation, with the current directory included.
    if (text.size() >= kMaxLongPath) {
        r.error = ERROR_FILENAME_EXCED_RANGE;
        return r;
    }
    // The program does not declare long-path awareness: MAX_PATH applies.
    if (text.size() >= MAX_PATH) {
        r.error = ERROR_PATH_NOT_FOUND;
        return r;
    }
    r.drive = UpperUnit(text[0]);

    // Split and normalise: "." and empty components vanish, ".." climbs,
    // trailing dots and spaces of a component are dropped (as Win32 does).
    std::vector<std::u16string> raw;
    // Index 3 is just after "C:\". The loop runs one step past the end to push the last component:
    // "C:\a\b" gives "a" and "b", and "C:\" gives one empty component that is dropped later.
    std::size_t start = 3;
    for (std::size_t i = 3; i <= text.size(); ++i) {
        if (i == text.size() || IsSeparator(text[i])) {
            raw.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    for (std::size_t k = 0; k < raw.size(); ++k) {
        std::u16string component = raw[k];
        // Only the very last piece can be a pattern. In "C:\d\*.txt\" that is the empty piece
        // after the final separator, so the "*" is an invalid character.
        bool pattern = lastIsPattern && k + 1 == raw.size();
        // Checked before ".." is applied, so "C:\a?\..\b" fails although the bad component would
        // have been climbed out of.
        for (char16_t c : component) {
            if (IsInvalidNameChar(c, pattern)) {
                r.error = ERROR_INVALID_NAME;
                return r;
            }
        }
        if (component == u".") continue;
        if (component == u"..") {
            // At the root there is nothing to climb, and ".." is ignored.
            if (!r.components.empty()) r.components.pop_back();
            continue;
        }
        if (!pattern) {
            while (!component.empty() && (component.back() == u'.' || component.back() == u' ')) component.pop_back();
        }
        if (component.empty()) continue;
        // Measured after trimming. A component of 256 units directly under the root makes a path
        // of 259, which passes MAX_PATH and is stopped here.
        if (component.size() > kMaxComponent) {
            r.error = ERROR_FILENAME_EXCED_RANGE;
            return r;
        }
        r.components.push_back(component);
    }

    Machine& m = M();
    std::string current = m.sandbox + "/" + char(r.drive);
    if (m.drives.count(r.drive) == 0 || !IsDirectory(current)) {
        r.error = ERROR_PATH_NOT_FOUND;
        return r;
    }
    r.parentIsDir = true;
    for (std::size_t k = 0; k < r.components.size(); ++k) {
        bool last = k + 1 == r.components.size();
        if (last) r.parent = current;
        // Once a parent is missing or is no directory, nothing below it is looked up.
        std::string name = r.parentIsDir ? MatchEntry(current, r.components[k]) : std::string();
        if (name.empty()) {
            if (last) {
                r.exists = false;
            } else {
                r.parentIsDir = false;
            }
            // What is not on disk keeps the spelling given, so the result names the place where it
            // would be created: with only "Data" on the drive, "C:\data\New.txt" becomes
            // ".../C/Data/New.txt".
            current += "/" + ToFs(r.components[k]);
            continue;
        }
        current += "/" + name;
        if (last) {
            r.exists = true;
        } else if (!IsDirectory(current)) {
            // Records which component exists but is no directory, so callers can tell this from a
            // folder that is simply missing.
            if (r.parentIsDir) r.fileInPath = static_cast<int>(k);
            r.parentIsDir = false;
        }
    }
    if (r.components.empty()) {
        // A drive root has no parent inside the drive and serves as its own.
        r.parent = current;
        r.exists = true;
    } else {
        r.lastIsDevice = qv::IsDeviceName(r.components.back());
    }
    r.linux = current;
    return r;
}

// Resolves links in the parent only: the last component may be a link itself, or not exist yet.
// When the parent cannot be resolved, the path comes back as given.
std::string Canonical(const std::string& linuxPath) {
    std::size_t slash = linuxPath.rfind('/');
    if (slash == std::string::npos || slash == 0) return linuxPath;
    std::string parent = linuxPath.substr(0, slash);
    char real[PATH_MAX];
    if (::realpath(parent.c_str(), real) == nullptr) return linuxPath;
    return std::string(real) + linuxPath.substr(slash);
}

std::u16string WindowsPathOf(const std::string& linuxPath) {
    char real[PATH_MAX];
    std::string sandbox = M().sandbox;
    if (::realpath(sandbox.c_str(), real) != nullptr) sandbox = real;
    // "<sandbox>/C" or "<sandbox>/C/...": the drive letter, then its components.
    if (linuxPath.size() < sandbox.size() + 2 || linuxPath.compare(0, sandbox.size() + 1, sandbox + "/") != 0)
        return {};
    const std::string rest = linuxPath.substr(sandbox.size() + 1);
    if (rest.size() > 1 && rest[1] != '/') return {};
    std::u16string path = std::u16string(1, char16_t(rest[0])) + u":\\";
    if (rest.size() > 2) {
        std::u16string tail = FromFs(rest.substr(2));
        for (char16_t& c : tail) {
            if (c == u'/') c = u'\\';
        }
        path += tail;
    }
    return path;
}

std::string VolumeOf(const std::string& linuxPath) {
    std::string canonical = Canonical(linuxPath);
    char real[PATH_MAX];
    std::string sandbox = M().sandbox;
    // The sandbox is resolved as well, since a sandbox reached through a link would otherwise
    // never be a prefix of the canonical path.
    if (::realpath(sandbox.c_str(), real) != nullptr) sandbox = real;
    // The slash in the comparison keeps "/tmp/s2/C" from passing as part of "/tmp/s". For
    // "/tmp/s/C/a" the result is "C"; outside the sandbox it is empty.
    if (canonical.compare(0, sandbox.size() + 1, sandbox + "/") != 0) return std::string();
    std::size_t end = canonical.find('/', sandbox.size() + 1);
    return canonical.substr(sandbox.size() + 1,
                            end == std::string::npos ? std::string::npos : end - sandbox.size() - 1);
}

// ENOENT covers a missing parent as well as a missing file, so a caller that needs
// ERROR_PATH_NOT_FOUND has to tell them apart itself. Values not listed become
// ERROR_INVALID_PARAMETER.
DWORD ErrorFromErrno(int err) {
    switch (err) {
        case ENOENT:
            return ERROR_FILE_NOT_FOUND;
        case ENOTDIR:
            return ERROR_PATH_NOT_FOUND;
        case EACCES:
        case EPERM:
        case EISDIR:
            return ERROR_ACCESS_DENIED;
        case EEXIST:
            return ERROR_ALREADY_EXISTS;
        case ENOTEMPTY:
            return ERROR_DIR_NOT_EMPTY;
        case ENOSPC:
        case EDQUOT:
            return ERROR_DISK_FULL;
        case EROFS:
            return ERROR_WRITE_PROTECT;
        case EXDEV:
            return ERROR_NOT_SAME_DEVICE;
        case ENAMETOOLONG:
            return ERROR_FILENAME_EXCED_RANGE;
        case ENOMEM:
            return ERROR_NOT_ENOUGH_MEMORY;
        case EBUSY:
        case ETXTBSY:
            return ERROR_SHARING_VIOLATION;
        case EIO:
            return ERROR_FILE_CORRUPT;
        default:
            return ERROR_INVALID_PARAMETER;
    }
}

}  // namespace emulated::detail

namespace emulated {

// Also gives a path for something that does not exist; empty means that the Windows path itself
// was refused.
std::string LinuxPath(const std::u16string& windowsPath) {
    detail::Guard guard(detail::StateLock());
    detail::Resolved r = detail::Resolve(windowsPath.c_str());
    return r.error ? std::string() : r.linux;
}

}  // namespace emulated
