// Decoding of raw LZMS blocks: the item loop over the two streams, matches,
// repeat queues, and the final checks.
#include <cstring>
#include <new>

#include "lzms/BitReader.h"
#include "lzms/Bytes.h"
#include "lzms/HuffmanCode.h"
#include "lzms/Lzms.h"
#include "lzms/RangeDecoder.h"
#include "lzms/SlotTables.h"
#include "lzms/X86Filter.h"

namespace lzms {

using namespace detail;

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

    bool Decode(const std::uint8_t* in, std::size_t inSize, std::uint8_t* out, std::size_t outSize);
};

void BlockDecoderDeleter::operator()(BlockDecoder* decoder) const { delete decoder; }

BlockDecoderPtr CreateBlockDecoder() {
    BlockDecoderPtr decoder(new (std::nothrow) BlockDecoder);
    if (decoder) decoder->x86.Init();
    return decoder;
}

namespace {

// Raw blocks address positions with 32 bits; the format itself stops at 1 GiB.
constexpr std::size_t kMaxRawBlockSize = std::size_t{1} << 30;

template <class Code>
LZMS_INLINE unsigned DecodeSymbol(BitReader& bits, Code& code) {
    bits.Ensure();
    const std::uint64_t window = bits.Peek();
    unsigned entry = code.table[window >> (64 - Code::kTableBits)];
    unsigned length = entry & 15;
    if (LZMS_UNLIKELY(length == 0)) {
        const unsigned sub = static_cast<unsigned>(window >> (64 - kMaxCodewordLength)) & ((1u << Code::kSubBits) - 1);
        entry = code.table[(1u << Code::kTableBits) + ((entry >> 4) << Code::kSubBits) + sub];
        length = Code::kTableBits + (entry & 15);
    }
    bits.Consume(length);
    const unsigned symbol = entry >> 4;
    code.Count(symbol);
    return symbol;
}

template <class Code, unsigned N>
LZMS_INLINE std::uint32_t DecodeValue(BitReader& bits, Code& code, const SlotTable<N>& slots) {
    const unsigned slot = DecodeSymbol(bits, code);
    bits.Ensure();
    return slots.base[slot] + bits.Read(slots.extra[slot]);
}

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

LZMS_INLINE void CopyMatch(std::uint8_t* out, std::size_t pos, std::size_t n, std::size_t offset, std::size_t length) {
    std::uint8_t* dst = out + pos;
    const std::uint8_t* src = dst - offset;
    std::uint8_t* const end = dst + length;
    if (LZMS_LIKELY(offset >= 8 && n - pos - length >= 8)) {
        // Whole words, possibly writing up to 7 bytes past the match (inside
        // the output; later items overwrite them). Every word read lies
        // before the word written, so overlapping matches come out right.
        do {
            std::memcpy(dst, src, 8);
            dst += 8;
            src += 8;
        } while (dst < end);
    } else if (offset == 1) {
        std::memset(dst, dst[-1], length);
    } else {
        while (dst != end) *dst++ = *src++;
    }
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

    const std::size_t words = inSize / 2;
    RangeDecoder rd;
    rd.Init(in, inSize);
    BitReader bits;
    bits.Init(in, inSize);

    RepeatQueue<std::uint32_t> lzQueue;
    lzQueue.Reset(1, 2, 3, 4);
    // A delta source is (power << 32) | raw offset.
    RepeatQueue<std::uint64_t> deltaQueue;
    deltaQueue.Reset(1, 2, 3, 4);

    std::size_t pos = 0;
    while (pos < n) {
        if (!rd.Decide(mainDecision)) {
            out[pos++] = static_cast<std::uint8_t>(DecodeSymbol(bits, literalCode));
            continue;
        }
        if (!rd.Decide(matchDecision)) {
            std::uint32_t offset;
            lzQueue.Catch(pos);
            if (!rd.Decide(lzDecision)) {
                offset = DecodeValue(bits, lzOffsetCode, kOffsetSlots);
            } else {
                const unsigned slot = !rd.Decide(lzRep0Decision) ? 0 : !rd.Decide(lzRep1Decision) ? 1 : 2;
                offset = lzQueue.Take(slot);
            }
            const std::uint32_t length = DecodeValue(bits, lengthCode, kLengthSlots);
            if (LZMS_UNLIKELY(offset > pos || length > n - pos)) return false;
            CopyMatch(out, pos, n, offset, length);
            pos += length;
            lzQueue.Finish(offset, pos);
        } else {
            std::uint64_t source;
            deltaQueue.Catch(pos);
            if (!rd.Decide(deltaDecision)) {
                const std::uint64_t power = DecodeSymbol(bits, powerCode);
                source = (power << 32) | DecodeValue(bits, deltaOffsetCode, kOffsetSlots);
            } else {
                const unsigned slot = !rd.Decide(deltaRep0Decision) ? 0 : !rd.Decide(deltaRep1Decision) ? 1 : 2;
                source = deltaQueue.Take(slot);
            }
            const std::uint32_t length = DecodeValue(bits, lengthCode, kLengthSlots);
            const unsigned power = static_cast<unsigned>(source >> 32);
            const std::size_t span = std::size_t{1} << power;
            const std::uint64_t distance = (source & 0xFFFFFFFFu) << power;
            if (LZMS_UNLIKELY(distance + span > pos || length > n - pos)) return false;
            std::uint8_t* p = out + pos;
            const std::size_t back = static_cast<std::size_t>(distance);
            for (std::size_t i = 0; i < length; ++i)
                p[i] = static_cast<std::uint8_t>(p[i - span] + p[i - back] - p[i - back - span]);
            pos += length;
            deltaQueue.Finish(source, pos);
        }
    }

    // The forward stream read F words, and a reader that always keeps 16 bits
    // buffered holds R words of the backward stream; valid blocks have
    // F + R == W, so anything more means one stream overran the block or ran
    // into the other.
    const std::uint64_t backwardWords = (bits.BitsConsumed() + 15) / 16 + 1;
    if (rd.WordsRead(in) + backwardWords > words) return false;

    x86.Undo(out, n);
    return true;
}

bool DecodeBlock(BlockDecoder& decoder, const std::uint8_t* in, std::size_t inSize, std::uint8_t* out,
                 std::size_t outSize) {
    if (outSize == 0) return false;
    if (inSize == outSize) {  // stored: LZMS could not make it smaller
        std::memcpy(out, in, outSize);
        return true;
    }
    if (inSize > outSize || inSize < 4 || (inSize & 1) != 0 || outSize > kMaxRawBlockSize) return false;
    return decoder.Decode(in, inSize, out, outSize);
}

}  // namespace lzms
