// Decoding of raw LZMS blocks: the item loop over the two streams, matches,
// repeat queues, and the final checks.
//
// Why it is fast, point by point:
//  1. The item loop keeps both streams in locals: the range decoder's range,
//     code and read position, the bit reader's 64-bit buffer, its count and
//     read position, the output position and the two decisions every match
//     takes. What is needed only now and then (the ends of the block, the
//     counts of words read past them, the repeat queues, the output's start)
//     lives in the BlockDecoder, in memory, out of the registers' way.
//  2. No read is bounds-checked one by one. The format lets both streams
//     read as zeros past their end of the block; the readers count those
//     words, and one check at the end (F + R <= W, below) rejects any block
//     that really needed them. The hot path tests a refill, never a bit.
//  3. The bit reader refills 32 bits at once, so a codeword (at most 15 bits)
//     or a run of extra bits (at most 30) each needs one refill test, and
//     those tests are rarely taken.
//  4. A Huffman symbol is one lookup of TableBits bits (9 or 10) for almost
//     every codeword, and a second one in a subtable for the longer ones; an
//     entry packs (symbol << 4) | length into 16 bits.
//  5. The codes are rebuilt often (every 512 or 1,024 symbols), so the
//     rebuild is cheap (HuffmanCode.cpp), and the code of equal frequencies
//     that every block starts with is kept per alphabet size.
//  6. Literals come in runs and get a loop of their own; past the fourth
//     literal of a run every decision uses the probability of state 0,
//     which the loop then holds in registers.
//  7. Matches copy whole words and may write up to kCopySlack bytes past
//     their end, which later items overwrite; offset 1 is a run of one byte
//     stored as words, and offsets of 16 and more copy 16 bytes at a time.
//     The source of a match is often far back and cold: it is prefetched
//     while the length is decoded.
//  8. A probability is clamped without a branch, and the repeat queues are
//     brought up to date lazily, only when a match of their kind comes.
//  9. The x86 filter scans 32 positions at once (SSE2 where there is one) and
//     never clears its 256 KiB table between blocks (X86Filter.h).
// Every condition that the input must meet goes through LZMS_CHECK (Check.h).
#include <cstring>
#include <new>

#include "lzms/BitReader.h"
#include "lzms/Bytes.h"
#include "lzms/Check.h"
#include "lzms/HuffmanCode.h"
#include "lzms/Lzms.h"
#include "lzms/RangeDecoder.h"
#include "lzms/SlotTables.h"
#include "lzms/X86Filter.h"

namespace lzms {

using namespace detail;

namespace detail {

// Repeat queues: three referable entries plus a fourth, and the source of
// the latest match, which joins the front only once the next item is done.
// The queue is only looked at by matches of its own kind, so the end-of-item
// step is carried out lazily, when such a match comes: the pending source
// has joined the front if any item followed the match that left it.
template <class T>
struct RepeatQueue {
    T q[4];
    T pending;
    bool hasPending;
    std::size_t pendingEnd;  // output position right after the match that left `pending`

    void Reset(T a, T b, T c, T d) {
        q[0] = a;
        q[1] = b;
        q[2] = c;
        q[3] = d;
        pending = a;
        hasPending = false;
        pendingEnd = 0;
    }

    LZMS_INLINE void Insert(T v) {
        q[3] = q[2];
        q[2] = q[1];
        q[1] = q[0];
        q[0] = v;
    }

    // Brings the queue up to date at the start of a match at `pos`.
    LZMS_INLINE void Catch(std::size_t pos) {
        if (hasPending && pos != pendingEnd) {
            Insert(pending);
            hasPending = false;
        }
    }

    // Removes slot j; the last entry stays where it was and so appears twice.
    LZMS_INLINE T Take(unsigned j) {
        const T v = q[j];
        for (unsigned k = j; k < 3; ++k) q[k] = q[k + 1];
        return v;
    }

