#include "tools/MemoryBudget.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "tools/LzmsBufferWriter.h"

namespace qvpack {

std::uint64_t AvailableMemory() {
    std::ifstream meminfo("/proc/meminfo");
    std::string line;
    while (std::getline(meminfo, line)) {
        std::istringstream fields(line);
        std::string name;
        std::uint64_t kib = 0;
        if (fields >> name >> kib && name == "MemAvailable:") return kib * 1024;
    }
    return 0;
}

std::uint64_t FixedPackingMemory(std::uint64_t containerSize) {
    // The container, the check's decoded copy of it and the compressed
    // blocks, with the program itself: measured (bench/pack-bench) as 1.8
    // times a 108 MiB container and 1.47 times a 394 MiB one, once the
    // threads' compressors are taken off the peak.
    return containerSize + containerSize / 2 + 32 * 1024 * 1024;
}

ThreadChoice ThreadsWithinBudget(std::uint64_t containerSize, std::uint32_t blockSize, unsigned level, unsigned wanted,
                                 std::uint64_t budget) {
    ThreadChoice choice;
    choice.perThread = lzms::ThreadMemory(containerSize, blockSize, level);
    const std::uint64_t fixed = FixedPackingMemory(containerSize);
    unsigned threads = wanted == 0 ? 1 : wanted;
    while (threads > 1 && fixed + threads * choice.perThread > budget) --threads;
    choice.threads = threads;
    choice.peak = fixed + threads * choice.perThread;
    return choice;
}

std::string MemoryText(std::uint64_t bytes) {
    char text[32];
    const double mib = static_cast<double>(bytes) / (1024.0 * 1024.0);
    if (mib < 1.0) {
        std::snprintf(text, sizeof text, "%.0f KiB", static_cast<double>(bytes) / 1024.0);
    } else if (mib < 1024.0) {
        std::snprintf(text, sizeof text, "%.0f MiB", mib);
    } else {
        std::snprintf(text, sizeof text, "%.1f GiB", mib / 1024.0);
    }
    return text;
}

}  // namespace qvpack
