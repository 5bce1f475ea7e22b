// The standard CRC-32 (reflected polynomial 0xEDB88320, preset and final
// complement), as zlib and RtlComputeCrc32 compute it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lzms {

// Continues `crc` (0 to start) over data[0, size).
std::uint32_t Crc32(const std::uint8_t* data, std::size_t size, std::uint32_t crc = 0);

}  // namespace lzms
