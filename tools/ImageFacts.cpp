// The program reads only ProductVersion from the string table "040904b0"; so
// does this, so that what it reports is what the installer will show.
#include "tools/ImageFacts.h"

#include "common/Utf8.h"
#include "pe/PeResources.h"
#include "tools/PeRcdata.h"

namespace qvpack {

namespace {

constexpr std::uint16_t kVersionType = 16;
constexpr std::size_t kCertificateDirectory = 4;

std::uint32_t U16(const std::uint8_t* p) { return p[0] | (p[1] << 8); }
std::uint32_t U32(const std::uint8_t* p) { return U16(p) | (U16(p + 2) << 16); }

// One node of the VS_VERSIONINFO tree: wLength, wValueLength, wType, szKey, padding, value, children.
struct Node {
    std::size_t end = 0;
    std::u16string key;
    std::size_t value = 0;
    std::size_t valueBytes = 0;
    std::size_t children = 0;
};

std::size_t Align4(std::size_t offset) { return (offset + 3) & ~std::size_t{3}; }

bool ReadNode(const std::uint8_t* base, std::size_t limit, std::size_t offset, Node& node) {
    if (offset + 6 > limit) return false;
    const std::size_t length = U16(base + offset);
    if (length < 6 || offset + length > limit) return false;
    node.end = offset + length;
    const std::size_t valueLength = U16(base + offset + 2);
    const bool text = U16(base + offset + 4) == 1;
    node.key.clear();
    std::size_t at = offset + 6;
    for (;;) {
        if (at + 2 > node.end) return false;
        const char16_t c = static_cast<char16_t>(U16(base + at));
        at += 2;
        if (c == 0) break;
        node.key += c;
    }
    node.value = Align4(at) > node.end ? node.end : Align4(at);
    node.valueBytes = text ? valueLength * 2 : valueLength;
    if (node.valueBytes > node.end - node.value) node.valueBytes = node.end - node.value;
    node.children = Align4(node.value + node.valueBytes);
    return true;
}

bool FindChild(const std::uint8_t* base, const Node& parent, const std::u16string& key, Node& child) {
    for (std::size_t at = parent.children; at + 6 <= parent.end;) {
        if (!ReadNode(base, parent.end, at, child)) return false;
        if (child.key == key) return true;
        at = Align4(child.end);
    }
    return false;
}

bool ReadProductVersion(const pe::Span& resource, std::string& version) {
    Node root, table, strings, value;
    if (!ReadNode(resource.data, resource.size, 0, root) || root.key != u"VS_VERSION_INFO") return false;
    if (!FindChild(resource.data, root, u"StringFileInfo", table)) return false;
    if (!FindChild(resource.data, table, u"040904b0", strings)) return false;
    if (!FindChild(resource.data, strings, u"ProductVersion", value)) return false;
    std::u16string text;
    for (std::size_t at = value.value; at + 2 <= value.value + value.valueBytes; at += 2) {
        const char16_t c = static_cast<char16_t>(U16(resource.data + at));
        if (c == 0) break;
        text += c;
    }
    version = qv::Utf16ToUtf8(text);
    return true;
}

// The certificate table is the fifth data directory of the optional header.
bool HasCertificateTable(const std::vector<std::uint8_t>& image) {
    if (image.size() < 64) return false;
    const std::size_t pe = U32(image.data() + 0x3C);
    if (pe > image.size() || image.size() - pe < 24 + 2) return false;
    const std::size_t optional = pe + 24;
    const std::uint32_t magic = U16(image.data() + optional);
    const std::size_t counts = optional + (magic == 0x20B ? 108 : 92);
    if (counts + 4 > image.size()) return false;
    if (U32(image.data() + counts) <= kCertificateDirectory) return false;
    const std::size_t entry = counts + 4 + kCertificateDirectory * 8;
    if (entry + 8 > image.size()) return false;
    return U32(image.data() + entry) != 0 && U32(image.data() + entry + 4) != 0;
}

}  // namespace

ImageFacts ReadImageFacts(const std::vector<std::uint8_t>& image) {
    ImageFacts facts;
    const RcdataResult marker = FindRcdata(image, u"QVTEST");
    facts.isPe = marker.status != RcdataLookup::NotPe;
    if (!facts.isPe) return facts;
    facts.testCopy = marker.status == RcdataLookup::Found;
    facts.isSigned = HasCertificateTable(image);
    const auto version = pe::FindFirstResource(pe::Span{image.data(), image.size()}, pe::ResourceKey(kVersionType));
    if (version) facts.hasVersion = ReadProductVersion(*version, facts.productVersion);
    return facts;
}

}  // namespace qvpack
