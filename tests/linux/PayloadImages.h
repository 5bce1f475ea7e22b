// Hand-made payload images for the loader's tests: container images written
// field by field, and Compression API buffers that carry them in stored blocks.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "lzms/Crc32.h"
#include "tests/linux/Bytes.h"

namespace qvtest {

struct ImageEntry {
    std::string name;  // raw bytes, written as they stand
    std::string data;
};

// A container image. `count` overrides the number of entries written in the header.
inline Bytes Container(const std::vector<ImageEntry>& entries, std::int64_t count = -1) {
    Bytes out;
    PutText(out, "QVPAYLD1");
    PutLe(out, count < 0 ? entries.size() : static_cast<std::uint64_t>(count), 4);
    for (const ImageEntry& entry : entries) {
        PutLe(out, entry.name.size(), 2);
        PutText(out, entry.name);
        PutLe(out, entry.data.size(), 8);
        PutText(out, entry.data);
    }
    return out;
}

// Recomputes the header's check byte: CRC-32 of every header byte but itself.
inline void FixCheckByte(Bytes& buffer) {
    Bytes covered(buffer.begin(), buffer.begin() + 6);
    covered.insert(covered.end(), buffer.begin() + 7, buffer.begin() + 24);
    buffer[6] = static_cast<std::uint8_t>(lzms::Crc32(covered.data(), covered.size()));
}

// Sets the header's declared total and keeps the check byte valid.
inline void SetDeclaredTotal(Bytes& buffer, std::uint64_t total) {
    for (int i = 0; i < 8; ++i) buffer[8 + i] = static_cast<std::uint8_t>(total >> (8 * i));
    FixCheckByte(buffer);
}

// A buffer-mode LZMS stream whose blocks are all stored (copied verbatim),
// exactly as the Compression API frames data that does not compress.
inline Bytes StoredBuffer(const Bytes& image, std::uint32_t blockSize = 65536) {
    Bytes out;
    PutLe(out, 0xC0E5510Au, 4);
    PutLe(out, 24, 2);
    out.push_back(0);  // check byte, filled below
    out.push_back(5);  // LZMS
    PutLe(out, image.size(), 8);
    PutLe(out, blockSize, 4);
    PutLe(out, 0, 2);
    PutLe(out, 0, 2);
    for (std::size_t at = 0; at < image.size(); at += blockSize) {
        const std::size_t length = std::min<std::size_t>(blockSize, image.size() - at);
        PutLe(out, length, 4);
        out.insert(out.end(), image.begin() + static_cast<std::ptrdiff_t>(at),
                   image.begin() + static_cast<std::ptrdiff_t>(at + length));
    }
    FixCheckByte(out);
    return out;
}

}  // namespace qvtest
