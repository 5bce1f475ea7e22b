// How many blocks may be compressed at once within a memory budget. Each
// compressing thread holds an LZMS compressor sized for the block (wimlib
// counts about nine times the block size), so a thread per processor on a
// large bundle can need more memory than the machine has; fewer threads make
// the same bytes, only later.
#pragma once

#include <cstdint>
#include <string>

namespace qvpack {

// The machine's available memory (MemAvailable of /proc/meminfo), 0 when unknown.
std::uint64_t AvailableMemory();

// The default budget: this share of the available memory, leaving the rest
// to whatever else runs on the machine (a CI runner's other jobs).
constexpr unsigned kDefaultMemoryPercent = 75;

// The budgets --memory takes: below 1 MiB not even the smallest block's
// compressor fits; above 1 TiB is a typing mistake rather than a machine.
constexpr std::uint64_t kLeastMemoryBudget = std::uint64_t{1} << 20;
constexpr std::uint64_t kMostMemoryBudget = std::uint64_t{1} << 40;

// What packing holds apart from the threads: the container, the compressed
// blocks and the whole payload, and the copy that the check decodes into.
std::uint64_t FixedPackingMemory(std::uint64_t containerSize);

struct ThreadChoice {
    unsigned threads = 1;
    std::uint64_t perThread = 0;  // bytes one compressing thread holds
    std::uint64_t peak = 0;       // the expected peak with `threads`
};

// The most threads, up to `wanted`, whose expected peak fits in `budget`;
// never fewer than one.
ThreadChoice ThreadsWithinBudget(std::uint64_t containerSize, std::uint32_t blockSize, unsigned level, unsigned wanted,
                                 std::uint64_t budget);

// A byte count for a message: "576 MiB", "4.2 GiB".
std::string MemoryText(std::uint64_t bytes);

}  // namespace qvpack
