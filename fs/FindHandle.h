// A directory search handle that is closed whenever its holder goes out of scope.
#pragma once

#include <string>

#include "platform/Platform.h"

namespace qv {

class FindHandle {
public:
    FindHandle(const std::u16string& pattern, plat::WIN32_FIND_DATAW* data)
        : handle_(plat::FindFirstFileW(pattern.c_str(), data)) {}
    ~FindHandle() {
        if (valid()) plat::FindClose(handle_);
    }
    FindHandle(const FindHandle&) = delete;
    FindHandle& operator=(const FindHandle&) = delete;

    bool valid() const { return handle_ != plat::INVALID_HANDLE_VALUE; }
    bool Next(plat::WIN32_FIND_DATAW* data) const { return plat::FindNextFileW(handle_, data) != 0; }

private:
    plat::HANDLE handle_;
};

// The entry's long name; never reads past the end of the record.
inline std::u16string EntryName(const plat::WIN32_FIND_DATAW& data) {
    std::size_t length = 0;
    while (length < plat::MAX_PATH && data.cFileName[length] != u'\0') ++length;
    return std::u16string(data.cFileName, length);
}

inline bool IsDotEntry(const std::u16string& name) { return name == u"." || name == u".."; }

}  // namespace qv
