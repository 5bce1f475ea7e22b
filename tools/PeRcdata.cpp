// The resource tree of a PE image: a directory of types, each a directory of
// names, each a directory of languages, whose entries describe the data by
// relative virtual address. Every offset read from the file is checked
// against the file's size before it is followed.
#include "tools/PeRcdata.h"

namespace qvpack {

namespace {

constexpr std::uint32_t kRcdataType = 10;
constexpr std::uint32_t kSubdirectoryBit = 0x80000000u;
constexpr std::uint32_t kNameBit = 0x80000000u;

class Image {
public:
    explicit Image(const std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}

    bool Has(std::size_t offset, std::size_t length) const {
        return offset <= bytes_.size() && length <= bytes_.size() - offset;
    }
    std::uint32_t U16(std::size_t offset) const { return bytes_[offset] | (bytes_[offset + 1] << 8); }
    std::uint32_t U32(std::size_t offset) const {
        return U16(offset) | (static_cast<std::uint32_t>(U16(offset + 2)) << 16);
    }

private:
    const std::vector<std::uint8_t>& bytes_;
};

struct Section {
    std::uint32_t virtualAddress;
    std::uint32_t virtualSize;
    std::uint32_t rawOffset;
    std::uint32_t rawSize;
};

// File offset of `length` bytes at `rva`, or false when they are not in the file.
bool MapRva(const Image& image, const std::vector<Section>& sections, std::uint32_t rva, std::uint32_t length,
            std::size_t& offset) {
    for (const Section& section : sections) {
        const std::uint32_t extent = section.virtualSize > section.rawSize ? section.virtualSize : section.rawSize;
        if (rva < section.virtualAddress || rva - section.virtualAddress >= extent) continue;
        const std::uint64_t inSection = rva - section.virtualAddress;
        if (inSection + length > section.rawSize) return false;
        offset = static_cast<std::size_t>(section.rawOffset + inSection);
        return image.Has(offset, length);
    }
    return false;
}

char16_t AsciiUpper(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c; }

}  // namespace

RcdataResult FindRcdata(const std::vector<std::uint8_t>& bytes, const std::u16string& name) {
    RcdataResult result;
    const Image image(bytes);
    if (!image.Has(0, 64) || bytes[0] != 'M' || bytes[1] != 'Z') return result;
    const std::size_t pe = image.U32(0x3C);
    if (!image.Has(pe, 24) || image.U32(pe) != 0x00004550u) return result;
    const std::uint32_t sectionCount = image.U16(pe + 6);
    const std::uint32_t optionalSize = image.U16(pe + 20);
    const std::size_t optional = pe + 24;
    if (!image.Has(optional, optionalSize) || optionalSize < 2) return result;
    const std::uint32_t magic = image.U16(optional);
    std::size_t directories = 0;
    if (magic == 0x20B) {
        directories = optional + 112;
    } else if (magic == 0x10B) {
        directories = optional + 96;
    } else {
        return result;
    }

    result.status = RcdataLookup::Damaged;
    const std::size_t sectionTable = optional + optionalSize;
    if (!image.Has(sectionTable, std::size_t{sectionCount} * 40)) return result;
    std::vector<Section> sections;
    for (std::uint32_t i = 0; i < sectionCount; ++i) {
        const std::size_t at = sectionTable + std::size_t{i} * 40;
        sections.push_back(Section{image.U32(at + 12), image.U32(at + 8), image.U32(at + 20), image.U32(at + 16)});
    }

    result.status = RcdataLookup::NotFound;
    // The resource table is the third data directory.
    if (directories + 3 * 8 > optional + optionalSize) return result;
    const std::uint32_t resourceRva = image.U32(directories + 2 * 8);
    const std::uint32_t resourceSize = image.U32(directories + 2 * 8 + 4);
    if (resourceRva == 0 || resourceSize == 0) return result;

    result.status = RcdataLookup::Damaged;
    std::size_t root = 0;
    if (!MapRva(image, sections, resourceRva, 16, root)) return result;
    const std::size_t rootLimit = root + resourceSize;

    // One directory's entries: named ones first, then those with numeric ids.
    struct Entry {
        std::uint32_t name;
        std::uint32_t target;
    };
    auto readDirectory = [&](std::uint32_t relative, std::vector<Entry>& entries) {
        const std::size_t at = root + relative;
        if (relative >= resourceSize || !image.Has(at, 16) || at + 16 > rootLimit) return false;
        const std::size_t count = std::size_t{image.U16(at + 12)} + image.U16(at + 14);
        if (!image.Has(at + 16, count * 8) || at + 16 + count * 8 > rootLimit) return false;
        for (std::size_t i = 0; i < count; ++i) {
            entries.push_back(Entry{image.U32(at + 16 + i * 8), image.U32(at + 16 + i * 8 + 4)});
        }
        return true;
    };
    // "#N" names the resource with the numeric id N, as it does for FindResourceW.
    std::uint32_t id = 0;
    bool byId = name.size() > 1 && name[0] == u'#';
    for (std::size_t i = 1; byId && i < name.size(); ++i) {
        byId = name[i] >= u'0' && name[i] <= u'9' && id < 0x10000;
        id = id * 10 + static_cast<std::uint32_t>(name[i] - u'0');
    }
    auto nameMatches = [&](std::uint32_t field, bool& ok) {
        ok = true;
        if ((field & kNameBit) == 0) return byId && field == id;
        if (byId) return false;
        const std::size_t at = root + (field & ~kNameBit);
        ok = image.Has(at, 2) && image.Has(at + 2, std::size_t{image.U16(at)} * 2);
        if (!ok || image.U16(at) != name.size()) return false;
        for (std::size_t i = 0; i < name.size(); ++i) {
            if (AsciiUpper(static_cast<char16_t>(image.U16(at + 2 + i * 2))) != AsciiUpper(name[i])) return false;
        }
        return true;
    };

    std::vector<Entry> types;
    if (!readDirectory(0, types)) return result;
    for (const Entry& type : types) {
        if ((type.name & kNameBit) != 0 || type.name != kRcdataType) continue;
        if ((type.target & kSubdirectoryBit) == 0) return result;
        std::vector<Entry> names;
        if (!readDirectory(type.target & ~kSubdirectoryBit, names)) return result;
        for (const Entry& named : names) {
            bool ok = true;
            const bool match = nameMatches(named.name, ok);
            if (!ok) return result;
            if (!match) continue;
            if ((named.target & kSubdirectoryBit) == 0) return result;
            std::vector<Entry> languages;
            if (!readDirectory(named.target & ~kSubdirectoryBit, languages) || languages.empty()) return result;
            // Whatever language it is stored in, as FindResourceW without a language finds it.
            const std::uint32_t dataEntry = languages.front().target;
            if ((dataEntry & kSubdirectoryBit) != 0 || dataEntry >= resourceSize) return result;
            const std::size_t at = root + dataEntry;
            if (!image.Has(at, 16)) return result;
            const std::uint32_t dataRva = image.U32(at);
            const std::uint32_t dataSize = image.U32(at + 4);
            std::size_t offset = 0;
            if (!MapRva(image, sections, dataRva, dataSize, offset)) return result;
            result.status = RcdataLookup::Found;
            result.offset = offset;
            result.size = dataSize;
            return result;
        }
    }
    result.status = RcdataLookup::NotFound;
    return result;
}

}  // namespace qvpack
