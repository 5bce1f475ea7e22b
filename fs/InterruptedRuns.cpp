/*
 * Finds what earlier runs left behind, recognising it by name, and either puts it back or deletes
 * it. Beside the bundle, a name counts when it is the bundle name, a known marker and a unique
 * suffix; in the temporary directory, uninstaller copies are matched by prefix, suffix and
 * extension. RestoreOldBundle moves the newest old bundle back when the bundle's place is empty.
 * DeleteOldBundle renames before it deletes, so a half-deleted tree no longer has the name that
 * RestoreOldBundle looks for.
 */
#include "fs/InterruptedRuns.h"

#include <cstdint>
#include <string>

#include "fs/FindHandle.h"
#include "fs/Names.h"
#include "fs/Paths.h"
#include "fs/TreeOps.h"
#include "log/RunLog.h"
#include "platform/Platform.h"

namespace qv {

namespace {

bool IsRealDirectory(const plat::WIN32_FIND_DATAW& data) {
    return (data.dwFileAttributes & plat::FILE_ATTRIBUTE_DIRECTORY) && !IsLinkAttributes(data.dwFileAttributes);
}

// True only when the look fails with a "not found" error. Any other failure, such as access
// denied, counts as something there, so RestoreOldBundle leaves the place alone.
bool NothingAt(const std::u16string& path) {
    if (plat::GetFileAttributesW(path.c_str()) != plat::INVALID_FILE_ATTRIBUTES) return false;
    return IsNotFoundError(plat::GetLastError());
}

std::uint64_t WriteTime(const plat::WIN32_FIND_DATAW& data) {
    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    // Joined this way, two times compare as plain numbers.
    return (static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
}

// "Uninstall Quorvel " + "<process id>-<tick count>" + ".exe", as UniqueSuffix makes it.
bool IsUninstallerCopyName(const std::u16string& name) {
    const std::u16string prefix = kTempUninstallerPrefix;
    const std::u16string extension = kTempUninstallerExtension;
    // At least one unit must remain for the suffix; this also keeps the size subtractions below
    // from wrapping.
    if (name.size() <= prefix.size() + extension.size()) return false;
    if (!StartsWithAsciiNoCase(name, prefix)) return false;
    if (!EqualsAsciiNoCase(name.substr(name.size() - extension.size()), extension)) return false;
    return IsUniqueSuffix(name.substr(prefix.size(), name.size() - prefix.size() - extension.size()));
}

// What follows `marker` in `name`, when `name` is the bundle name and that
// marker (ASCII letters in either case); `found` false otherwise.
std::u16string AfterMarker(const std::u16string& name, const char16_t* marker, bool& found) {
    const std::u16string stem = std::u16string(kBundleName) + marker;
    // Reported apart from the returned text, because a name that ends right at the marker also
    // gives an empty rest.
    found = StartsWithAsciiNoCase(name, stem);
    return found ? name.substr(stem.size()) : std::u16string();
}

// An old name as an install makes it: bundle name, ".old-", UniqueSuffix.
bool IsOldBundleName(const std::u16string& name) {
    bool found = false;
    const std::u16string rest = AfterMarker(name, kOldMarker, found);
    return found && IsUniqueSuffix(rest);
}

}  // namespace

bool IsLeftoverName(const std::u16string& name) {
    for (const char16_t* marker : {kStagingMarker, kOldMarker, kRemovingMarker}) {
        bool found = false;
        std::u16string rest = AfterMarker(name, marker, found);
        if (!found) continue;
        // The running uninstaller's own directory beside the bundle.
        const std::u16string tail = kUninstallerDirectoryTail;
        // This compares pointers, not text: it holds because the list above carries the address of
        // this same array.
        if (marker == kRemovingMarker && rest.size() > tail.size() &&
            EqualsAsciiNoCase(rest.substr(rest.size() - tail.size()), tail)) {
            rest.resize(rest.size() - tail.size());
        }
        return IsUniqueSuffix(rest);
    }
    return false;
}

namespace {

// The wildcard only narrows the search, and `matches` decides on the long name. A directory link
// counts too, unlike in RestoreOldBundle. A search that cannot be opened reads as no match.
bool AnyDirectoryBeside(const std::u16string& bundlePath, bool (*matches)(const std::u16string& name)) {
    plat::WIN32_FIND_DATAW data{};
    const FindHandle find(JoinPath(ParentPath(bundlePath), std::u16string(kBundleName) + u"*"), &data);
    if (!find.valid()) return false;
    do {
        if ((data.dwFileAttributes & plat::FILE_ATTRIBUTE_DIRECTORY) && matches(EntryName(data))) return true;
    } while (find.Next(&data));
    return false;
}

bool IsBundleLeftoverName(const std::u16string& name) {
    // Staging directories are left out, so only the old and removing names count.
    return IsLeftoverName(name) && !StartsWithAsciiNoCase(name, std::u16string(kBundleName) + kStagingMarker);
}

}  // namespace

bool LeftoversBeside(const std::u16string& bundlePath) { return AnyDirectoryBeside(bundlePath, IsLeftoverName); }

bool BundleLeftoversBeside(const std::u16string& bundlePath) {
    return AnyDirectoryBeside(bundlePath, IsBundleLeftoverName);
}

bool RestoreOldBundle(const std::u16string& bundlePath) {
    if (!NothingAt(bundlePath)) return false;
    const std::u16string parent = ParentPath(bundlePath);
    std::u16string newest;
    std::uint64_t newestTime = 0;
    {
        plat::WIN32_FIND_DATAW data{};
        const FindHandle find(JoinPath(parent, std::u16string(kBundleName) + kOldMarker + u"*"), &data);
        if (!find.valid()) return false;
        do {
            const std::u16string name = EntryName(data);
            // A link under an old name is nothing a rename of ours made, nor
            // is a name we never write ("….old-backup", the user's).
            if (!IsRealDirectory(data) || !IsOldBundleName(name)) continue;
            // The directory's own write time is that of the install that made it; a rename keeps it.
            if (newest.empty() || WriteTime(data) > newestTime) {
                // On equal times the entry listed first stays. The test for an empty name lets the
                // first candidate in whatever its time.
                newest = name;
                newestTime = WriteTime(data);
            }
        } while (find.Next(&data));
    }
    if (newest.empty()) return false;
    // With no flags the move fails if something has meanwhile taken the bundle's name, rather than
    // replacing it; the old bundle then keeps its old name.
    return plat::MoveFileExW(JoinPath(parent, newest).c_str(), bundlePath.c_str(), 0) != 0;
}

TreeLeft DeleteOldBundle(const std::u16string& oldPath) {
    const std::u16string parent = ParentPath(oldPath);
    // `oldPath` must be an old name of the bundle: a last component shorter than the stem would
    // make the substr below throw. The suffix is carried over, so "412-9000" after the old marker
    // follows the removing marker unchanged.
    const std::u16string name = oldPath.substr(parent.size() + 1);
    const std::u16string stem = std::u16string(kBundleName) + kOldMarker;
    const std::u16string removingPath =
        JoinPath(parent, std::u16string(kBundleName) + kRemovingMarker + name.substr(stem.size()));
    // Left whole, and so still a bundle a later run may move back or delete.
    if (!plat::MoveFileExW(oldPath.c_str(), removingPath.c_str(), 0)) return TreeLeft::Unregistered;
    // Whatever has to wait for the restart is registered under the new name, as the rename is
    // already done.
    return DeleteTreeLeaving(removingPath);
}

void DeleteOlderUninstallerCopies(const std::u16string& tempDir) {
    // An empty directory would turn the pattern into a search of the current directory.
    if (tempDir.empty()) return;
    plat::WIN32_FIND_DATAW data{};
    // Joined without a separator, so `tempDir` must end with one.
    const FindHandle find(tempDir + kTempUninstallerPrefix + u"*", &data);
    if (!find.valid()) return;
    do {
        if (data.dwFileAttributes & (plat::FILE_ATTRIBUTE_DIRECTORY | plat::FILE_ATTRIBUTE_REPARSE_POINT)) continue;
        const std::u16string name = EntryName(data);
        if (!IsUninstallerCopyName(name)) continue;
        const std::u16string path = tempDir + name;
        // DeleteFileW refuses a read-only file, so the attributes are cleared first.
        plat::SetFileAttributesW(path.c_str(), plat::FILE_ATTRIBUTE_NORMAL);
        const bool deleted = plat::DeleteFileW(path.c_str()) != 0;
        LogLine(u"swept " + path + u", a copy of the uninstaller that an earlier removal left" +
                (deleted ? u"" : u" (it goes at the next restart)"));
    } while (find.Next(&data));
}

}  // namespace qv
