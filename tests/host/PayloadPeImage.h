// A minimal x86-64 PE image with RT_RCDATA resources (and, when asked, a
// version resource), for tests of tools that read an installer's resources.
// It has one section, ".rsrc", and no code.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace payloadtest {

// A VS_VERSIONINFO tree whose string table "040904b0" holds only ProductVersion.
inline std::vector<std::uint8_t> VersionResource(const std::u16string& productVersion) {
    using Bytes = std::vector<std::uint8_t>;
    auto node = [](const std::u16string& key, const Bytes& value, bool text, std::size_t valueLength,
                   const std::vector<Bytes>& children) {
        Bytes out(6, 0);
        for (char16_t c : key + u'\0') {
            out.push_back(static_cast<std::uint8_t>(c));
            out.push_back(static_cast<std::uint8_t>(c >> 8));
        }
        while (out.size() % 4) out.push_back(0);
        out.insert(out.end(), value.begin(), value.end());
        for (const Bytes& child : children) {
            while (out.size() % 4) out.push_back(0);
            out.insert(out.end(), child.begin(), child.end());
        }
        out[0] = static_cast<std::uint8_t>(out.size());
        out[1] = static_cast<std::uint8_t>(out.size() >> 8);
        out[2] = static_cast<std::uint8_t>(valueLength);
        out[3] = static_cast<std::uint8_t>(valueLength >> 8);
        out[4] = text ? 1 : 0;
        return out;
    };
    Bytes text;
    for (char16_t c : productVersion + u'\0') {
        text.push_back(static_cast<std::uint8_t>(c));
        text.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    Bytes fixed(52, 0);
    fixed[0] = 0xBD, fixed[1] = 0x04, fixed[2] = 0xEF, fixed[3] = 0xFE;  // VS_FIXEDFILEINFO signature
    const Bytes value = node(u"ProductVersion", text, true, productVersion.size() + 1, {});
    const Bytes table = node(u"040904b0", {}, true, 0, {value});
    const Bytes strings = node(u"StringFileInfo", {}, true, 0, {table});
    return node(u"VS_VERSION_INFO", fixed, false, fixed.size(), {strings});
}

// `version`, when not empty, is stored as RT_VERSION 1 (see VersionResource).
inline std::vector<std::uint8_t> PeWithRcdata(const std::vector<std::pair<std::u16string, std::vector<std::uint8_t>>>& resources,
                                              const std::vector<std::uint8_t>& version = {}) {
    using Bytes = std::vector<std::uint8_t>;
    auto put = [](Bytes& out, std::size_t at, std::uint64_t value, int width) {
        if (out.size() < at + width) out.resize(at + width);
        for (int i = 0; i < width; ++i) out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    };
    constexpr std::uint32_t kSectionRva = 0x1000;
    constexpr std::uint32_t kSectionFile = 0x200;

    // Resource section: root (one type) -> type 10 (one entry per name) ->
    // each name (one language, 1033) -> data entry. Then names, then data.
    // With a version: RT_VERSION (16) -> id 1 -> language 1033 -> data entry, after the rest.
    const std::size_t count = resources.size();
    const std::size_t types = version.empty() ? 1 : 2;
    const std::size_t root = 0;
    const std::size_t typeDir = root + 16 + 8 * types;
    const std::size_t nameDirs = typeDir + 16 + 8 * count;
    const std::size_t dataEntries = nameDirs + (16 + 8) * count;
    const std::size_t versionDirs = dataEntries + 16 * count;  // type, name and language directories
    std::size_t strings = versionDirs + (version.empty() ? 0 : 2 * 24 + 16);
    Bytes section;
    put(section, root + 14, types, 2);                          // entries with an id
    put(section, root + 16, 10, 4);                             // RT_RCDATA
    put(section, root + 20, 0x80000000u | typeDir, 4);
    // A name "#N" is the numeric id N, as FindResourceW reads it; such entries
    // follow the named ones, as the format demands (the caller lists them last).
    std::size_t named = 0;
    std::vector<std::size_t> nameOffsets;
    for (const auto& resource : resources) {
        if (!resource.first.empty() && resource.first[0] == u'#') {
            std::uint32_t id = 0;
            for (std::size_t i = 1; i < resource.first.size(); ++i) id = id * 10 + (resource.first[i] - u'0');
            nameOffsets.push_back(id);
            continue;
        }
        ++named;
        nameOffsets.push_back(0x80000000u | strings);
        put(section, strings, resource.first.size(), 2);
        for (std::size_t i = 0; i < resource.first.size(); ++i) put(section, strings + 2 + 2 * i, resource.first[i], 2);
        strings += 2 + 2 * resource.first.size();
    }
    put(section, typeDir + 12, named, 2);          // named entries
    put(section, typeDir + 14, count - named, 2);  // entries with an id
    std::size_t data = (strings + 7) & ~std::size_t{7};
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t nameDir = nameDirs + 24 * k;
        const std::size_t dataEntry = dataEntries + 16 * k;
        put(section, typeDir + 16 + 8 * k, nameOffsets[k], 4);
        put(section, typeDir + 20 + 8 * k, 0x80000000u | nameDir, 4);
        put(section, nameDir + 14, 1, 2);
        put(section, nameDir + 16, 1033, 4);
        put(section, nameDir + 20, dataEntry, 4);
        const Bytes& bytes = resources[k].second;
        put(section, dataEntry, kSectionRva + data, 4);
        put(section, dataEntry + 4, bytes.size(), 4);
        if (section.size() < data + bytes.size()) section.resize(data + bytes.size());
        std::copy(bytes.begin(), bytes.end(), section.begin() + static_cast<std::ptrdiff_t>(data));
        data = (data + bytes.size() + 7) & ~std::size_t{7};
    }
    if (!version.empty()) {
        const std::size_t names = versionDirs, languages = names + 24, entry = languages + 24;
        put(section, root + 24, 16, 4);  // RT_VERSION
        put(section, root + 28, 0x80000000u | names, 4);
        put(section, names + 14, 1, 2);
        put(section, names + 16, 1, 4);
        put(section, names + 20, 0x80000000u | languages, 4);
        put(section, languages + 14, 1, 2);
        put(section, languages + 16, 1033, 4);
        put(section, languages + 20, entry, 4);
        put(section, entry, kSectionRva + data, 4);
        put(section, entry + 4, version.size(), 4);
        if (section.size() < data + version.size()) section.resize(data + version.size());
        std::copy(version.begin(), version.end(), section.begin() + static_cast<std::ptrdiff_t>(data));
        data = (data + version.size() + 7) & ~std::size_t{7};
    }
    section.resize((section.size() + 0x1FF) & ~std::size_t{0x1FF});

    Bytes image(kSectionFile, 0);
    image[0] = 'M';
    image[1] = 'Z';
    put(image, 0x3C, 0x40, 4);
    put(image, 0x40, 0x00004550u, 4);  // "PE\0\0"
    put(image, 0x44, 0x8664, 2);       // x86-64
    put(image, 0x46, 1, 2);            // one section
    put(image, 0x54, 240, 2);          // size of the optional header
    put(image, 0x56, 0x22, 2);         // executable, large-address aware
    const std::size_t optional = 0x58;
    put(image, optional, 0x20B, 2);                      // PE32+
    put(image, optional + 32, 0x1000, 4);                // section alignment
    put(image, optional + 36, 0x200, 4);                 // file alignment
    put(image, optional + 56, kSectionRva + ((section.size() + 0xFFF) & ~std::size_t{0xFFF}), 4);  // image size
    put(image, optional + 60, kSectionFile, 4);          // size of headers
    put(image, optional + 68, 2, 2);                     // GUI subsystem
    put(image, optional + 108, 16, 4);                   // data directories
    put(image, optional + 112 + 2 * 8, kSectionRva, 4);  // resource table
    put(image, optional + 112 + 2 * 8 + 4, section.size(), 4);
    const std::size_t header = optional + 240;
    const char name[8] = {'.', 'r', 's', 'r', 'c', 0, 0, 0};
    for (int i = 0; i < 8; ++i) image[header + i] = static_cast<std::uint8_t>(name[i]);
    put(image, header + 8, section.size(), 4);
    put(image, header + 12, kSectionRva, 4);
    put(image, header + 16, section.size(), 4);
    put(image, header + 20, kSectionFile, 4);
    put(image, header + 36, 0x40000040u, 4);  // initialised data, readable
    image.insert(image.end(), section.begin(), section.end());
    return image;
}

}  // namespace payloadtest
