// The VS_VERSIONINFO tree of a version resource, read from its bytes: the one
// reader that the packager's inspection (the ProductVersion a built
// executable will show) and the emulation's VerQueryValueW share. Every
// node is checked against the bytes it lies in before it is followed, so a
// damaged resource gives "not found", never a read outside it.
//
// A node: wLength, wValueLength, wType (1 for text), the key (UTF-16, ending
// in a zero unit), padding to 4 bytes, the value, padding to 4 bytes, then its
// children, each a node, up to wLength.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "pe/PeResources.h"

namespace pe {

struct VersionNode {
    std::size_t end = 0;            // offset one past the node, within the block
    std::uint16_t valueLength = 0;  // wValueLength as written: units of text, or bytes
    std::u16string key;
    std::size_t value = 0;       // offset of the value
    std::size_t valueBytes = 0;  // bytes of the value, never past the node's end
    std::size_t children = 0;    // offset of the first child
    bool isText = false;
};

// The node at `offset` of `block`; nothing when it does not fit in the block.
std::optional<VersionNode> ReadVersionNode(Span block, std::size_t offset);

// The first child of `parent` whose key equals `key` with ASCII letters
// folded (VerQueryValueW's keys ignore case); nothing when there is none or a
// child before it is damaged.
std::optional<VersionNode> FindVersionChild(Span block, const VersionNode& parent, const std::u16string& key);

// A text value, up to its first zero unit.
std::u16string VersionText(Span block, const VersionNode& node);

}  // namespace pe
