// The packager's view of a named RT_RCDATA resource, read with the one PE
// resource reader of the project (pe/PeResources.h).
#include "tools/PeRcdata.h"

#include "pe/PeResources.h"

namespace qvpack {

namespace {

constexpr std::uint16_t kRcdataType = 10;

RcdataLookup StatusOf(pe::ResourceStatus status) {
    switch (status) {
        case pe::ResourceStatus::Found:
            return RcdataLookup::Found;
        case pe::ResourceStatus::NotFound:
            return RcdataLookup::NotFound;
        case pe::ResourceStatus::Damaged:
            return RcdataLookup::Damaged;
        case pe::ResourceStatus::NotPe:
            break;
    }
    return RcdataLookup::NotPe;
}

}  // namespace

RcdataResult FindRcdata(const std::vector<std::uint8_t>& image, const std::u16string& name) {
    const pe::ResourceKey key(name);
    const pe::ResourceLookup lookup = pe::LookupResource(pe::Span{image.data(), image.size()}, kRcdataType, &key);
    RcdataResult result;
    result.status = StatusOf(lookup.status);
    if (result.status == RcdataLookup::Found) {
        result.offset = static_cast<std::size_t>(lookup.data.data - image.data());
        result.size = lookup.data.size;
    }
    return result;
}

}  // namespace qvpack
