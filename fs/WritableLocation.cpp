/*
 * Learns whether a place refuses changes by creating a probe directory there and removing it
 * again.
 */
#include "fs/WritableLocation.h"

#include "platform/Platform.h"

namespace qv {

bool IsRefusalOfChanges(plat::DWORD error) {
    return error == plat::ERROR_ACCESS_DENIED || error == plat::ERROR_WRITE_PROTECT;
}

plat::DWORD RefusalToCreate(const std::u16string& probePath) {
    const int result = plat::SHCreateDirectoryExW(nullptr, probePath.c_str(), nullptr);
    if (result == 0) {
        RemoveOwnDirectory(probePath);
        return 0;
    }
    const auto error = static_cast<plat::DWORD>(result);
    // Other failures, such as a name that already exists, also give 0, so 0 does not prove that a
    // directory could be made.
    return IsRefusalOfChanges(error) ? error : 0;
}

void RemoveOwnDirectory(const std::u16string& path) {
    if (!plat::RemoveDirectoryW(path.c_str()))
        plat::MoveFileExW(path.c_str(), nullptr, plat::MOVEFILE_DELAY_UNTIL_REBOOT);
}

}  // namespace qv
