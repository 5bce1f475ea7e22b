/*
 * Decides whether a directory can hold the bundle, testing the path's text first and looking at
 * the disk last. RefusalOfLocation returns the first reason that applies, and the order matters:
 * RootLength presumes the full path that the first check establishes. A result with error 0 lets
 * the location through.
 */
#include "fs/InstallLocation.h"

#include "common/DeviceNames.h"
#include "fs/Paths.h"
#include "fs/TreeOps.h"
#include "platform/Platform.h"

namespace qv {

namespace {

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

// The length of the root of a full path: "C:\" or "\\server\share\".
std::size_t RootLength(const std::u16string& fullPath) {
    if (!(fullPath.size() >= 2 && IsSeparator(fullPath[0]) && IsSeparator(fullPath[1]))) return 3;
    // For "\\server\share\ofx" the scan starts at 2 and stops just past the second separator it
    // meets, giving 15.
    std::size_t at = 2;
    for (int separators = 0; at < fullPath.size() && separators < 2; ++at) separators += IsSeparator(fullPath[at]);
    return at;
}

bool NamesADevice(const std::u16string& fullPath) {
    std::size_t start = RootLength(fullPath);
    while (start < fullPath.size()) {
        std::size_t end = start;
        while (end < fullPath.size() && !IsSeparator(fullPath[end])) ++end;
        if (end > start && IsDeviceName(fullPath.substr(start, end - start))) return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

LocationRefusal RefusalOfLocation(const std::u16string& pluginsDir) {
    if (!IsFullPath(pluginsDir)) return {plat::ERROR_BAD_PATHNAME, u" is not a full path"};
    if (HasAlteredComponent(pluginsDir)) return {plat::ERROR_BAD_PATHNAME, u" has a component Windows would change"};
    if (NamesADevice(pluginsDir)) return {plat::ERROR_BAD_PATHNAME, u" names a device"};
    std::u16string root = pluginsDir.substr(0, RootLength(pluginsDir));
    // A share given as "\\server\share" ends without a separator; with one added, the look goes to
    // the share's root directory.
    if (!IsSeparator(root.back())) root += u'\\';
    if (plat::GetFileAttributesW(root.c_str()) == plat::INVALID_FILE_ATTRIBUTES) {
        const plat::DWORD error = plat::GetLastError();
        if (IsNotFoundError(error)) return {error, u" lies on a drive or share that is not there (" + root + u")"};
    }
    return {};
}

}  // namespace qv