    // The end of a match of this kind that ends at `end` with source v.
    LZMS_INLINE void Finish(T v, std::size_t end) {
        if (hasPending) Insert(pending);
        pending = v;
        hasPending = true;
        pendingEnd = end;
    }
};

}  // namespace detail

// Everything a block needs beyond its input and output, allocated once and
// reused: block after block only the models are reset.
class BlockDecoder {
public:
    DecisionClass<16> mainDecision;
    DecisionClass<32> matchDecision;
    DecisionClass<64> lzDecision;
    DecisionClass<64> lzRep0Decision;
    DecisionClass<64> lzRep1Decision;
    DecisionClass<64> deltaDecision;
    DecisionClass<64> deltaRep0Decision;
    DecisionClass<64> deltaRep1Decision;

    AdaptiveCode<256, 10, 1024> literalCode;
    AdaptiveCode<kNumOffsetSlots, 10, 1024> lzOffsetCode;
    AdaptiveCode<kNumLengthSlots, 9, 512> lengthCode;
    AdaptiveCode<kNumOffsetSlots, 10, 1024> deltaOffsetCode;
    AdaptiveCode<8, 7, 512> powerCode;

    X86Filter x86;

    // What the hot loop needs only now and then: kept here, in memory, so
    // that the loop's registers hold the stream and output positions.
    ForwardLimit forward;
    BackwardLimit backward;
    const std::uint8_t* outStart;
    RepeatQueue<std::uint32_t> lzQueue;
    RepeatQueue<std::uint64_t> deltaQueue;  // (power << 32) | raw offset

