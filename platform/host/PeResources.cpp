// Walks the resource directory of a PE image: DOS header, PE signature,
// COFF header, optional header (PE32 or PE32+), the resource data directory,
// the section table for RVA mapping, then the three directory levels
// (type, name, language).
#include "platform/host/PeResources.h"

#include <vector>

namespace pe {

namespace {

// Finds a resource in a PE image held in memory and returns a view of its bytes without copying
// them. Both public functions go through Lookup, which has Parse collect the resource range and
// the section table, then calls Select once per directory level, each result giving the offset for
// the next. Offsets from the file are checked by Reader, Map or MapResource before use, which is
// why values can be dereferenced directly after a successful mapping. Malformed data and a missing
// resource look the same to the caller: an empty optional.
constexpr std::uint32_t kResourceDirectoryIndex = 2;
constexpr std::uint32_t kHighBit = 0x80000000u;

struct Reader {
    Span image;
    bool Has(std::size_t offset, std::size_t length) const {
        // Subtracting instead of adding offset and length keeps a huge value from wrapping around
        // and passing.
        return offset <= image.size && length <= image.size - offset;
    }
    std::optional<std::uint16_t> U16(std::size_t offset) const {
        if (!Has(offset, 2)) return std::nullopt;
        return static_cast<std::uint16_t>(image.data[offset] | (image.data[offset + 1] << 8));
    }
    std::optional<std::uint32_t> U32(std::size_t offset) const {
        if (!Has(offset, 4)) return std::nullopt;
        return static_cast<std::uint32_t>(image.data[offset]) |
               (static_cast<std::uint32_t>(image.data[offset + 1]) << 8) |
               (static_cast<std::uint32_t>(image.data[offset + 2]) << 16) |
               (static_cast<std::uint32_t>(image.data[offset + 3]) << 24);
    }
};

struct Section {
    std::uint32_t virtualAddress, virtualSize, rawSize, rawOffset;
};

// The parsed form that the directory walk works on. It refers to the caller's bytes through reader
// and owns only the section list.
struct Image {
    Reader reader;
    std::vector<Section> sections;
    std::uint32_t resourceRva = 0, resourceSize = 0;

