// Minimal PE images for the tests that read resources: one ".rsrc" section
// holding the resource tree (type, name, language 1033, data entry), no
// code. The resources' data follow the tree in the order given, the last
// one ending the file, so a test can cut the image right after it. Also the
// VS_VERSIONINFO block that the version calls read.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/linux/Bytes.h"

namespace qvtest {

constexpr std::uint16_t kRtRcdata = 10;
constexpr std::uint16_t kRtVersion = 16;

struct PeResource {
    std::uint16_t type;
    std::u16string name;  // empty: the resource is known by `id`
    std::uint16_t id;
    Bytes data;
};

inline PeResource NamedRcdata(std::u16string name, Bytes data) {
    return {kRtRcdata, std::move(name), 0, std::move(data)};
}
inline PeResource VersionResourceEntry(Bytes block) { return {kRtVersion, u"", 1, std::move(block)}; }

inline Bytes PeImage(const std::vector<PeResource>& resources, bool pe32plus = true) {
    constexpr std::uint32_t kSectionRva = 0x1000;
    constexpr std::uint32_t kSectionFile = 0x200;

    // The tree's layout: the root, one directory per type, one language
    // directory per resource, the data entries, the names, then the data.
    std::map<std::uint16_t, std::vector<std::size_t>> byType;
    for (std::size_t k = 0; k < resources.size(); ++k) byType[resources[k].type].push_back(k);
    std::size_t at = 16 + 8 * byType.size();
    std::map<std::uint16_t, std::size_t> typeDirectory;
    for (const auto& [type, members] : byType) {
        typeDirectory[type] = at;
        at += 16 + 8 * members.size();
    }
    std::vector<std::size_t> languageDirectory(resources.size()), dataEntry(resources.size()), nameAt(resources.size());
    for (std::size_t k = 0; k < resources.size(); ++k) languageDirectory[k] = at, at += 24;
    for (std::size_t k = 0; k < resources.size(); ++k) dataEntry[k] = at, at += 16;
    for (std::size_t k = 0; k < resources.size(); ++k) {
        if (resources[k].name.empty()) continue;
        nameAt[k] = at;
        at += 2 + 2 * resources[k].name.size();
    }

    Bytes section;
    const auto directory = [&](std::size_t offset, std::size_t named, std::size_t ids) {
        PutLeAt(section, offset + 12, named, 2);
        PutLeAt(section, offset + 14, ids, 2);
    };
    directory(0, 0, byType.size());
    std::size_t slot = 0;
    for (const auto& [type, members] : byType) {
        PutLeAt(section, 16 + 8 * slot, type, 4);
        PutLeAt(section, 20 + 8 * slot, 0x80000000u | typeDirectory[type], 4);
        ++slot;
        // Named entries come before those with ids, as in a real image.
        std::vector<std::size_t> ordered;
        for (std::size_t k : members)
            if (!resources[k].name.empty()) ordered.push_back(k);
        const std::size_t named = ordered.size();
        for (std::size_t k : members)
            if (resources[k].name.empty()) ordered.push_back(k);
        directory(typeDirectory[type], named, ordered.size() - named);
        for (std::size_t i = 0; i < ordered.size(); ++i) {
            const std::size_t k = ordered[i];
            const std::size_t entry = typeDirectory[type] + 16 + 8 * i;
            PutLeAt(section, entry, resources[k].name.empty() ? resources[k].id : (0x80000000u | nameAt[k]), 4);
            PutLeAt(section, entry + 4, 0x80000000u | languageDirectory[k], 4);
        }
    }
    for (std::size_t k = 0; k < resources.size(); ++k) {
        directory(languageDirectory[k], 0, 1);
        PutLeAt(section, languageDirectory[k] + 16, 1033, 4);
        PutLeAt(section, languageDirectory[k] + 20, dataEntry[k], 4);
        if (!resources[k].name.empty()) {
            PutLeAt(section, nameAt[k], resources[k].name.size(), 2);
            for (std::size_t i = 0; i < resources[k].name.size(); ++i)
                PutLeAt(section, nameAt[k] + 2 + 2 * i, resources[k].name[i], 2);
        }
    }
    section.resize(at);
    for (std::size_t k = 0; k < resources.size(); ++k) {
        PadTo(section, 8);
        PutLeAt(section, dataEntry[k], kSectionRva + section.size(), 4);
        PutLeAt(section, dataEntry[k] + 4, resources[k].data.size(), 4);
        PutBytes(section, resources[k].data);
    }

    Bytes image(kSectionFile, 0);
    image[0] = 'M';
    image[1] = 'Z';
    PutLeAt(image, 0x3C, 0x40, 4);
    PutLeAt(image, 0x40, 0x00004550u, 4);  // "PE\0\0"
    const std::size_t coff = 0x44, optional = coff + 20;
    const std::uint16_t optionalSize = pe32plus ? 240 : 224;
    PutLeAt(image, coff, pe32plus ? 0x8664 : 0x14C, 2);  // x86-64 or x86
    PutLeAt(image, coff + 2, 1, 2);                      // one section
    PutLeAt(image, coff + 16, optionalSize, 2);
    PutLeAt(image, coff + 18, 0x22, 2);  // executable, large-address aware
    PutLeAt(image, optional, pe32plus ? 0x20B : 0x10B, 2);
    PutLeAt(image, optional + 32, 0x1000, 4);  // section alignment
    PutLeAt(image, optional + 36, 0x200, 4);   // file alignment
    PutLeAt(image, optional + 56, kSectionRva + ((section.size() + 0xFFF) & ~std::size_t{0xFFF}), 4);  // image size
    PutLeAt(image, optional + 60, kSectionFile, 4);  // size of headers
    PutLeAt(image, optional + 68, 2, 2);             // GUI subsystem
    const std::size_t count = optional + (pe32plus ? 108 : 92), directories = optional + (pe32plus ? 112 : 96);
    PutLeAt(image, count, 16, 4);
    PutLeAt(image, directories + 2 * 8, kSectionRva, 4);  // the resource table
    PutLeAt(image, directories + 2 * 8 + 4, section.size(), 4);
    const std::size_t header = optional + optionalSize;
    const char name[8] = {'.', 'r', 's', 'r', 'c', 0, 0, 0};
    for (int i = 0; i < 8; ++i) image[header + i] = static_cast<std::uint8_t>(name[i]);
    PutLeAt(image, header + 8, section.size(), 4);
    PutLeAt(image, header + 12, kSectionRva, 4);
    PutLeAt(image, header + 16, section.size(), 4);
    PutLeAt(image, header + 20, kSectionFile, 4);
    PutLeAt(image, header + 36, 0x40000040u, 4);  // initialised data, readable
    PutBytes(image, section);
    return image;
}

// A PE image with the given RT_RCDATA resources and, when `version` is not
// empty, that VS_VERSIONINFO block as RT_VERSION 1 after them. A name "#N" is
// the numeric id N, as FindResourceW reads it.
inline Bytes PeWithRcdata(const std::vector<std::pair<std::u16string, Bytes>>& rcdata, const Bytes& version = {}) {
    std::vector<PeResource> resources;
    for (const auto& [name, data] : rcdata) {
        if (name.size() > 1 && name[0] == u'#') {
            std::uint32_t id = 0;
            for (std::size_t i = 1; i < name.size(); ++i) id = id * 10 + static_cast<std::uint32_t>(name[i] - u'0');
            resources.push_back({kRtRcdata, u"", static_cast<std::uint16_t>(id), data});
        } else {
            resources.push_back(NamedRcdata(name, data));
        }
    }
    if (!version.empty()) resources.push_back(VersionResourceEntry(version));
    return PeImage(resources);
}

// ---- VS_VERSIONINFO ----------------------------------------------------------

// One node: wLength, wValueLength, wType, key, value, children, each part
// starting on a 32-bit boundary.
inline Bytes VersionNode(const std::u16string& key, std::uint16_t type, const Bytes& value, std::uint16_t valueLength,
                         const std::vector<Bytes>& children = {}) {
    Bytes node;
    PutLe(node, 0, 2);  // wLength, filled in below
    PutLe(node, valueLength, 2);
    PutLe(node, type, 2);
    PutUtf16z(node, key);
    PadTo(node, 4);
    PutBytes(node, value);
    for (const Bytes& child : children) {
        PadTo(node, 4);
        PutBytes(node, child);
    }
    PutLeAt(node, 0, node.size(), 2);
    return node;
}

inline Bytes VersionText(const std::u16string& key, const std::u16string& value) {
    Bytes text;
    PutUtf16z(text, value);
    return VersionNode(key, 1, text, static_cast<std::uint16_t>(value.size() + 1));
}

// The version block of a program: ProductVersion and the other given strings
// in the 040904b0 table, the translation 0409/04B0, and a fixed part that
// says 1.0.1.0.
inline Bytes VersionBlock(const std::u16string& productVersion,
                          const std::vector<std::pair<std::u16string, std::u16string>>& otherStrings = {
                              {u"CompanyName", u"Quorvel"}, {u"FileDescription", u"Fixture"}}) {
    Bytes fixed;
    PutLe(fixed, 0xFEEF04BDu, 4);  // signature
    PutLe(fixed, 0x00010000u, 4);  // structure version
    PutLe(fixed, 0x00010000u, 4);  // file version 1.0.1.0
    PutLe(fixed, 0x00010000u, 4);
    PutLe(fixed, 0x00010000u, 4);  // product version 1.0.1.0
    PutLe(fixed, 0x00010000u, 4);
    fixed.resize(52, 0);

    std::vector<Bytes> strings;
    for (const auto& [key, value] : otherStrings) strings.push_back(VersionText(key, value));
    strings.push_back(VersionText(u"ProductVersion", productVersion));
    const Bytes table = VersionNode(u"040904b0", 1, {}, 0, strings);
    const Bytes translation = VersionNode(u"Translation", 0, {0x09, 0x04, 0xB0, 0x04}, 4);
    return VersionNode(
        u"VS_VERSION_INFO", 0, fixed, 52,
        {VersionNode(u"StringFileInfo", 1, {}, 0, {table}), VersionNode(u"VarFileInfo", 1, {}, 0, {translation})});
}

// A program image that carries only version resource 1 with this ProductVersion.
inline std::string VersionedImage(const std::u16string& productVersion) {
    return AsString(PeImage({VersionResourceEntry(VersionBlock(productVersion))}));
}

// A file that is no program: whatever is placed there has no version to read.
inline std::string UnversionedImage() { return "MZ this program carries no version resource"; }

}  // namespace qvtest
