// Walks the resource directory of a PE image: DOS header, PE signature,
// COFF header, optional header (PE32 or PE32+), the section table for RVA
// mapping, the resource data directory, then the three directory levels
// (type, name, language).
#include "pe/PeResources.h"

#include <vector>

#include "common/AsciiCase.h"

namespace pe {

namespace {

constexpr std::uint32_t kResourceDirectoryIndex = 2;
constexpr std::uint32_t kHighBit = 0x80000000u;

struct Reader {
    Span image;
    bool Has(std::size_t offset, std::size_t length) const {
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

struct Image {
    Reader reader;
    std::vector<Section> sections;
    std::uint32_t resourceRva = 0, resourceSize = 0;

    // The file offset of `length` bytes at `rva`, when they lie in one section's raw data.
    std::optional<std::size_t> Map(std::uint32_t rva, std::size_t length) const {
        for (const Section& s : sections) {
            std::uint32_t extent = s.virtualSize > s.rawSize ? s.virtualSize : s.rawSize;
            if (rva < s.virtualAddress || rva - s.virtualAddress >= extent) continue;
            std::uint64_t within = rva - s.virtualAddress;
            if (within + length > s.rawSize) return std::nullopt;
            std::uint64_t offset = std::uint64_t(s.rawOffset) + within;
            if (!reader.Has(static_cast<std::size_t>(offset), length)) return std::nullopt;
            return static_cast<std::size_t>(offset);
        }
        return std::nullopt;
    }
    // Offsets inside the resource section are relative to its start.
    std::optional<std::size_t> MapResource(std::uint32_t offset, std::size_t length) const {
        if (offset >= resourceSize || length > resourceSize - offset) return std::nullopt;
        return Map(resourceRva + offset, length);
    }
};

// An outcome of one step of the walk: a value, or why there is none.
template <typename T>
struct Step {
    ResourceStatus status = ResourceStatus::Found;
    T value{};
    bool ok() const { return status == ResourceStatus::Found; }
};

template <typename T>
Step<T> Stop(ResourceStatus status) {
    Step<T> step;
    step.status = status;
    return step;
}

// The headers up to the section table and the resource data directory.
Step<Image> Parse(Span span) {
    using S = ResourceStatus;
    Step<Image> result;
    result.value = Image{Reader{span}, {}, 0, 0};
    Image& image = result.value;
    const Reader& r = image.reader;
    if (r.U16(0) != std::optional<std::uint16_t>(0x5A4D)) return Stop<Image>(S::NotPe);  // "MZ"
    const auto peOffset = r.U32(0x3C);
    if (!peOffset || r.U32(*peOffset) != std::optional<std::uint32_t>(0x00004550))
        return Stop<Image>(S::NotPe);  // "PE\0\0"
    const std::size_t coff = std::size_t(*peOffset) + 4;
    const auto sectionCount = r.U16(coff + 2);
    const auto optionalSize = r.U16(coff + 16);
    if (!sectionCount || !optionalSize) return Stop<Image>(S::NotPe);
    const std::size_t optional = coff + 20;
    if (*optionalSize < 2 || !r.Has(optional, *optionalSize)) return Stop<Image>(S::NotPe);
    const std::uint16_t magic = *r.U16(optional);
    std::size_t countField, directories;
    if (magic == 0x10B) {
        countField = optional + 92, directories = optional + 96;
    } else if (magic == 0x20B) {
        countField = optional + 108, directories = optional + 112;
    } else {
        return Stop<Image>(S::NotPe);
    }

    const std::size_t table = optional + *optionalSize;
    if (!r.Has(table, 40 * std::size_t(*sectionCount))) return Stop<Image>(S::Damaged);
    for (std::uint16_t k = 0; k < *sectionCount; ++k) {
        const std::size_t at = table + 40 * std::size_t(k);
        image.sections.push_back(Section{*r.U32(at + 12), *r.U32(at + 8), *r.U32(at + 16), *r.U32(at + 20)});
    }

    // Only the directories the header counts exist; the resources are the third.
    const std::size_t entry = directories + 8 * kResourceDirectoryIndex;
    const auto directoryCount = r.U32(countField);
    if (countField + 4 > table || !directoryCount || *directoryCount <= kResourceDirectoryIndex || entry + 8 > table) {
        return Stop<Image>(S::NotFound);
    }
    image.resourceRva = *r.U32(entry);
    image.resourceSize = *r.U32(entry + 4);
    if (image.resourceRva == 0 || image.resourceSize == 0) return Stop<Image>(S::NotFound);
    return result;
}

// One entry of a resource directory: where it leads, and whether that is another directory.
struct Entry {
    std::uint32_t target;
    bool isDirectory;
};

// The entry of the directory at `offset` that matches `key`, or the first
// entry when `key` is null. A directory or a name that lies outside the
// resource data is damage; no matching entry is NotFound.
Step<Entry> Select(const Image& image, std::uint32_t offset, const ResourceKey* key) {
    using S = ResourceStatus;
    const Reader& r = image.reader;
    const auto header = image.MapResource(offset, 16);
    if (!header) return Stop<Entry>(S::Damaged);
    const std::uint32_t named = *r.U16(*header + 12), ids = *r.U16(*header + 14);
    const std::uint32_t count = named + ids;
    const auto entries = image.MapResource(offset + 16, std::size_t(count) * 8);
    if (!entries) return Stop<Entry>(S::Damaged);
    for (std::uint32_t k = 0; k < count; ++k) {
        const std::uint32_t nameField = *r.U32(*entries + 8 * std::size_t(k));
        const std::uint32_t targetField = *r.U32(*entries + 8 * std::size_t(k) + 4);
        Step<Entry> result;
        result.value = Entry{targetField & ~kHighBit, (targetField & kHighBit) != 0};
        if (key == nullptr) return result;
        if (nameField & kHighBit) {
            if (key->isId) continue;
            const std::uint32_t stringOffset = nameField & ~kHighBit;
            const auto length = image.MapResource(stringOffset, 2);
            if (!length) return Stop<Entry>(S::Damaged);
            const std::uint16_t units = *r.U16(*length);
            const auto text = image.MapResource(stringOffset + 2, std::size_t(units) * 2);
            if (!text) return Stop<Entry>(S::Damaged);
            std::u16string name;
            for (std::uint16_t i = 0; i < units; ++i) name += char16_t(*r.U16(*text + 2 * std::size_t(i)));
            if (qv::EqualsAsciiNoCase(name, key->name)) return result;
        } else if (key->isId && (nameField & 0xFFFF) == key->id && (nameField >> 16) == 0) {
            return result;
        }
    }
    // An empty directory of languages holds nothing a name could lead to.
    return Stop<Entry>(key == nullptr && count == 0 ? S::Damaged : S::NotFound);
}

}  // namespace

ResourceLookup LookupResource(Span span, const ResourceKey& type, const ResourceKey* name) {
    using S = ResourceStatus;
    ResourceLookup lookup;
    const Step<Image> parsed = Parse(span);
    lookup.status = parsed.status;
    if (!parsed.ok()) return lookup;
    const Image& image = parsed.value;

    // Three levels: type, name, language; the first two lead to directories, the last to a data entry.
    const Step<Entry> typeEntry = Select(image, 0, &type);
    if (!typeEntry.ok() || !typeEntry.value.isDirectory) {
        lookup.status = typeEntry.ok() ? S::Damaged : typeEntry.status;
        return lookup;
    }
    const Step<Entry> nameEntry = Select(image, typeEntry.value.target, name);
    if (!nameEntry.ok() || !nameEntry.value.isDirectory) {
        lookup.status = nameEntry.ok() ? S::Damaged : nameEntry.status;
        return lookup;
    }
    const Step<Entry> languageEntry = Select(image, nameEntry.value.target, nullptr);
    if (!languageEntry.ok() || languageEntry.value.isDirectory) {
        lookup.status = S::Damaged;
        return lookup;
    }

    lookup.status = S::Damaged;
    const auto dataEntry = image.MapResource(languageEntry.value.target, 16);
    if (!dataEntry) return lookup;
    const std::uint32_t dataRva = *image.reader.U32(*dataEntry);
    const std::uint32_t dataSize = *image.reader.U32(*dataEntry + 4);
    const auto data = image.Map(dataRva, dataSize);
    if (!data) return lookup;
    lookup.status = S::Found;
    lookup.data = Span{span.data + *data, dataSize};
    return lookup;
}

std::optional<Span> FindResource(Span image, const ResourceKey& type, const ResourceKey& name) {
    const ResourceLookup lookup = LookupResource(image, type, &name);
    if (lookup.status != ResourceStatus::Found) return std::nullopt;
    return lookup.data;
}

std::optional<Span> FindFirstResource(Span image, const ResourceKey& type) {
    const ResourceLookup lookup = LookupResource(image, type, nullptr);
    if (lookup.status != ResourceStatus::Found) return std::nullopt;
    return lookup.data;
}

}  // namespace pe