    // The file offset of `length` bytes at `rva`, when they lie in one section's raw data.
    std::optional<std::size_t> Map(std::uint32_t rva, std::size_t length) const {
        for (const Section& s : sections) {
            // The larger of the two sizes decides which section an address belongs to; whether the
            // file holds its bytes is a separate question. For a section at 0x2000 with raw data
            // of 0x1000 bytes at 0x400, address 0x2100 maps to 0x500.
            std::uint32_t extent = s.virtualSize > s.rawSize ? s.virtualSize : s.rawSize;
            if (rva < s.virtualAddress || rva - s.virtualAddress >= extent) continue;
            std::uint64_t within = rva - s.virtualAddress;
            // Bytes past the raw data exist only in memory, as zero fill, so they have no file
            // offset. With a virtual size of 0x1800 and a raw size of 0x1000, an address 0x1400
            // into the section ends here.
            if (within + length > s.rawSize) return std::nullopt;
            std::uint64_t offset = std::uint64_t(s.rawOffset) + within;
            if (!reader.Has(static_cast<std::size_t>(offset), length)) return std::nullopt;
            return static_cast<std::size_t>(offset);
        }
        return std::nullopt;
    }
    // Offsets inside the resource section are relative to its start.
    std::optional<std::size_t> MapResource(std::uint32_t offset, std::size_t length) const {
        // The range must also stay within the size the data directory gives. With a size of 0x200,
        // 16 bytes at 0x1F8 are refused, since only 8 remain.
        if (offset >= resourceSize || length > resourceSize - offset) return std::nullopt;
        return Map(resourceRva + offset, length);
    }
};

std::optional<Image> Parse(Span span) {
    Image image{Reader{span}, {}, 0, 0};
    const Reader& r = image.reader;
    if (r.U16(0) != std::optional<std::uint16_t>(0x5A4D)) return std::nullopt;  // "MZ"
    auto peOffset = r.U32(0x3C);
    if (!peOffset || r.U32(*peOffset) != std::optional<std::uint32_t>(0x00004550)) return std::nullopt;  // "PE\0\0"
    std::size_t coff = std::size_t(*peOffset) + 4;
    auto sectionCount = r.U16(coff + 2);
    auto optionalSize = r.U16(coff + 16);
    if (!sectionCount || !optionalSize) return std::nullopt;
    std::size_t optional = coff + 20;
    auto magic = r.U16(optional);
    if (!magic) return std::nullopt;
    std::size_t countField, directories;
    // PE32 and PE32+ differ in the width of some earlier fields, so the directory count and the
    // directories sit 16 bytes further on in the larger form.
    if (*magic == 0x10B) {
        countField = optional + 92, directories = optional + 96;
    } else if (*magic == 0x20B) {
        countField = optional + 108, directories = optional + 112;
    } else {
        return std::nullopt;
    }
    auto directoryCount = r.U32(countField);
    // The count must be at least 3 for index 2 to exist.
    if (!directoryCount || *directoryCount <= kResourceDirectoryIndex) return std::nullopt;
    std::size_t entry = directories + 8 * kResourceDirectoryIndex;
    // The entry must also lie within the optional header's declared size; past that the section
    // table begins, and its bytes would be read as a directory.
    if (entry + 8 > optional + *optionalSize) return std::nullopt;
    auto rva = r.U32(entry);
    auto size = r.U32(entry + 4);
    if (!rva || !size || *rva == 0 || *size == 0) return std::nullopt;
    image.resourceRva = *rva;
    image.resourceSize = *size;
    std::size_t table = optional + *optionalSize;
    for (std::uint16_t k = 0; k < *sectionCount; ++k) {
        std::size_t at = table + 40 * std::size_t(k);
        auto virtualSize = r.U32(at + 8), virtualAddress = r.U32(at + 12);
        auto rawSize = r.U32(at + 16), rawOffset = r.U32(at + 20);
        // One truncated section header rejects the image, so Map does not work from a partial
        // table.
        if (!virtualSize || !virtualAddress || !rawSize || !rawOffset) return std::nullopt;
        image.sections.push_back(Section{*virtualAddress, *virtualSize, *rawSize, *rawOffset});
    }
    return image;
}

// Folds only a to z, so other letters must match exactly.
bool AsciiEqualNoCase(const std::u16string& a, const std::u16string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char16_t x = a[i], y = b[i];
        if (x >= u'a' && x <= u'z') x = char16_t(x - 32);
        if (y >= u'a' && y <= u'z') y = char16_t(y - 32);
        if (x != y) return false;
    }
    return true;
}

// One entry of a resource directory: where it leads, and whether that is another directory.
struct Entry {
    std::uint32_t target;
    bool isDirectory;
};

// The entry of the directory at `offset` that matches `key`, or the first entry when `key` is null.
std::optional<Entry> Select(const Image& image, std::uint32_t offset, const ResourceKey* key) {
    const Reader& r = image.reader;
    auto header = image.MapResource(offset, 16);
    if (!header) return std::nullopt;
    // Named entries and numbered entries follow each other in one array, so their counts are added
    // and one loop covers both.
    std::uint32_t named = *r.U16(*header + 12), ids = *r.U16(*header + 14);
    std::uint32_t count = named + ids;
    auto entries = image.MapResource(offset + 16, std::size_t(count) * 8);
    if (!entries) return std::nullopt;
    for (std::uint32_t k = 0; k < count; ++k) {
        std::uint32_t nameField = *r.U32(*entries + 8 * std::size_t(k));
        std::uint32_t targetField = *r.U32(*entries + 8 * std::size_t(k) + 4);
        // The high bit tells a subdirectory from a data entry and the rest is the offset:
        // 0x80000018 means a directory at 0x18.
        Entry result{targetField & ~kHighBit, (targetField & kHighBit) != 0};
        if (key == nullptr) return result;
        // Here the high bit marks a name stored as a counted string: a 16-bit length in units,
        // then the text without a terminator. An unreadable name is passed over, so later entries
        // can still match.
        if (nameField & kHighBit) {
            if (key->isId) continue;
            std::uint32_t stringOffset = nameField & ~kHighBit;
            auto length = image.MapResource(stringOffset, 2);
            if (!length) continue;
            std::uint16_t units = *r.U16(*length);
            auto text = image.MapResource(stringOffset + 2, std::size_t(units) * 2);
            if (!text) continue;
            std::u16string name;
            for (std::uint16_t i = 0; i < units; ++i) name += char16_t(*r.U16(*text + 2 * std::size_t(i)));
            if (AsciiEqualNoCase(name, key->name)) return result;
        } else if (key->isId && (nameField & 0xFFFF) == key->id && (nameField >> 16) == 0) {
            return result;
        }
    }
    return std::nullopt;
}

// A null name takes the first entry of the type. The root directory is at offset 0; the type and
// name levels must lead to directories, and the language level to data.
std::optional<Span> Lookup(Span span, const ResourceKey& type, const ResourceKey* name) {
    auto image = Parse(span);
    if (!image) return std::nullopt;
    auto typeEntry = Select(*image, 0, &type);
    if (!typeEntry || !typeEntry->isDirectory) return std::nullopt;
    auto nameEntry = Select(*image, typeEntry->target, name);
    if (!nameEntry || !nameEntry->isDirectory) return std::nullopt;
    // No language is asked for, so the first one listed is taken.
    auto languageEntry = Select(*image, nameEntry->target, nullptr);
    if (!languageEntry || languageEntry->isDirectory) return std::nullopt;
    auto dataEntry = image->MapResource(languageEntry->target, 16);
    if (!dataEntry) return std::nullopt;
    std::uint32_t dataRva = *image->reader.U32(*dataEntry);
    std::uint32_t dataSize = *image->reader.U32(*dataEntry + 4);
    // The data entry holds an address relative to the image, unlike the directory offsets, so it
    // goes through Map and not MapResource.
    auto data = image->Map(dataRva, dataSize);
    if (!data) return std::nullopt;
    // The view points into the caller's image and is valid only while those bytes are.
    return Span{span.data + *data, dataSize};
}

}  // namespace

std::optional<Span> FindResource(Span image, const ResourceKey& type, const ResourceKey& name) {
    return Lookup(image, type, &name);
}

std::optional<Span> FindFirstResource(Span image, const ResourceKey& type) { return Lookup(image, type, nullptr); }

}  // namespace pe
