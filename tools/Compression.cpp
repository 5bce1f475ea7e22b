/*
 * Packs a container into one LZMS buffer and unpacks it again, in blocks that decode
 * independently. DecodePayload reads the header and block list first, allocates the whole output,
 * and then lets DecodeBlocks fill it from several threads. VerifyPayload runs that same decoding
 * and compares the result with the original. Failures come back as false with `error` filled in.
 */
#include "tools/Compression.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <thread>

#include "lzms/Lzms.h"
#include "tools/LzmsBufferWriter.h"

namespace qvpack {

std::uint32_t ChooseBlockSize(std::uint64_t containerSize, std::uint64_t leadingCode) {
    return lzms::BalancedBlockSize(containerSize, leadingCode);
}

bool CompressPayload(const std::vector<std::uint8_t>& container, const CompressionSettings& settings,
                     std::vector<std::uint8_t>& compressed, std::string& error, const ProgressCallback& progress) {
    lzms::CompressOptions options;
    // The size chosen here assumes no leading code. A caller that wants the code kept in one block
    // has to call ChooseBlockSize with its own `leadingCode` and pass the result in the settings.
    options.blockSize = settings.blockSize != 0 ? settings.blockSize : ChooseBlockSize(container.size(), 0);
    options.level = settings.level;
    options.threads = settings.threads;
    const std::uint64_t total = container.size();
    const std::uint64_t blockSize = options.blockSize;
    options.progress = [&](std::size_t blocksDone, std::size_t blocksTotal) {
        // The last block may be short, so the product is capped: 100 bytes in blocks of 64 report
        // 64, then 100 and not 128.
        if (progress) progress(blocksDone, blocksTotal, std::min<std::uint64_t>(total, blocksDone * blockSize), total);
    };
    compressed = lzms::CompressBuffer(container.data(), container.size(), options);
    // An empty result is how a failure shows, as CompressBuffer's return value is the only thing
    // tested.
    if (compressed.empty()) {
        error = "the LZMS compressor refused the data or the options";
        return false;
    }
    return true;
}

namespace {

// Decodes every block of `blocks` into `out`; the blocks are shared out to
// the threads one at a time. False when any block does not decode.
bool DecodeBlocks(const std::uint8_t* data, const std::vector<lzms::BlockSpan>& blocks, std::uint8_t* out,
                  unsigned threads) {
    // `next` hands out block indexes; the atomic increment gives an index to one thread only, so
    // no lock is needed while each block is written at its own offset in `out`.
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    auto work = [&] {
        // One decoder per thread, reused for all the blocks that thread takes, so no decoder state
        // is shared.
        lzms::BlockDecoderPtr decoder = lzms::CreateBlockDecoder();
        if (!decoder) {
            failed = true;
            return;
        }
        // Once a block fails, the other threads finish the one they hold and take no more.
        for (std::size_t k = next++; k < blocks.size() && !failed; k = next++) {
            const lzms::BlockSpan& b = blocks[k];
            if (!lzms::DecodeBlock(*decoder, data + b.offset, b.compressedSize, out + b.outOffset, b.size))
                failed = true;
        }
    };
    if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
    // More threads than blocks would idle. With no blocks this becomes 0, no worker starts, and
    // the call succeeds with nothing decoded.
    threads = static_cast<unsigned>(std::min<std::size_t>(threads, blocks.size()));
    std::vector<std::thread> workers;
    // Starts at 1 because the calling thread does a share itself: 4 threads mean 3 workers.
    for (unsigned t = 1; t < threads; ++t) workers.emplace_back(work);
    work();
    // The workers use this function's locals by reference, so all must have ended before it
    // returns or reads the outcome.
    for (std::thread& w : workers) w.join();
    return !failed;
}

}  // namespace

bool DecodePayload(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& decoded, std::string& error,
                   unsigned threads) {
    lzms::BufferHeader header;
    std::vector<lzms::BlockSpan> blocks;
    if (!lzms::ReadBufferHeader(data, size, &header) || !lzms::ListBlocks(data, size, header, &blocks)) {
        error = "not a Compression API LZMS buffer (bad header or block list)";
        return false;
    }
    // The size comes from the data itself, so it is checked before the cast and the allocation
    // rely on it.
    if (header.totalSize > decoded.max_size()) {
        error = "declares an impossible size";
        return false;
    }
    try {
        // The output gets its full length up front because blocks finish in any order and are
        // written by offset.
        decoded.assign(static_cast<std::size_t>(header.totalSize), 0);
    } catch (const std::bad_alloc&) {
        error = "declares " + std::to_string(header.totalSize) + " bytes, more than memory holds";
        return false;
    }
    if (!DecodeBlocks(data, blocks, decoded.data(), threads)) {
        error = "the LZMS data does not decode";
        return false;
    }
    return true;
}

bool VerifyPayload(const std::vector<std::uint8_t>& compressed, const std::vector<std::uint8_t>& container,
                   std::string& error, unsigned threads) {
    std::vector<std::uint8_t> decoded;
    if (!DecodePayload(compressed.data(), compressed.size(), decoded, error, threads)) {
        error = "the compressed payload does not decode: " + error;
        return false;
    }
    if (decoded != container) {
        error = "the compressed payload decodes to different bytes";
        return false;
    }
    return true;
}

}  // namespace qvpack
