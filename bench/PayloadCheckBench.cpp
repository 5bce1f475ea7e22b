// The cost of the payload check: LoadPayload of a real payload file with its
// check resource against LoadPayload of the same payload without one (the
// named peer), in the same run, interleaved, each the median of several
// loads. Also the CRC-32 alone over the payload, as a share of the load.
//
//   qvpayloadcheckbench PAYLOAD_FILE [LOADS]
//
// PAYLOAD_FILE.crc32 (written by `qvpack pack`) must lie beside it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "lzms/Crc32.h"
#include "payload/Payload.h"
#include "platform/emulated/EmulatedPlatform.h"

namespace {

// A file that cannot be opened comes back empty; main catches that through the payload's emptiness
// and the check's exact size.
std::vector<std::uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Times one call of any callable. Results leave the work through captured references, as only the
// elapsed time is returned.
template <typename Work>
double Seconds(Work work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Sorts its own copy, so the caller's order survives. An even count gives the upper of the two
// middle values: 1, 2, 3, 4 gives 3. The list must not be empty, which main ensures by refusing
// fewer than one load.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

const char kUsage[] =
    "Usage: qvpayloadcheckbench PAYLOAD_FILE [LOADS]\n"
    "\n"
    "Loads PAYLOAD_FILE LOADS times (default 7) with its payload check\n"
    "(PAYLOAD_FILE.crc32) and without it, and prints the median times.\n";

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc < 2 || argc > 3) {
        std::fputs(kUsage, stderr);
        return 1;
    }
    const std::vector<std::uint8_t> payload = ReadAll(argv[1]);
    const std::vector<std::uint8_t> check = ReadAll(std::string(argv[1]) + ".crc32");
    // atoi gives 0 for text that is not a number, which the test for loads below 1 then rejects.
    const int loads = argc == 3 ? std::atoi(argv[2]) : 7;
    if (payload.empty() || check.size() != qv::kPayloadCheckSize || loads < 1) {
        std::fprintf(stderr, "qvpayloadcheckbench: cannot read %s and its .crc32\n", argv[1]);
        return 2;
    }
    // The process id in the path keeps runs at the same time out of each other's sandbox.
    emulated::Reset("/tmp/qvpayloadcheckbench-" + std::to_string(getpid()));
    emulated::SetResource(qv::kPayloadResourceName, payload);

    std::vector<double> checked, unchecked, crcAlone;
    for (int round = 0; round < loads; ++round) {
        // Each round does one load of both kinds, so a slow drift of the machine affects both
        // medians alike. The check resource is set or removed before the clock starts and is not
        // part of the time.
        for (const bool withCheck : {true, false}) {
            if (withCheck) {
                emulated::SetResource(qv::kPayloadCheckResourceName, check);
            } else {
                emulated::RemoveResource(qv::kPayloadCheckResourceName);
            }
            bool loaded = false;
            const double seconds = Seconds([&] {
                // Constructed and destroyed inside the timed work: every load starts from an empty
                // Payload, and releasing it counts equally for both kinds.
                qv::Payload result;
                loaded = qv::LoadPayload(result);
            });
            if (!loaded) {
                std::fprintf(stderr, "qvpayloadcheckbench: LoadPayload failed (%s check)\n",
                             withCheck ? "with" : "without");
                return 2;
            }
            (withCheck ? checked : unchecked).push_back(seconds);
        }
        std::uint32_t crc = 0;
        // Runs over the compressed bytes as read from the file, once a round, so its median rests
        // on as many samples as the loads.
        crcAlone.push_back(Seconds([&] { crc = lzms::Crc32(payload.data(), payload.size()); }));
        if (crc == 0x12345678u) std::printf(" ");  // keeps the computation
    }
    const double withCheck = Median(checked);
    const double without = Median(unchecked);
    const double crc = Median(crcAlone);
    std::printf("payload %zu bytes compressed, median of %d loads each\n", payload.size(), loads);
    std::printf("LoadPayload with the check    %.3f s\n", withCheck);
    std::printf("LoadPayload without the check %.3f s (the peer)\n", without);
    // A CRC time of 0.002 s beside a load of 0.080 s prints as 2.50 %.
    std::printf("CRC-32 of the payload alone   %.4f s = %.2f %% of LoadPayload without the check\n", crc,
                100.0 * crc / without);
    // With 0.082 s against 0.080 s this prints 1.0250 (+2.50 %); a negative percentage means the
    // checked loads had the lower median.
    std::printf("with / without = %.4f (%+.2f %%)\n", withCheck / without, 100.0 * (withCheck / without - 1.0));
    return 0;
}
