/*
 * Cuts a buffer into blocks of one size, compresses them on several threads and frames the results
 * behind a little-endian header. CompressBuffer sets up one Work on its stack; the RunWorker
 * threads claim block indexes from its atomic counter and put each result in that block's own
 * slot, while the calling thread sleeps on the condition variable and reports progress. The slots
 * are read back in block order, and only after the workers are joined, so the order in which
 * blocks finish does not show in the output.
 */
#include "tools/LzmsBufferWriter.h"

#include <wimlib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace lzms {
namespace {

struct CompressorDeleter {
    void operator()(wimlib_compressor* c) const { wimlib_free_compressor(c); }
};
using CompressorPtr = std::unique_ptr<wimlib_compressor, CompressorDeleter>;

// The Put functions store the low byte first whatever the host's byte order: 0x1234 becomes 34 12.
void Put16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

void Put32(std::uint8_t* p, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) p[k] = static_cast<std::uint8_t>(v >> (8 * k));
}

void Put64(std::uint8_t* p, std::uint64_t v) {
    for (int k = 0; k < 8; ++k) p[k] = static_cast<std::uint8_t>(v >> (8 * k));
}

// Shared by the workers: which block comes next, and what has been done.
struct Work {
    // Borrowed from the caller of CompressBuffer, which joins the workers before it returns.
    const std::uint8_t* data;
    std::size_t size;
    std::size_t blockSize;
    std::size_t blocks;
    unsigned level;
    std::vector<std::vector<std::uint8_t>> results;  // compressed bytes, or empty for a stored block

    // Runs past `blocks` by one for each worker that finds nothing left to do.
    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t done = 0;  // guarded by mutex
    bool failed = false;   // guarded by mutex
};

void RunWorker(Work& work) {
    wimlib_compressor* raw = nullptr;
    // An input shorter than one block needs a compressor and scratch space of its own size only.
    const std::size_t maxBlock = std::min(work.blockSize, work.size);
    const bool created =
        wimlib_create_compressor(WIMLIB_COMPRESSION_TYPE_LZMS, maxBlock, work.level, &raw) == 0 && raw != nullptr;
    CompressorPtr compressor(raw);
    // One worker without a compressor fails the whole buffer: the flag wakes the caller, and the
    // other workers stop before their next block.
    if (!created) {
        std::lock_guard<std::mutex> lock(work.mutex);
        work.failed = true;
        work.changed.notify_all();
        return;
    }
    std::vector<std::uint8_t> scratch(maxBlock);
    for (;;) {
        const std::size_t k = work.next.fetch_add(1);
        if (k >= work.blocks) return;
        {
            std::lock_guard<std::mutex> lock(work.mutex);
            if (work.failed) return;
        }
        const std::size_t start = k * work.blockSize;
        // The last block may be short: 150000 bytes in blocks of 65536 give block 2 the start
        // 131072 and n = 18928.
        const std::size_t n = std::min(work.blockSize, work.size - start);
        // Only a strictly smaller result is worth keeping; otherwise the
        // block is stored. wimlib returns 0 when it does not fit in n - 1.
        const std::size_t c =
            n > 1 ? wimlib_compress(work.data + start, n, scratch.data(), n - 1, compressor.get()) : 0;
        std::vector<std::uint8_t> result;
        if (c != 0) result.assign(scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(c));
        std::lock_guard<std::mutex> lock(work.mutex);
        // Compression ran without the lock; the slot is filled before `done` grows, so a counted
        // block has its result in place.
        work.results[k] = std::move(result);
        ++work.done;
        work.changed.notify_all();
    }
}

}  // namespace

// With a 64 MiB maximum, 100 MiB needs 2 blocks, so `even` is 50 MiB; a `together` of 60 MiB
// raises the size to 60 MiB, which is still 2 blocks.
std::uint32_t BalancedBlockSize(std::uint64_t size, std::uint64_t together) {
    const std::uint64_t unit = kMinWriterBlockSize, most = kMaxBlockSize;
    // Rounds up without adding to `size` first, so a size near the 64-bit limit does not wrap.
    const std::uint64_t blocks = size == 0 ? 1 : (size - 1) / most + 1;
    const std::uint64_t even = size == 0 ? 0 : (size - 1) / blocks + 1;
    const std::uint64_t wanted = std::min(most, std::max(even, together));
    return static_cast<std::uint32_t>(std::max(unit, (wanted + unit - 1) / unit * unit));
}

