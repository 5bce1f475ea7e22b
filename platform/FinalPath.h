// The path of what an open handle really reaches, links resolved.
#pragma once

#include <string>

#include "platform/Platform.h"

namespace qv {

// "\\?\C:\..." (or "\\?\UNC\...") as GetFinalPathNameByHandleW gives it;
// empty when it is unknown.
inline std::u16string FinalPathOf(plat::HANDLE handle) {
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

}  // namespace qv
