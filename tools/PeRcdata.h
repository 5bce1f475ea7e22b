// Finds a named RT_RCDATA resource in a Windows PE image held in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qvpack {

enum class RcdataLookup {
    Found,
    NotPe,     // not a PE image at all
    NotFound,  // a PE image without that resource
    Damaged,   // a PE image whose resource tables point outside the file
};

struct RcdataResult {
    RcdataLookup status = RcdataLookup::NotPe;
    std::size_t offset = 0;  // of the resource's bytes in the image, when found
    std::size_t size = 0;
};

// `name` is compared without regard to ASCII case, as the resource loader does.
RcdataResult FindRcdata(const std::vector<std::uint8_t>& image, const std::u16string& name);

}  // namespace qvpack
