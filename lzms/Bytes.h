// Little-endian loads and stores, and branch hints, for the decoder's hot
// paths. memcpy keeps unaligned access well defined; compilers turn it into
// single moves.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__GNUC__) || defined(__clang__)
// The double negation turns a nonzero value such as 4 into 1, so that it can equal the expected
// value.
#define LZMS_LIKELY(x) __builtin_expect(!!(x), 1)
#define LZMS_UNLIKELY(x) __builtin_expect(!!(x), 0)
#define LZMS_INLINE inline __attribute__((always_inline))
#define LZMS_NOINLINE __attribute__((noinline))
#define LZMS_PREFETCH(p) __builtin_prefetch(p)
#else
#define LZMS_LIKELY(x) (x)
#define LZMS_UNLIKELY(x) (x)
#define LZMS_INLINE inline
#define LZMS_NOINLINE
#define LZMS_PREFETCH(p) ((void)(p))
#endif

namespace lzms::detail {

// Both bytes are promoted to int before the shift, so no bit is lost: 34 12 in memory gives
// 0x1234.
inline std::uint16_t Load16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

inline std::uint32_t Load32(const std::uint8_t* p) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
#else
    // Each byte is widened to unsigned first: as an int, a top byte of 0x80 or more would be
    // shifted into the sign bit.
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
#endif
}

inline std::uint64_t Load64(const std::uint8_t* p) {
    // The high half needs its cast before the shift, since shifting a 32-bit value by 32 is
    // undefined.
    return static_cast<std::uint64_t>(Load32(p)) | (static_cast<std::uint64_t>(Load32(p + 4)) << 32);
}

inline void Store32(std::uint8_t* p, std::uint32_t v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::memcpy(p, &v, 4);
#else
    // Each cast keeps the low eight bits, so 0x12345678 is stored as 78 56 34 12.
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
#endif
}

}  // namespace lzms::detail
