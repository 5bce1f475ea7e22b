// Text held in a fixed-size UTF-16 field (the name in a directory search
// record or a process record, a registry value read into a buffer): the units
// up to the first null, and never past the field's end, since a full field
// carries no null at all.
#pragma once

#include <cstddef>
#include <string>

namespace qv {

inline std::u16string TextUpToNull(const char16_t* units, std::size_t capacity) {
    std::size_t length = 0;
    while (length < capacity && units[length] != u'\0') ++length;
    return std::u16string(units, length);
}

}  // namespace qv
