// The backward bit stream: 16-bit words from the end of the block towards
// its start, each word's bits from bit 15 down to bit 0.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lzms/Bytes.h"

namespace lzms::detail {

struct BitReader {
    std::uint64_t buf;    // the next bit to deliver is bit 63; bits below `avail` are zero
    unsigned avail;       // valid bits in buf
    const std::uint8_t* in;
    std::size_t end;      // byte offset just past the next word to load
    std::size_t loaded;   // words loaded, counting the zero words read past the start

    void Init(const std::uint8_t* data, std::size_t size) {
        in = data;
        end = size;
        buf = 0;
        avail = 0;
        loaded = 0;
    }

    // Afterwards at least 32 bits are buffered: enough for a 15-bit codeword
    // lookahead or the largest run of extra bits (30).
    LZMS_INLINE void Ensure() {
        if (avail < 32) {
            if (LZMS_LIKELY(end >= 4)) {
                // Four little-endian bytes hold the next word in their high
                // half and the one after it in their low half.
                end -= 4;
                buf |= static_cast<std::uint64_t>(Load32(in + end)) << (32 - avail);
                avail += 32;
                loaded += 2;
            } else {
                RefillNearStart();
            }
        }
    }

    LZMS_NOINLINE void RefillNearStart() {
        for (int k = 0; k < 2; ++k) {
            std::uint64_t w = 0;  // before the start of the block the stream reads as zeros
            if (end >= 2) {
                end -= 2;
                w = Load16(in + end);
            }
            buf |= w << (48 - avail);
            avail += 16;
            ++loaded;
        }
    }

    LZMS_INLINE std::uint64_t Peek() const { return buf; }

    LZMS_INLINE void Consume(unsigned n) {
        buf <<= n;
        avail -= n;
    }

    // Reads n bits (0 <= n <= 32, buffered by Ensure), first bit most significant.
    LZMS_INLINE std::uint32_t Read(unsigned n) {
        const std::uint32_t v = static_cast<std::uint32_t>((buf >> 1) >> (63 - n));
        buf <<= n;
        avail -= n;
        return v;
    }

    // Bits taken from the stream so far.
    std::uint64_t BitsConsumed() const { return 16 * static_cast<std::uint64_t>(loaded) - avail; }
};

}  // namespace lzms::detail
