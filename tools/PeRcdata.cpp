// The packager's view of an RT_RCDATA resource, read with the one PE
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

// "#N" names the resource with the numeric id N, as it does for FindResourceW.
pe::ResourceKey KeyOf(const std::u16string& name) {
    std::uint32_t id = 0;
    bool byId = name.size() > 1 && name[0] == u'#';
    for (std::size_t i = 1; byId && i < name.size(); ++i) {
        byId = name[i] >= u'0' && name[i] <= u'9' && id < 0x10000;
        id = id * 10 + static_cast<std::uint32_t>(name[i] - u'0');
    }
    if (byId && id <= 0xFFFF) return pe::ResourceKey(static_cast<std::uint16_t>(id));
    return pe::ResourceKey(name);
}

}  // namespace

RcdataResult FindRcdata(const std::vector<std::uint8_t>& image, const std::u16string& name) {
    const pe::ResourceKey key = KeyOf(name);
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
