// Bytes of hand-made test inputs, written field by field: little-endian
// integers, text, UTF-16 strings and padding. Every builder of the tests
// (containers, buffers, PE images, version resources) writes with these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qvtest {

using Bytes = std::vector<std::uint8_t>;

// Appends the low `width` bytes of `value`, least significant first.
inline void PutLe(Bytes& out, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Writes the low `width` bytes of `value` at `at`, growing `out` when it is shorter.
inline void PutLeAt(Bytes& out, std::size_t at, std::uint64_t value, int width) {
    if (out.size() < at + static_cast<std::size_t>(width)) out.resize(at + static_cast<std::size_t>(width));
    for (int i = 0; i < width; ++i) out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
}

inline void PutText(Bytes& out, const std::string& text) { out.insert(out.end(), text.begin(), text.end()); }

inline void PutBytes(Bytes& out, const Bytes& bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

// UTF-16LE code units and a terminating null unit.
inline void PutUtf16z(Bytes& out, const std::u16string& text) {
    for (char16_t c : text) PutLe(out, c, 2);
    PutLe(out, 0, 2);
}

// Zero bytes up to the next multiple of `alignment`.
inline void PadTo(Bytes& out, std::size_t alignment) {
    while (out.size() % alignment != 0) out.push_back(0);
}

inline std::string AsString(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

}  // namespace qvtest