    bool Decode(const std::uint8_t* in, std::size_t inSize, std::uint8_t* out, std::size_t outSize);
};

void BlockDecoderDeleter::operator()(BlockDecoder* decoder) const { delete decoder; }

BlockDecoderPtr CreateBlockDecoder() {
    BlockDecoderPtr decoder(new (std::nothrow) BlockDecoder);
    if (decoder) decoder->x86.Init();
    return decoder;
}

namespace {

// Raw blocks address positions with 32 bits (the repeat queue of LZ offsets
// holds them as such); the format itself stops at 1 GiB.
constexpr std::size_t kMaxRawBlockSize = std::size_t{1} << 30;
static_assert(kMaxRawBlockSize <= 0xFFFFFFFFu, "offsets and positions are held in 32 bits");

// Point 3: one refill serves a whole codeword, or a whole run of extra bits.
constexpr unsigned MaxExtraBits() {
    unsigned most = 0;
    for (const SlotRun& r : kOffsetRuns) most = r.extraBits > most ? r.extraBits : most;
    for (const SlotRun& r : kLengthRuns) most = r.extraBits > most ? r.extraBits : most;
    return most;
}
static_assert(kNumOffsetSlots <= kMaxAlphabet && kNumLengthSlots <= kMaxAlphabet, "alphabets the builder takes");
static_assert(kMaxCodewordLength <= BitReader::kEnsuredBits, "a codeword must be buffered whole");
static_assert(MaxExtraBits() <= BitReader::kEnsuredBits, "extra bits must be buffered whole");

template <class Code>
LZMS_INLINE unsigned DecodeSymbol(BitReader& bits, Code& code, BackwardLimit& limit) {
    bits.Ensure(limit);
    const std::uint64_t window = bits.Peek();
    unsigned entry = code.table[window >> (64 - Code::kTableBits)];
    unsigned length = entry & 15;
    if (LZMS_UNLIKELY(length == 0)) {
        const unsigned subBits = code.subBits;
        const unsigned sub = static_cast<unsigned>(window >> (64 - Code::kTableBits - subBits)) & ((1u << subBits) - 1);
        entry = code.table[(1u << Code::kTableBits) + ((entry >> 4) << subBits) + sub];
        length = Code::kTableBits + (entry & 15);
    }
    bits.Consume(length);
    const unsigned symbol = entry >> 4;
    code.Count(symbol);
    return symbol;
}

// Lengths mostly come from the first 26 slots, which have no extra bits.
template <class Code, unsigned N>
LZMS_INLINE std::uint32_t DecodeLength(BitReader& bits, Code& code, const SlotTable<N>& slots, BackwardLimit& limit) {
    const unsigned slot = DecodeSymbol(bits, code, limit);
    std::uint32_t value = slots.base[slot];
    if (slots.extra[slot] != 0) {
        bits.Ensure(limit);
        value += bits.Read(slots.extra[slot]);
    }
    return value;
}

template <class Code, unsigned N>
LZMS_INLINE std::uint32_t DecodeValue(BitReader& bits, Code& code, const SlotTable<N>& slots, BackwardLimit& limit) {
    const unsigned slot = DecodeSymbol(bits, code, limit);
    bits.Ensure(limit);
    return slots.base[slot] + bits.Read(slots.extra[slot]);
}

// Bytes that a fast copy may write past the end of its match: later items
// overwrite them, so the output must only have room for them.
// The word copies below write at most 15 bytes past the end (a match of one
// byte whose first 16 bytes go in two words).
constexpr std::size_t kCopySlack = 32;
static_assert(kCopySlack >= 2 * sizeof(std::uint64_t) - 1, "room for the two unconditional words");

LZMS_INLINE void Copy8(std::uint8_t* dst, const std::uint8_t* src) {
    std::uint64_t w;
    std::memcpy(&w, src, 8);
    std::memcpy(dst, &w, 8);
}

LZMS_INLINE void Copy16(std::uint8_t* dst, const std::uint8_t* src) {
    std::uint8_t w[16];
    std::memcpy(w, src, 16);
    std::memcpy(dst, w, 16);
}

LZMS_INLINE void CopyMatch(std::uint8_t* dst, const std::uint8_t* outEnd, std::size_t offset, std::size_t length) {
    const std::uint8_t* src = dst - offset;
    std::uint8_t* const end = dst + length;
    if (LZMS_LIKELY(static_cast<std::size_t>(outEnd - end) >= kCopySlack)) {
        if (LZMS_LIKELY(offset >= 8)) {
            // Whole words, possibly writing up to 15 bytes past the match.
            // Every word read lies before the word written, so overlapping
            // matches come out right. Most matches are short: their first
            // 16 bytes go without a test of the length.
            Copy8(dst, src);
            Copy8(dst + 8, src + 8);
            if (LZMS_UNLIKELY(length > 16)) {
                dst += 16;
                src += 16;
                if (offset >= 16) {
                    // Sixteen bytes at a time: each read still lies before
                    // the bytes it is written to.
                    do {
                        Copy16(dst, src);
                        dst += 16;
                        src += 16;
                    } while (dst < end);
                    return;
                }
                do {
                    Copy8(dst, src);
                    dst += 8;
                    src += 8;
                } while (dst < end);
            }
            return;
        }
        if (offset == 1) {
            // A run of one byte: word stores of it.
            const std::uint64_t run = dst[-1] * 0x0101010101010101ull;
            do {
                std::memcpy(dst, &run, 8);
                dst += 8;
            } while (dst < end);
            return;
        }
    }
    while (dst != end) *dst++ = *src++;
}

}  // namespace

bool BlockDecoder::Decode(const std::uint8_t* in, std::size_t inSize, std::uint8_t* out, std::size_t n) {
    mainDecision.Reset();
    matchDecision.Reset();
    lzDecision.Reset();
    lzRep0Decision.Reset();
    lzRep1Decision.Reset();
    deltaDecision.Reset();
    deltaRep0Decision.Reset();
    deltaRep1Decision.Reset();

    const unsigned offsetSlots = NumOffsetSlots(n);
    literalCode.Reset(256);
    lzOffsetCode.Reset(offsetSlots);
    lengthCode.Reset(kNumLengthSlots);
    deltaOffsetCode.Reset(offsetSlots);
    powerCode.Reset(8);

    RangeDecoder rd;
    rd.Init(in, inSize, forward);
    BitReader bits;
    bits.Init(in, inSize, backward);
    lzQueue.Reset(1, 2, 3, 4);
    deltaQueue.Reset(1, 2, 3, 4);  // power 0, raw offsets 1 to 4
    outStart = out;

    // The two decisions of every match keep their states in registers.
    unsigned mainState = 0, matchState = 0;
    std::uint8_t* op = out;
    std::uint8_t* const outEnd = out + n;
    while (op != outEnd) {
        // Literals come in runs: a loop of their own keeps them tight.
        while (!rd.Decide<16>(mainDecision.probs, mainState, forward)) {
            *op++ = static_cast<std::uint8_t>(DecodeSymbol(bits, literalCode, backward));
            if (LZMS_UNLIKELY(op == outEnd)) goto done;
            if (mainState == 0) {
                // Four literals in a row: every further literal of the run
                // decides with the probability of state 0, held in registers
                // rather than stored and loaded again for each bit.
                Probability p = mainDecision.probs[0];
                while (rd.DecodeBit(p, forward) == 0) {
                    *op++ = static_cast<std::uint8_t>(DecodeSymbol(bits, literalCode, backward));
                    if (LZMS_UNLIKELY(op == outEnd)) {
                        mainDecision.probs[0] = p;
                        goto done;
                    }
                }
                mainDecision.probs[0] = p;
                mainState = 1;  // state 0, then the 1 that ended the run
                break;
            }
        }
        const std::size_t pos = static_cast<std::size_t>(op - outStart);
        if (!rd.Decide<32>(matchDecision.probs, matchState, forward)) {
            lzQueue.Catch(pos);
            std::uint32_t offset;
            if (!rd.Decide(lzDecision, forward)) {
                offset = DecodeValue(bits, lzOffsetCode, kOffsetSlots, backward);
            } else {
                const unsigned slot = !rd.Decide(lzRep0Decision, forward)   ? 0
                                      : !rd.Decide(lzRep1Decision, forward) ? 1
                                                                            : 2;
                offset = lzQueue.Take(slot);
            }
            // The source is often far back and out of the cache: fetch it
            // while the length is being decoded.
            if (LZMS_LIKELY(offset <= pos)) LZMS_PREFETCH(op - offset);
            const std::uint32_t length = DecodeLength(bits, lengthCode, kLengthSlots, backward);
            LZMS_CHECK(offset <= pos && length <= static_cast<std::size_t>(outEnd - op));
            CopyMatch(op, outEnd, offset, length);
            op += length;
            lzQueue.Finish(offset, pos + length);
        } else {
            deltaQueue.Catch(pos);
            std::uint64_t source;
            if (!rd.Decide(deltaDecision, forward)) {
                const std::uint64_t power = DecodeSymbol(bits, powerCode, backward);
                source = (power << 32) | DecodeValue(bits, deltaOffsetCode, kOffsetSlots, backward);
            } else {
                const unsigned slot = !rd.Decide(deltaRep0Decision, forward)   ? 0
                                      : !rd.Decide(deltaRep1Decision, forward) ? 1
                                                                               : 2;
                source = deltaQueue.Take(slot);
            }
            const std::uint32_t length = DecodeLength(bits, lengthCode, kLengthSlots, backward);
            const unsigned power = static_cast<unsigned>(source >> 32);
            const std::size_t span = std::size_t{1} << power;
            const std::uint64_t distance = (source & 0xFFFFFFFFu) << power;
            LZMS_CHECK(distance + span <= pos && length <= static_cast<std::size_t>(outEnd - op));
            const std::size_t back = static_cast<std::size_t>(distance);
            const std::uint8_t* const near = op - span;
            const std::uint8_t* const far = op - back;
            const std::uint8_t* const farNear = far - span;
            for (std::size_t i = 0; i < length; ++i) op[i] = static_cast<std::uint8_t>(near[i] + far[i] - farNear[i]);
            op += length;
            deltaQueue.Finish(source, pos + length);
        }
    }

done:
    // The forward stream read F words, and a reader that always keeps 16 bits
    // buffered holds R words of the backward stream; valid blocks have
    // F + R == W, so anything more means one stream overran the block or ran
    // into the other.
    const std::uint64_t backwardWords = (bits.BitsConsumed(backward) + 15) / 16 + 1;
    LZMS_CHECK(rd.WordsRead(in, forward) + backwardWords <= inSize / 2);

    x86.Undo(out, n);
    return true;
}

bool DecodeBlock(BlockDecoder& decoder, const std::uint8_t* in, std::size_t inSize, std::uint8_t* out,
                 std::size_t outSize) {
    LZMS_CHECK(outSize != 0);
    if (inSize == outSize) {  // stored: LZMS could not make it smaller
        std::memcpy(out, in, outSize);
        return true;
    }
    LZMS_CHECK(inSize < outSize && outSize <= kMaxRawBlockSize);
    LZMS_CHECK(inSize >= 4 && (inSize & 1) == 0);  // both streams are of 16-bit words
    return decoder.Decode(in, inSize, out, outSize);
}

}  // namespace lzms