// Mirrors what RunWorker allocates, its compressor and its scratch buffer, so the two must change
// together.
std::uint64_t ThreadMemory(std::uint64_t size, std::uint32_t blockSize, unsigned level) {
    const std::size_t maxBlock = static_cast<std::size_t>(std::min<std::uint64_t>(blockSize, size));
    return wimlib_get_compressor_needed_memory(WIMLIB_COMPRESSION_TYPE_LZMS, maxBlock, level) + maxBlock;
}

std::vector<std::uint8_t> CompressBuffer(const std::uint8_t* data, std::size_t size, const CompressOptions& options) {
    if (size == 0 || data == nullptr) return {};
    if (options.blockSize < kMinWriterBlockSize || options.blockSize > kMaxBlockSize || options.level == 0) return {};

    Work work;
    work.data = data;
    work.size = size;
    work.blockSize = options.blockSize;
    work.blocks = (size - 1) / options.blockSize + 1;
    work.level = options.level;
    // Sized before any thread starts: workers assign to existing elements and the vector never
    // reallocates under them.
    work.results.resize(work.blocks);

    unsigned threads = options.threads != 0 ? options.threads : std::max(1u, std::thread::hardware_concurrency());
    // A worker beyond the number of blocks would build a compressor and find no block to use it
    // on.
    threads = static_cast<unsigned>(std::min<std::size_t>(threads, work.blocks));
    std::vector<std::thread> workers;
    workers.reserve(threads);
    for (unsigned t = 0; t < threads; ++t) workers.emplace_back(RunWorker, std::ref(work));

    bool failed = false;
    {
        std::unique_lock<std::mutex> lock(work.mutex);
        std::size_t reported = 0;
        for (;;) {
            // The condition is tested before sleeping, so a block finished before this wait is not
            // missed.
            work.changed.wait(lock, [&] { return work.failed || work.done > reported; });
            if (work.failed) {
                failed = true;
                break;
            }
            // Several blocks may finish during one callback; they are still reported one by one,
            // and `done` is read again under the lock each time.
            while (reported < work.done) {
                ++reported;
                if (options.progress) {
                    // Report without holding the lock, so workers are not held up.
                    lock.unlock();
                    options.progress(reported, work.blocks);
                    lock.lock();
                }
            }
            if (reported == work.blocks) break;
        }
    }
    for (auto& w : workers) w.join();
    if (failed) return {};

    std::size_t total = kBufferHeaderSize;
    for (std::size_t k = 0; k < work.blocks; ++k) {
        const std::size_t n = std::min(work.blockSize, size - k * work.blockSize);
        total += 4 + (work.results[k].empty() ? n : work.results[k].size());
    }
    std::vector<std::uint8_t> out(total);
    std::uint8_t* h = out.data();
    Put32(h, kBufferSignature);
    Put16(h + 4, static_cast<std::uint16_t>(kBufferHeaderSize));
    h[7] = kAlgorithmLzms;
    Put64(h + 8, size);
    // The system's compressor writes the input's size as the block size when
    // the whole input is one block; its decoder then meets only what it writes.
    Put32(h + 16, static_cast<std::uint32_t>(std::min<std::size_t>(options.blockSize, size)));
    Put16(h + 20, 0);  // fixed block size
    Put16(h + 22, 0);
    // Computed last, over the finished header, while this byte is still the zero that the vector
    // was filled with.
    h[6] = HeaderCheckByte(h, kBufferHeaderSize);

    std::uint8_t* p = out.data() + kBufferHeaderSize;
    for (std::size_t k = 0; k < work.blocks; ++k) {
        const std::size_t start = k * work.blockSize;
        const std::size_t n = std::min(work.blockSize, size - start);
        const std::vector<std::uint8_t>& r = work.results[k];
        // A stored block is written with length n, which no compressed one has, as those are at
        // most n - 1 bytes.
        const std::size_t c = r.empty() ? n : r.size();
        Put32(p, static_cast<std::uint32_t>(c));
        p += 4;
        if (r.empty())
            std::copy(data + start, data + start + n, p);
        else
            std::copy(r.begin(), r.end(), p);
        p += c;
    }
    return out;
}

}  // namespace lzms
