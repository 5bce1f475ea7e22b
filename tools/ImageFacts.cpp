// The program reads only ProductVersion from the string table "040904b0"; so
// does this, so that what it reports is what the installer will show.
#include "tools/ImageFacts.h"

#include "common/Utf8.h"
#include "pe/PeResources.h"
#include "pe/VersionResource.h"
#include "tools/PeRcdata.h"

namespace qvpack {

namespace {

// RT_VERSION, the standard resource type of version information.
constexpr std::uint16_t kVersionType = 16;
// Counted from zero.
constexpr std::size_t kCertificateDirectory = 4;

// Assembled byte by byte in little-endian order, so `p` needs no alignment: the bytes 0B 02 give
// 0x20B. Callers check the bounds.
std::uint32_t U16(const std::uint8_t* p) { return p[0] | (p[1] << 8); }
std::uint32_t U32(const std::uint8_t* p) { return U16(p) | (U16(p + 2) << 16); }

bool ReadProductVersion(const pe::Span& resource, std::string& version) {
    std::optional<pe::VersionNode> node = pe::ReadVersionNode(resource, 0);
    if (!node || node->key != u"VS_VERSION_INFO") return false;
    // Goes down one level per key, each search starting at the node found before. A missing level
    // ends it with `version` untouched.
    for (const char16_t* key : {u"StringFileInfo", u"040904b0", u"ProductVersion"}) {
        node = pe::FindVersionChild(resource, *node, key);
        if (!node) return false;
    }
    version = qv::Utf16ToUtf8(pe::VersionText(resource, *node));
    return true;
}

// The certificate table is the fifth data directory of the optional header.
bool HasCertificateTable(const std::vector<std::uint8_t>& image) {
    if (image.size() < 64) return false;
    // The DOS header keeps the offset of the PE header at 0x3C. The next test leaves room for the
    // signature (4 bytes), the COFF header (20) and the optional header's magic (2).
    const std::size_t pe = U32(image.data() + 0x3C);
    if (pe > image.size() || image.size() - pe < 24 + 2) return false;
    const std::size_t optional = pe + 24;
    const std::uint32_t magic = U16(image.data() + optional);
    // The directory count lies at 108 in a PE32+ optional header and at 92 in a PE32 one. With the
    // PE header at 128 in a PE32+ image, `optional` is 152, `counts` 260 and `entry` 296.
    const std::size_t counts = optional + (magic == 0x20B ? 108 : 92);
    if (counts + 4 > image.size()) return false;
    if (U32(image.data() + counts) <= kCertificateDirectory) return false;
    const std::size_t entry = counts + 4 + kCertificateDirectory * 8;
    if (entry + 8 > image.size()) return false;
    // Offset and size must both be set. This shows that a signature is present, not that it
    // verifies.
    return U32(image.data() + entry) != 0 && U32(image.data() + entry + 4) != 0;
}

}  // namespace

// A single search for the marker answers two questions: whether the image is a PE file at all, and
// whether it is a test copy. Without a PE image all other facts keep their defaults.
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
