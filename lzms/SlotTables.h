// The slot tables that turn a Huffman slot symbol plus its extra bits into an
// offset or a length: base[s + 1] = base[s] + 2^extra[s], base[0] = 1.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lzms::detail {

inline constexpr unsigned kNumOffsetSlots = 799;
inline constexpr unsigned kNumLengthSlots = 54;

template <unsigned N>
struct SlotTable {
    std::uint32_t base[N];
    std::uint8_t extra[N];
};

struct SlotRun {
    unsigned slots;
    unsigned extraBits;
};

template <unsigned N, std::size_t R>
constexpr SlotTable<N> MakeSlotTable(const SlotRun (&runs)[R]) {
    SlotTable<N> t{};
    unsigned s = 0;
    std::uint32_t base = 1;
    for (std::size_t r = 0; r < R; ++r) {
        for (unsigned k = 0; k < runs[r].slots; ++k) {
            t.base[s] = base;
            t.extra[s] = static_cast<std::uint8_t>(runs[r].extraBits);
            base += std::uint32_t{1} << runs[r].extraBits;
            ++s;
        }
    }
    return t;
}

inline constexpr SlotRun kOffsetRuns[] = {{8, 0},   {9, 2},   {7, 3},   {10, 4},  {15, 5},   {15, 6},  {20, 7},
                                          {20, 8},  {30, 9},  {33, 10}, {40, 11}, {42, 12},  {45, 13}, {60, 14},
                                          {73, 15}, {80, 16}, {85, 17}, {95, 18}, {105, 19}, {6, 20},  {1, 30}};
inline constexpr SlotRun kLengthRuns[] = {{26, 0}, {4, 1}, {6, 2}, {4, 3},  {5, 4},  {2, 5}, {1, 6},
                                          {1, 7},  {1, 8}, {1, 9}, {1, 10}, {1, 16}, {1, 30}};

inline constexpr SlotTable<kNumOffsetSlots> kOffsetSlots = MakeSlotTable<kNumOffsetSlots>(kOffsetRuns);
inline constexpr SlotTable<kNumLengthSlots> kLengthSlots = MakeSlotTable<kNumLengthSlots>(kLengthRuns);

static_assert(kOffsetSlots.base[11] == 21 && kOffsetSlots.base[17] == 45 && kOffsetSlots.base[18] == 53);
static_assert(kOffsetSlots.base[798] == 106685605u && kOffsetSlots.extra[798] == 30);
static_assert(kLengthSlots.base[52] == 2219 && kLengthSlots.base[53] == 67755 && kLengthSlots.extra[53] == 30);

// Both offset codes of a block use the slots whose base lies below the
// block's size: no offset of a valid block can reach further.
inline unsigned NumOffsetSlots(std::size_t blockSize) {
    unsigned lo = 0, hi = kNumOffsetSlots;  // count of bases < blockSize lies in [lo, hi]
    while (lo < hi) {
        unsigned mid = (lo + hi) / 2;
        if (kOffsetSlots.base[mid] < blockSize)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

}  // namespace lzms::detail
