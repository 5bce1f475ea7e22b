/*
 * Opens a path just long enough to read its attributes and its final path from one handle, so that
 * both describe the same object.
 */
#include "fs/OpenedPath.h"

#include <string>

#include "platform/FinalPath.h"
#include "platform/Platform.h"

namespace qv {

OpenedPath OpenedPathOf(const std::u16string& path) {
    OpenedPath opened;
    constexpr plat::DWORD kShareAll = plat::FILE_SHARE_READ | plat::FILE_SHARE_WRITE | plat::FILE_SHARE_DELETE;
    // CreateFileW opens a directory only with FILE_FLAG_BACKUP_SEMANTICS; without it just files
    // could be looked at.
    const plat::HANDLE handle =
        plat::CreateFileW(path.c_str(), 0, kShareAll, nullptr, plat::OPEN_EXISTING,
                          plat::FILE_FLAG_BACKUP_SEMANTICS | plat::FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == plat::INVALID_HANDLE_VALUE) return opened;
    plat::BY_HANDLE_FILE_INFORMATION information{};
    if (plat::GetFileInformationByHandle(handle, &information)) {
        opened.attributes = information.dwFileAttributes;
        opened.finalPath = FinalPathOf(handle);
    }
    plat::CloseHandle(handle);
    return opened;
}

}  // namespace qv
