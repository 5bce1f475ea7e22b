// Undoing the x86 filter: the encoder turned some relative addresses of x86
// instructions into absolute ones; this turns them back, in place, over a
// whole decoded block.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lzms::detail {

// The filter's target table, kept across blocks so that it never needs a
// full reset: positions are stored with a per-block bias that grows by more
// than the identification window from one block to the next, so entries left
// by earlier blocks always read as too old.
struct X86Filter {
    std::uint32_t lastUse[65536];
    std::uint32_t bias;

    void Init();
    void Undo(std::uint8_t* data, std::size_t size);
};

}  // namespace lzms::detail
