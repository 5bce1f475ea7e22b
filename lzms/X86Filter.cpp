#include "lzms/X86Filter.h"

#include <cstring>

#include "lzms/Bytes.h"

#if defined(__SSE2__) || defined(_M_X64)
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
inline bool IsCandidate(std::uint8_t b) {
    return (b & 0xFB) == 0x48 || (b & 0xFE) == 0xE8 || b == 0xF0 || b == 0xFF;
}

// The first position >= i and <= last whose byte may start an instruction,
// or a position beyond `last`. Reads stay below last + 16.
inline std::size_t NextCandidate(const std::uint8_t* data, std::size_t i, std::size_t last) {
#ifdef LZMS_X86_SSE2
    const __m128i maskFB = _mm_set1_epi8(static_cast<char>(0xFB));
    const __m128i maskFE = _mm_set1_epi8(static_cast<char>(0xFE));
    const __m128i v48 = _mm_set1_epi8(0x48);
    const __m128i vE8 = _mm_set1_epi8(static_cast<char>(0xE8));
    const __m128i vF0 = _mm_set1_epi8(static_cast<char>(0xF0));
    const __m128i vFF = _mm_set1_epi8(static_cast<char>(0xFF));
    while (i <= last) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        const __m128i hit = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(_mm_and_si128(v, maskFB), v48), _mm_cmpeq_epi8(_mm_and_si128(v, maskFE), vE8)),
            _mm_or_si128(_mm_cmpeq_epi8(v, vF0), _mm_cmpeq_epi8(v, vFF)));
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
        if (mask != 0) return i + static_cast<unsigned>(__builtin_ctz(mask));
        i += 16;
    }
    return i;
#else
    while (i <= last && !IsCandidate(data[i])) ++i;
    return i;
#endif
}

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
    std::size_t i = 1;                          // byte 0 never starts an instruction
    for (;;) {
        i = NextCandidate(data, i, last);
        if (i > last) break;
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
                ++i;
                continue;
            case 0x4C:  // lea r64, [rip+disp32] with a high register
                if (b1 == 0x8D && (b2 & 7) == 5) {
                    operand = i + 3;
                    break;
                }
                ++i;
                continue;
            case 0xF0:  // lock add dword [rip+disp32], imm8
                if (b1 == 0x83 && b2 == 0x05) {
                    operand = i + 3;
                    break;
                }
                ++i;
                continue;
            case 0xFF:  // call [rip+disp32]
                if (b1 == 0x15) {
                    operand = i + 2;
                    break;
                }
                ++i;
                continue;
            case 0xE8:  // call rel32
                operand = i + 1;
                maxDistance = kMaxCallDistance;
                break;
            default:  // 0xE9, jmp rel32: never translated, but its operand is skipped
                i += 5;
                continue;
        }
        std::uint8_t* p = data + operand;
        if (static_cast<std::int64_t>(i) - lastX86 <= maxDistance)
            Store32(p, Load32(p) - static_cast<std::uint32_t>(i));
        const unsigned target = (static_cast<unsigned>(i) + Load16(p)) & 0xFFFF;
        const std::size_t end = operand + 3;  // the operand's last byte
        const std::uint32_t biasedEnd = b + static_cast<std::uint32_t>(end);
        if (biasedEnd - lastUse[target] <= kWindow) lastX86 = static_cast<std::int64_t>(end);
        lastUse[target] = biasedEnd;
        i = end + 1;
    }
}

}  // namespace lzms::detail
