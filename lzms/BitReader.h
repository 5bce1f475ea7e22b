// The backward bit stream: 16-bit words from the end of the block towards
// its start, each word's bits from bit 15 down to bit 0. The hot loop keeps
// the bit buffer, its count and the read position in registers; the start of
// the block and the count of zero words read before it stay with the caller.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lzms/Bytes.h"

namespace lzms::detail {

struct BackwardLimit {
    const std::uint8_t* begin;  // the start of the block
    const std::uint8_t* end;    // the end of the block
    std::size_t pastStart;      // zero words loaded from before the start
};

struct BitReader {
    std::uint64_t buf;         // the next bit to deliver is bit 63; bits below `avail` are zero
    unsigned avail;            // valid bits in buf
    const std::uint8_t* next;  // just past the next word to load

    void Init(const std::uint8_t* data, std::size_t size, BackwardLimit& limit) {
        limit.begin = data;
        limit.end = data + size;
        limit.pastStart = 0;
        next = limit.end;
        buf = 0;
        avail = 0;
    }

    // Afterwards at least kEnsuredBits bits are buffered: enough for a 15-bit
    // codeword lookahead or the largest run of extra bits (30). A refill adds
    // 32 bits to fewer than 32, so the 64-bit buffer never overflows.
    static constexpr unsigned kEnsuredBits = 32;
    static_assert(kEnsuredBits + 32 <= 64, "a refill must fit beside what is left");

    LZMS_INLINE void Ensure(BackwardLimit& limit) {
        if (avail < kEnsuredBits) {
            if (LZMS_LIKELY(next - limit.begin >= 4)) {
                // Four little-endian bytes hold the next word in their high
                // half and the one after it in their low half.
                next -= 4;
                buf |= static_cast<std::uint64_t>(Load32(next)) << (32 - avail);
                avail += 32;
            } else {
                // Out of line, and by value, so that the reader itself never
                // needs an address and stays in registers.
                *this = RefillNearStart(*this, limit);
            }
        }
    }

    LZMS_NOINLINE static BitReader RefillNearStart(BitReader r, BackwardLimit& limit) {
        for (int k = 0; k < 2; ++k) {
            std::uint64_t w = 0;  // before the start of the block the stream reads as zeros
            if (r.next != limit.begin) {
                r.next -= 2;
                w = Load16(r.next);
            } else {
                ++limit.pastStart;
            }
            r.buf |= w << (48 - r.avail);
            r.avail += 16;
        }
        return r;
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

    // Cb: the bits taken from the stream so far.
    std::uint64_t BitsConsumed(const BackwardLimit& limit) const {
        const std::uint64_t words = static_cast<std::uint64_t>(limit.end - next) / 2 + limit.pastStart;
        return 16 * words - avail;
    }
};

}  // namespace lzms::detail
