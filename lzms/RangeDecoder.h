// The binary range decoder of the forward stream and its adaptive
// probabilities. Kept inline: the hot loop holds `range`, `code` and the
// read position in registers; the end of the block and the count of words
// read past it are rarely needed and stay with the caller.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lzms/Bytes.h"

namespace lzms::detail {

// A probability is the count of zeros among the last 64 bits decoded with it.
struct Probability {
    std::uint64_t bits;  // the last 64 bits, newest in bit 0
    std::uint32_t zeros;
};

inline constexpr Probability kInitialProbability = {0x0000000055555555u, 48};
// A probability counts zeros out of 64, so it scales range >> 6, and zeros
// lies in 0..64: the clamp in DecodeBit relies on both.
static_assert(sizeof(Probability::bits) * 8 == 64, "the history holds 64 decisions");

// A decision class: one probability per state; the state is the class's
// last few decoded bits.
template <unsigned States>
struct DecisionClass {
    Probability probs[States];
    unsigned state;

    void Reset() {
        for (auto& p : probs) p = kInitialProbability;
        state = 0;
    }
};

// Where the forward stream ends, and how many words were "read" beyond that
// end (as zeros): needed only when normalizing and for the final accounting.
struct ForwardLimit {
    const std::uint8_t* end;
    std::size_t pastEnd;
};

struct RangeDecoder {
    std::uint32_t range;
    std::uint32_t code;
    const std::uint8_t* next;  // the next word to read

    void Init(const std::uint8_t* data, std::size_t size, ForwardLimit& limit) {
        range = 0xFFFFFFFFu;
        code = (static_cast<std::uint32_t>(Load16(data)) << 16) | Load16(data + 2);
        next = data + 4;
        limit.end = data + size;
        limit.pastEnd = 0;
    }

    // F: the number of words read, those past the end included.
    std::size_t WordsRead(const std::uint8_t* data, const ForwardLimit& limit) const {
        return static_cast<std::size_t>(next - data) / 2 + limit.pastEnd;
    }

    LZMS_INLINE unsigned DecodeBit(Probability& p, ForwardLimit& limit) {
        if (range <= 0xFFFF) {
            range <<= 16;
            code <<= 16;
            // Past the end of the block the stream reads as zeros; the final
            // accounting (F + R <= W) rejects a block that really needed them.
            if (LZMS_LIKELY(next != limit.end)) {
                code |= Load16(next);
                next += 2;
            } else {
                ++limit.pastEnd;
            }
        }
        // zeros is 0..64; the probability is clamped to 1..63 without a branch.
        const std::uint32_t prob = (p.zeros | (p.zeros == 0)) - (p.zeros >> 6);
        const std::uint32_t bound = (range >> 6) * prob;
        unsigned bit;
        if (code < bound) {
            range = bound;
            bit = 0;
        } else {
            range -= bound;
            code -= bound;
            bit = 1;
        }
        p.zeros = p.zeros + static_cast<std::uint32_t>(p.bits >> 63) - bit;
        p.bits = (p.bits << 1) | bit;
        return bit;
    }

    // A decision whose state the caller keeps (in a register).
    template <unsigned States>
    LZMS_INLINE unsigned Decide(Probability* probs, unsigned& state, ForwardLimit& limit) {
        const unsigned bit = DecodeBit(probs[state], limit);
        state = ((state << 1) | bit) & (States - 1);
        return bit;
    }

    template <unsigned States>
    LZMS_INLINE unsigned Decide(DecisionClass<States>& c, ForwardLimit& limit) {
        return Decide<States>(c.probs, c.state, limit);
    }
};

}  // namespace lzms::detail
