// Writing Compression API LZMS buffers: the input is cut into blocks that are
// compressed independently (in parallel) by wimlib's LZMS compressor and
// framed with the buffer header that Decompress expects.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "lzms/Lzms.h"

namespace lzms {

inline constexpr std::uint32_t kMinWriterBlockSize = 65536;

// Level 50 is wimlib's own default for LZMS: it already tries delta matches
// and the repeat-match combinations, and higher levels buy well under one
// per cent of size for twice the time and more.
inline constexpr unsigned kDefaultLevel = 50;

struct CompressOptions {
    std::uint32_t blockSize = kMaxBlockSize;  // kMinWriterBlockSize .. kMaxBlockSize
    unsigned level = kDefaultLevel;           // wimlib compression level, 1 and up
    unsigned threads = 0;                     // 0: one per hardware thread
    // Called on the calling thread each time a block is finished.
    std::function<void(std::size_t blocksDone, std::size_t blocksTotal)> progress;
};

// The whole buffer for data[0, size). The bytes depend only on the data, the
// block size and the level, never on the thread count. Empty when size is 0
// (a buffer cannot be empty), when an option is out of range, or when the
// compressor cannot be created.
std::vector<std::uint8_t> CompressBuffer(const std::uint8_t* data, std::size_t size, const CompressOptions& options);

}  // namespace lzms
