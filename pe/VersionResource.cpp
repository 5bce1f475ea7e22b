/*
 * Decodes length-prefixed version nodes into offsets that callers follow level by level: a node
 * from ReadVersionNode or FindVersionChild serves as the parent of the next search, or goes to
 * VersionText. Offsets count from the block's start, so one tree needs the same block throughout.
 */
#include "pe/VersionResource.h"

#include "common/AsciiCase.h"

namespace pe {

namespace {

std::size_t Align4(std::size_t offset) { return (offset + 3) & ~std::size_t{3}; }

std::uint16_t Word(const std::uint8_t* base, std::size_t offset) {
    return static_cast<std::uint16_t>(base[offset] | (base[offset + 1] << 8));
}

}  // namespace

std::optional<VersionNode> ReadVersionNode(Span block, std::size_t offset) {
    if (offset > block.size || block.size - offset < 6) return std::nullopt;
    const std::size_t length = Word(block.data, offset);
    // The minimum of 6 also guarantees that FindVersionChild moves forward on every pass.
    if (length < 6 || length > block.size - offset) return std::nullopt;
    VersionNode node;
    node.end = offset + length;
    node.valueLength = Word(block.data, offset + 2);
    node.isText = Word(block.data, offset + 4) == 1;
    std::size_t at = offset + 6;
    for (;;) {
        if (at + 2 > node.end) return std::nullopt;
        const char16_t c = static_cast<char16_t>(Word(block.data, at));
        at += 2;
        if (c == 0) break;
        node.key += c;
    }
    // With a one-letter key at offset 0, the key ends at 10 and the value starts at 12; if the
    // node ends at 10, clamping keeps the subtraction below from wrapping.
    node.value = Align4(at) > node.end ? node.end : Align4(at);
    node.valueBytes = node.isText ? std::size_t{node.valueLength} * 2 : node.valueLength;
    if (node.valueBytes > node.end - node.value) node.valueBytes = node.end - node.value;
    // This may lie past the end when there are no children; FindVersionChild's loop condition then
    // finds none.
    node.children = Align4(node.value + node.valueBytes);
    return node;
}

std::optional<VersionNode> FindVersionChild(Span block, const VersionNode& parent, const std::u16string& key) {
    // A child is read within its parent only: a length that runs past the parent ends the search.
    const Span inside{block.data, parent.end};
    for (std::size_t at = parent.children; at + 6 <= parent.end;) {
        std::optional<VersionNode> child = ReadVersionNode(inside, at);
        if (!child) return std::nullopt;
        if (qv::EqualsAsciiNoCase(child->key, key)) return child;
        at = Align4(child->end);
    }
    return std::nullopt;
}

std::u16string VersionText(Span block, const VersionNode& node) {
    std::u16string text;
    // An odd last byte is ignored.
    for (std::size_t at = node.value; at + 2 <= node.value + node.valueBytes; at += 2) {
        const char16_t c = static_cast<char16_t>(Word(block.data, at));
        if (c == 0) break;
        text += c;
    }
    return text;
}

}  // namespace pe
