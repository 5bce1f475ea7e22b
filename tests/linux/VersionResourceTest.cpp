// The version-resource reader that the packager's inspection and the
// emulation's VerQueryValueW share: keys found with ASCII letters folded and
// nothing else, and a damaged tree read as "not found", never past its bytes.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "pe/VersionResource.h"
#include "platform/emulated/EmulatedPlatform.h"
#include "tests/linux/PeImages.h"

namespace qvtest {
namespace {

pe::Span SpanOf(const Bytes& bytes) { return pe::Span{bytes.data(), bytes.size()}; }

// The text at the end of `path` below the root, or nothing when the walk stops.
std::optional<std::u16string> Lookup(const Bytes& block, const std::vector<std::u16string>& path) {
    std::optional<pe::VersionNode> node = pe::ReadVersionNode(SpanOf(block), 0);
    for (const std::u16string& key : path) {
        if (!node) return std::nullopt;
        node = pe::FindVersionChild(SpanOf(block), *node, key);
    }
    if (!node) return std::nullopt;
    return pe::VersionText(SpanOf(block), *node);
}

TEST(VersionResource, KeysMatchWithOnlyAsciiLettersFolded) {
    const Bytes block = VersionBlock(u"2.3.0", {{u"Caf\u00E9", u"accented key"}});
    struct Case {
        std::vector<std::u16string> path;
        std::optional<std::u16string> text;
    };
    const std::vector<Case> cases = {
        {{u"StringFileInfo", u"040904b0", u"ProductVersion"}, u"2.3.0"},
        {{u"STRINGFILEINFO", u"040904B0", u"productversion"}, u"2.3.0"},
        {{u"StringFileInfo", u"040904b0", u"Caf\u00E9"}, u"accented key"},
        {{u"StringFileInfo", u"040904b0", u"CAF\u00C9"}, std::nullopt},  // E-acute is not an ASCII letter
        {{u"StringFileInfo", u"040904b0", u"ProductVersio"}, std::nullopt},
        {{u"StringFileInfo", u"040904e4", u"ProductVersion"}, std::nullopt},
        {{u"VarFileInfo", u"040904b0"}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(emulated::U8(c.path.back()));
        EXPECT_EQ(Lookup(block, c.path), c.text);
    }
    const std::optional<pe::VersionNode> root = pe::ReadVersionNode(SpanOf(block), 0);
    ASSERT_TRUE(root);
    EXPECT_EQ(root->key, u"VS_VERSION_INFO");
    EXPECT_EQ(root->valueBytes, 52u);
}

// Every shorter copy of a whole block (each in a buffer of exactly its own
// size, so AddressSanitizer sees any read past it) has a root that does not
// fit, and a walk that finds nothing.
TEST(VersionResource, ATruncatedBlockHasNoRoot) {
    const Bytes block = VersionBlock(u"2.3.0");
    for (std::size_t size = 0; size < block.size(); ++size) {
        SCOPED_TRACE(size);
        const Bytes prefix(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(size));
        EXPECT_FALSE(pe::ReadVersionNode(SpanOf(prefix), 0));
    }
}

// A node whose declared lengths run past what holds it: the child past its
// parent ends the search, a value past its node is cut at the node's end.
TEST(VersionResource, LengthsPastTheirContainerAreNotFollowed) {
    Bytes block = VersionBlock(u"2.3.0");
    const std::optional<pe::VersionNode> root = pe::ReadVersionNode(SpanOf(block), 0);
    ASSERT_TRUE(root);
    const std::optional<pe::VersionNode> strings = pe::FindVersionChild(SpanOf(block), *root, u"StringFileInfo");
    ASSERT_TRUE(strings);
    Bytes longChild = block;
    const std::size_t childAt = strings->children;  // the 040904b0 table's wLength
    PutLeAt(longChild, childAt, strings->end - childAt + 2, 2);
    EXPECT_EQ(Lookup(longChild, {u"StringFileInfo", u"040904b0", u"ProductVersion"}), std::nullopt);

    const Bytes text = VersionText(u"ProductVersion", u"2.3.0");
    Bytes longValue = text;
    PutLeAt(longValue, 2, 400, 2);  // wValueLength: 400 units in a node of a few dozen bytes
    const std::optional<pe::VersionNode> node = pe::ReadVersionNode(SpanOf(longValue), 0);
    ASSERT_TRUE(node);
    EXPECT_EQ(node->value + node->valueBytes, node->end);
    EXPECT_EQ(pe::VersionText(SpanOf(longValue), *node), u"2.3.0");
}

}  // namespace
}  // namespace qvtest
