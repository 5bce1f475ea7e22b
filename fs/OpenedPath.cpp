#include "fs/OpenedPath.h"

#include <string>

#include "platform/Platform.h"

namespace qv {

namespace {

std::u16string FinalPathOf(plat::HANDLE handle) {
    std::u16string buffer(plat::MAX_PATH + 1, u'\0');
    for (int round = 0; round < 2; ++round) {
        const auto size = static_cast<plat::DWORD>(buffer.size());
        const plat::DWORD length = plat::GetFinalPathNameByHandleW(handle, buffer.data(), size,
                                                                   plat::FILE_NAME_NORMALIZED | plat::VOLUME_NAME_DOS);
        if (length == 0) return {};
        if (length < size) return buffer.substr(0, length);
        buffer.assign(length, u'\0');  // the size it needs, its terminator included
    }
    return {};
}

}  // namespace

OpenedPath OpenedPathOf(const std::u16string& path) {
    OpenedPath opened;
    constexpr plat::DWORD kShareAll = plat::FILE_SHARE_READ | plat::FILE_SHARE_WRITE | plat::FILE_SHARE_DELETE;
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
