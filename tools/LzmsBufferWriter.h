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

// Measured with wimlib 1.13.6 on single blocks of DLLs, C headers, audio-like
// samples and mixed data: level 70 writes the same bytes as level 100 on all
// of them, 0.05 to 0.5 per cent fewer than wimlib's default of 50, in the
// same time or less (100 was slower on long repeats); levels 35 and 20 write
// 0.5 and 6 per cent more. Delta matches need 35 and above.
inline constexpr unsigned kDefaultLevel = 70;

struct CompressOptions {
    std::uint32_t blockSize = kMaxBlockSize;  // kMinWriterBlockSize .. kMaxBlockSize
    unsigned level = kDefaultLevel;           // wimlib compression level, 1 and up
    unsigned threads = 0;                     // 0: one per hardware thread
    // Called on the calling thread each time a block is finished.
    std::function<void(std::size_t blocksDone, std::size_t blocksTotal)> progress;
};

// A block size for `size` bytes whose first `together` bytes compress best in
// one block: the fewest blocks of at most kMaxBlockSize, all of one size
// (a multiple of kMinWriterBlockSize), raised to `together` while that fits.
std::uint32_t BalancedBlockSize(std::uint64_t size, std::uint64_t together);

// The memory one compressing thread holds for blocks of `blockSize` (or of
// `size`, when that is smaller) at `level`: wimlib's compressor, by wimlib's
// own count, and the block's output buffer.
std::uint64_t ThreadMemory(std::uint64_t size, std::uint32_t blockSize, unsigned level);

// The whole buffer for data[0, size). The header's block size is
// options.blockSize, or `size` when the input fits in one block. The bytes depend only on the data, the
// block size and the level, never on the thread count. Empty when size is 0
// (a buffer cannot be empty), when an option is out of range, or when the
// compressor cannot be created.
std::vector<std::uint8_t> CompressBuffer(const std::uint8_t* data, std::size_t size, const CompressOptions& options);

}  // namespace lzms
