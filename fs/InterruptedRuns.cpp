#include "fs/InterruptedRuns.h"

#include <cstdint>
#include <string>

#include "fs/FindHandle.h"
#include "fs/Names.h"
#include "fs/Paths.h"
#include "fs/TreeOps.h"
#include "platform/Platform.h"

namespace qv {

namespace {

bool IsRealDirectory(const plat::WIN32_FIND_DATAW& data) {
    return (data.dwFileAttributes & plat::FILE_ATTRIBUTE_DIRECTORY) && !IsLinkAttributes(data.dwFileAttributes);
}

bool NothingAt(const std::u16string& path) {
    if (plat::GetFileAttributesW(path.c_str()) != plat::INVALID_FILE_ATTRIBUTES) return false;
    return IsNotFoundError(plat::GetLastError());
}

std::uint64_t WriteTime(const plat::WIN32_FIND_DATAW& data) {
    return (static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
}

}  // namespace

bool IsLeftoverName(const std::u16string& name) {
    for (const char16_t* marker : {kStagingMarker, kOldMarker, kRemovingMarker}) {
        const std::u16string stem = std::u16string(kBundleName) + marker;
        if (name.size() > stem.size() && StartsWithAsciiNoCase(name, stem)) return true;
    }
    return false;
}

namespace {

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
    const std::u16string stem = std::u16string(kBundleName) + kOldMarker;
    std::u16string newest;
    std::uint64_t newestTime = 0;
    {
        plat::WIN32_FIND_DATAW data{};
        const FindHandle find(JoinPath(parent, stem + u"*"), &data);
        if (!find.valid()) return false;
        do {
            const std::u16string name = EntryName(data);
            // A link under an old name is nothing a rename of ours made.
            if (!IsRealDirectory(data) || name.size() <= stem.size() || !StartsWithAsciiNoCase(name, stem)) continue;
            // The directory's own write time is that of the install that made it; a rename keeps it.
            if (newest.empty() || WriteTime(data) > newestTime) {
                newest = name;
                newestTime = WriteTime(data);
            }
        } while (find.Next(&data));
    }
    if (newest.empty()) return false;
    return plat::MoveFileExW(JoinPath(parent, newest).c_str(), bundlePath.c_str(), 0) != 0;
}

TreeLeft DeleteOldBundle(const std::u16string& oldPath) {
    const std::u16string parent = ParentPath(oldPath);
    const std::u16string name = oldPath.substr(parent.size() + 1);
    const std::u16string stem = std::u16string(kBundleName) + kOldMarker;
    const std::u16string removingPath =
        JoinPath(parent, std::u16string(kBundleName) + kRemovingMarker + name.substr(stem.size()));
    // Left whole, and so still a bundle a later run may move back or delete.
    if (!plat::MoveFileExW(oldPath.c_str(), removingPath.c_str(), 0)) return TreeLeft::Unregistered;
    return DeleteTreeLeaving(removingPath);
}

}  // namespace qv
