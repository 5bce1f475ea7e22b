// The payload's compression: the container as one Compression API LZMS
// buffer, and the way back with the installer's own decoder.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/LzmsBufferWriter.h"

namespace qvpack {

constexpr std::uint64_t kMinBlockSize = 64 * 1024;
constexpr std::uint64_t kMaxBlockSize = 64 * 1024 * 1024;

struct CompressionSettings {
    std::uint32_t blockSize = 0;           // 0: ChooseBlockSize
    unsigned level = lzms::kDefaultLevel;  // compression effort, 1 and up
    unsigned threads = 0;                  // 0: one per processor
};

// The block size when none is given, measured on the benchmark bundle and on
// MinGW's DLLs and headers (docs/guide.md): the fewest blocks of at most
// 64 MiB, all of one size (a multiple of 64 KiB), and never less than the
// container's leading executable code, so that all of that code shares one
// window as long as it fits in one block. `leadingCode` is the byte count of
// the container up to the end of its last code file.
std::uint32_t ChooseBlockSize(std::uint64_t containerSize, std::uint64_t leadingCode);

// After each finished block: blocks and uncompressed bytes done, of the totals.
using ProgressCallback = std::function<void(std::size_t blocksDone, std::size_t blocksTotal, std::uint64_t bytesDone,
                                            std::uint64_t bytesTotal)>;

bool CompressPayload(const std::vector<std::uint8_t>& container, const CompressionSettings& settings,
                     std::vector<std::uint8_t>& compressed, std::string& error, const ProgressCallback& progress);

// Decodes a whole buffer, its independent blocks on up to `threads` threads
// at once (0: one per processor). False with `error` set when it is damaged.
bool DecodePayload(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& decoded, std::string& error,
                   unsigned threads = 0);

// True when `compressed` decodes to exactly `container`.
bool VerifyPayload(const std::vector<std::uint8_t>& compressed, const std::vector<std::uint8_t>& container,
                   std::string& error, unsigned threads = 0);

}  // namespace qvpack
