#include "lzms/X86Filter.h"

#include <cstring>

#include "lzms/Bytes.h"

#if (defined(__SSE2__) || defined(_M_X64)) && !defined(LZMS_PORTABLE)  // set by the tests of the portable code
#include <emmintrin.h>
#define LZMS_X86_SSE2 1
#endif

namespace lzms::detail {
namespace {

constexpr std::uint32_t kWindow = 65535;        // how far back a target counts as recently used
constexpr std::int64_t kMaxDistance = 1023;     // translation distance after a recent target
constexpr std::int64_t kMaxCallDistance = 511;  // the same for E8 calls
constexpr std::size_t kTail = 16;               // the last bytes never start an instruction

// Bytes that can start a recognized instruction: 48 4C E8 E9 F0 FF.
inline bool IsCandidate(std::uint8_t b) { return (b & 0xFB) == 0x48 || (b & 0xFE) == 0xE8 || b == 0xF0 || b == 0xFF; }

// Bit k of the result is set when data[i + k] may start an instruction.
// The portable variant looks at the opcodes alone; the SSE2 one also looks at
// the one or two bytes after each, so that text ('H' is 48, 'L' is 4C) and
// data rarely stop the scan. Either way the exact patterns are checked one
// by one afterwards, so both give the same output. Reads data[i, i + 18)
// when `room` is set, else data[i, i + 17). The variant this build uses is
// chosen once, below.
[[maybe_unused]] unsigned CandidateMaskPortable(const std::uint8_t* data, std::size_t i, bool) {
    unsigned mask = 0;
    for (unsigned k = 0; k < 16; ++k) mask |= static_cast<unsigned>(IsCandidate(data[i + k])) << k;
    return mask;
}

#ifdef LZMS_X86_SSE2
LZMS_INLINE unsigned CandidateMaskSse2(const std::uint8_t* data, std::size_t i, bool room) {
    const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + 1));
    const auto eq = [](__m128i a, int b) { return _mm_cmpeq_epi8(a, _mm_set1_epi8(static_cast<char>(b))); };
    const auto masked = [](__m128i a, int m) { return _mm_and_si128(a, _mm_set1_epi8(static_cast<char>(m))); };
    // 48/4C followed by 8B/8D (and 89/8F, which the exact test drops).
    __m128i rex = _mm_and_si128(eq(masked(v0, 0xFB), 0x48), eq(masked(v1, 0xF9), 0x89));
    __m128i lock = _mm_and_si128(eq(v0, 0xF0), eq(v1, 0x83));
    if (room) {
        const __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + 2));
        rex = _mm_and_si128(rex, eq(masked(v2, 0x07), 0x05));
        lock = _mm_and_si128(lock, eq(v2, 0x05));
    }
    const __m128i call = _mm_or_si128(eq(masked(v0, 0xFE), 0xE8), _mm_and_si128(eq(v0, 0xFF), eq(v1, 0x15)));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(rex, lock), call)));
}
LZMS_INLINE unsigned CandidateMask(const std::uint8_t* data, std::size_t i, bool room) {
    return CandidateMaskSse2(data, i, room);
}
#else
LZMS_INLINE unsigned CandidateMask(const std::uint8_t* data, std::size_t i, bool room) {
    return CandidateMaskPortable(data, i, room);
}
#endif

}  // namespace

void X86Filter::Init() {
    std::memset(lastUse, 0, sizeof lastUse);
    bias = kWindow + 1;
}

void X86Filter::Undo(std::uint8_t* data, std::size_t size) {
    if (size <= kTail + 1) return;
    // Positions are biased so that "never used" needs no marker: the table
    // holds values at least kWindow + 1 below any biased position of this
    // block. Start over with a clean table before the bias could wrap.
    if (bias > 0xFFFFFFFFu - size - 2 * (kWindow + 1)) Init();
    const std::uint32_t b = bias;
    bias += static_cast<std::uint32_t>(size) + kWindow + 1;

    const std::size_t last = size - kTail - 1;  // last position that can start an instruction
    std::int64_t lastX86 = -1024;               // end of the last instruction whose target was recent
    // The scan looks at 32 positions at a time. Candidates that turn out to
    // start nothing are dropped from the mask; a recognized instruction moves
    // the scan behind its operand. The mask of the positions behind it still
    // holds, because the operand's rewrite changes no byte that they read,
    // so a new window starts only once the mask is used up.
    std::size_t base = 1;  // byte 0 never starts an instruction
    while (base <= last) {
        std::uint32_t mask = CandidateMask(data, base, base + 18 <= size);
        if (base + 16 <= last)
            mask |= static_cast<std::uint32_t>(CandidateMask(data, base + 16, base + 34 <= size)) << 16;
        std::size_t next = base + 32;
        while (mask != 0) {
            const std::size_t i = base + static_cast<unsigned>(__builtin_ctz(mask));
            mask &= mask - 1;
            if (i > last) return;
            std::size_t operand;
            std::int64_t maxDistance = kMaxDistance;
            const std::uint8_t b1 = data[i + 1], b2 = data[i + 2];
            switch (data[i]) {
                case 0x48:
                    // mov r64, [rip+disp32] or lea r64, [rip+disp32]
                    if ((b1 == 0x8B && (b2 == 0x05 || b2 == 0x0D)) || (b1 == 0x8D && (b2 & 7) == 5)) {
                        operand = i + 3;
                        break;
                    }
                    continue;
                case 0x4C:  // lea r64, [rip+disp32] with a high register
                    if (b1 == 0x8D && (b2 & 7) == 5) {
                        operand = i + 3;
                        break;
                    }
                    continue;
                case 0xF0:  // lock add dword [rip+disp32], imm8
                    if (b1 == 0x83 && b2 == 0x05) {
                        operand = i + 3;
                        break;
                    }
                    continue;
                case 0xFF:  // call [rip+disp32]
                    if (b1 == 0x15) {
                        operand = i + 2;
                        break;
                    }
                    continue;
                case 0xE8:  // call rel32
                    operand = i + 1;
                    maxDistance = kMaxCallDistance;
                    break;
                default:  // 0xE9, jmp rel32: never translated, but its operand is skipped
                    operand = 0;
                    break;
            }
            std::size_t resume;
            if (operand == 0) {
                resume = i + 5;
            } else {
                std::uint8_t* p = data + operand;
                if (static_cast<std::int64_t>(i) - lastX86 <= maxDistance)
                    Store32(p, Load32(p) - static_cast<std::uint32_t>(i));
                const unsigned target = (static_cast<unsigned>(i) + Load16(p)) & 0xFFFF;
                const std::size_t end = operand + 3;  // the operand's last byte
                const std::uint32_t biasedEnd = b + static_cast<std::uint32_t>(end);
                if (biasedEnd - lastUse[target] <= kWindow) lastX86 = static_cast<std::int64_t>(end);
                lastUse[target] = biasedEnd;
                resume = end + 1;
            }
            if (resume >= next) {
                next = resume;
                break;
            }
            mask &= ~std::uint32_t{0} << (resume - base);
        }
        base = next;
    }
}

}  // namespace lzms::detail
