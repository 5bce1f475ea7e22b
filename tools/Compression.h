// The payload's compression: the container as one Compression API LZMS
// buffer, and the way back with the installer's own decoder.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qvpack {

constexpr std::uint64_t kMinBlockSize = 64 * 1024;
constexpr std::uint64_t kMaxBlockSize = 64 * 1024 * 1024;

struct CompressionSettings {
    std::uint32_t blockSize = static_cast<std::uint32_t>(kMaxBlockSize);
    unsigned level = 50;   // compression effort, 1 and up
    unsigned threads = 0;  // 0: one per processor
};

// After each finished block: blocks and uncompressed bytes done, of the totals.
using ProgressCallback = std::function<void(std::size_t blocksDone, std::size_t blocksTotal, std::uint64_t bytesDone,
                                            std::uint64_t bytesTotal)>;

bool CompressPayload(const std::vector<std::uint8_t>& container, const CompressionSettings& settings,
                     std::vector<std::uint8_t>& compressed, std::string& error, const ProgressCallback& progress);

// Decodes a whole buffer. False with `error` set when it is damaged.
bool DecodePayload(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& decoded, std::string& error);

// True when `compressed` decodes to exactly `container`.
bool VerifyPayload(const std::vector<std::uint8_t>& compressed, const std::vector<std::uint8_t>& container,
                   std::string& error);

}  // namespace qvpack
