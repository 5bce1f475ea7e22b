// A directory search: FindFirstFileW when it is made, FindNextFileW on each
// Next, FindClose at the end of the scope.
#pragma once

#include <string>

#include "common/BoundedText.h"
#include "platform/Platform.h"
#include "platform/ScopedHandle.h"

namespace qv {

class FindHandle {
public:
    FindHandle(const std::u16string& pattern, plat::WIN32_FIND_DATAW* data)
        : search_(plat::FindFirstFileW(pattern.c_str(), data)) {}

    bool valid() const { return search_.valid(); }
    bool Next(plat::WIN32_FIND_DATAW* data) const { return plat::FindNextFileW(search_.get(), data) != 0; }

private:
    ScopedSearch search_;
};

// The entry's long name; never reads past the end of the record.
inline std::u16string EntryName(const plat::WIN32_FIND_DATAW& data) {
    return TextUpToNull(data.cFileName, plat::MAX_PATH);
}

inline bool IsDotEntry(const std::u16string& name) { return name == u"." || name == u".."; }

}  // namespace qv
