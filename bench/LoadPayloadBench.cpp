// Peak memory of LoadPayload on a real payload file, measured by the kernel's
// high-water mark of resident memory (VmHWM), which is reset just before the
// load so that only the load's own memory counts. The compressed resource is
// already resident beforehand, as it is in the mapped executable image.
//
//   qvloadbench PAYLOAD_FILE
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "payload/Payload.h"
#include "platform/emulated/EmulatedPlatform.h"

namespace {

// A field of /proc/self/status, in bytes.
long long StatusBytes(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line)) {
        if (line.compare(0, prefix.size(), prefix) == 0) return std::stoll(line.substr(prefix.size())) * 1024;
    }
    return -1;
}

bool ResetPeak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    return static_cast<bool>(clear.flush());
}

}  // namespace

const char kUsage[] =
    "Usage: qvloadbench PAYLOAD_FILE\n"
    "\n"
    "The payload loading benchmark's measured program (bench/pack-bench runs\n"
    "it): loads PAYLOAD_FILE as the installer's payload on the emulated machine\n"
    "and prints the time and the memory it took.\n";

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc != 2) {
        std::fputs(kUsage, stderr);
        return 1;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::vector<std::uint8_t> compressed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (compressed.empty()) {
        std::fprintf(stderr, "qvloadbench: cannot read %s\n", argv[1]);
        return 2;
    }
    emulated::Reset("/tmp/qvloadbench-" + std::to_string(getpid()));
    emulated::SetResource(qv::kPayloadResourceName, std::move(compressed));

    if (!ResetPeak()) {
        std::fprintf(stderr, "qvloadbench: cannot reset the peak (no /proc/self/clear_refs)\n");
        return 2;
    }
    const long long before = StatusBytes("VmRSS");
    const auto start = std::chrono::steady_clock::now();
    qv::Payload payload;
    const bool loaded = qv::LoadPayload(payload);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const long long peak = StatusBytes("VmHWM");
    if (!loaded) {
        std::fprintf(stderr, "qvloadbench: LoadPayload failed\n");
        return 2;
    }
    const long long growth = peak - before;
    std::printf("load: %zu entries, uncompressed %zu bytes, %.3f s\n", payload.entries.size(), payload.bytes.size(),
                seconds);
    std::printf("load: peak memory of the load %lld bytes = %.3f x the uncompressed size\n", growth,
                static_cast<double>(growth) / static_cast<double>(payload.bytes.size()));
    return 0;
}
