// The long differential run: our decoder against wimlib's compressor (and
// its decompressor) on large and varied inputs, every block size the
// Compression API allows up to 64 MiB, and compression levels 1 to 100.
// Prints what it covered; exits with 1 on any mismatch.
//
//   lzms_differential [--quick] [--threads N]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "tests/linux/LzmsTestSupport.h"
#include "tools/LzmsBufferWriter.h"

namespace {

using namespace qvtest;
namespace fs = std::filesystem;

struct Job {
    std::string name;
    const Bytes* data;
    std::size_t size;  // the prefix of data to compress
    std::uint32_t blockSize;
    unsigned level;
};

struct Totals {
    std::mutex mutex;
    std::uint64_t jobs = 0, bytes = 0, blocks = 0, stored = 0, compressedBytes = 0, failures = 0;
};

Bytes FilesOf(const std::vector<fs::path>& dirs, const std::string& suffix, std::size_t limit) {
    std::vector<fs::path> files;
    for (const auto& dir : dirs) {
        std::error_code ec;
        for (const auto& e : fs::recursive_directory_iterator(dir, ec)) {
            const std::string n = e.path().filename().string();
            if (e.is_regular_file(ec) && n.size() > suffix.size() && n.substr(n.size() - suffix.size()) == suffix)
                files.push_back(e.path());
        }
    }
    std::sort(files.begin(), files.end());
    Bytes out;
    for (const auto& f : files) {
        if (out.size() >= limit) break;
        std::ifstream in(f, std::ios::binary);
        Bytes b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        out.insert(out.end(), b.begin(),
                   b.begin() + static_cast<std::ptrdiff_t>(std::min(b.size(), limit - out.size())));
    }
    return out;
}

// Compresses through the buffer writer, decodes the buffer with our decoder
// and every compressed block with wimlib's, and compares with the input.
void Run(const Job& job, Totals& totals) {
    lzms::CompressOptions o;
    o.blockSize = job.blockSize;
    o.level = job.level;
    o.threads = 1;
    const std::uint8_t* data = job.data->data();
    const Bytes buffer = lzms::CompressBuffer(data, job.size, o);
    bool ok = !buffer.empty();
    Bytes out(job.size);
    ok = ok && lzms::DecodeBuffer(buffer.data(), buffer.size(), out.data(), out.size()) &&
         std::equal(out.begin(), out.end(), data);

    std::uint64_t blocks = 0, stored = 0;
    std::size_t pos = 24;
    for (std::size_t done = 0; ok && done < job.size;) {
        std::uint32_t c;
        std::memcpy(&c, &buffer[pos], 4);
        const std::size_t n = std::min<std::size_t>(job.blockSize, job.size - done);
        ++blocks;
        if (c == n) {
            ++stored;
        } else {
            Bytes ref(n);
            ok = WimlibDecompress(Bytes(buffer.begin() + static_cast<std::ptrdiff_t>(pos + 4),
                                        buffer.begin() + static_cast<std::ptrdiff_t>(pos + 4 + c)),
                                  ref) &&
                 std::equal(ref.begin(), ref.end(), data + done);
        }
        pos += 4 + c;
        done += n;
    }
    std::lock_guard<std::mutex> lock(totals.mutex);
    ++totals.jobs;
    totals.bytes += job.size;
    totals.blocks += blocks;
    totals.stored += stored;
    totals.compressedBytes += buffer.size();
    if (!ok) {
        ++totals.failures;
        std::printf("MISMATCH: %s, %zu bytes, block size %u, level %u\n", job.name.c_str(), job.size, job.blockSize,
                    job.level);
        std::fflush(stdout);
    }
}

}  // namespace

const char kUsage[] =
    "Usage: lzms_differential [--quick] [--threads N]\n"
    "\n"
    "Compresses many kinds of data (DLLs and headers of the MinGW-w64 packages,\n"
    "ELF libraries, synthetic data for every feature of the format) with wimlib\n"
    "at every block size class and level, decodes each with our decoder and\n"
    "fails on any difference. --quick runs a shorter selection; --threads N\n"
    "sets the number of threads (default: one per core).\n";

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    bool quick = false;
    unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--quick") {
            quick = true;
        } else if (a == "--threads" && i + 1 < argc) {
            threads = static_cast<unsigned>(std::max(1, std::atoi(argv[++i])));
        } else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    const auto start = std::chrono::steady_clock::now();

    // Inputs: Windows DLLs and C headers of the MinGW-w64 packages, ELF
    // libraries, and synthetic data for every feature of the format.
    const Bytes dlls = FilesOf({"/usr/lib/gcc/x86_64-w64-mingw32", "/usr/x86_64-w64-mingw32/lib"}, ".dll", 40u << 20);
    const Bytes headers = FilesOf({"/usr/share/mingw-w64/include"}, ".h", 24u << 20);
    const Bytes elf = MachineCode(8u << 20);
    Bytes mixed = Concat({dlls, headers, Samples(12u << 20, 1), Ramps(4u << 20), SyntheticCode(4u << 20, 2),
                          Random(3u << 20, 3), Repeated(2u << 20, "0123456789abcdef!"), Bytes(2u << 20, 0), elf});
    const std::size_t big = std::min<std::size_t>(mixed.size(), 100u << 20);
    const Bytes far = [] {  // one random block repeated at distances of MiBs inside one 64 MiB block
        const Bytes piece = Random(1u << 20, 4);
        Bytes out;
        for (std::size_t gap : {0u, 5u << 20, 19u << 20, 30u << 20}) {
            out.resize(out.size() + gap, 0x33);
            out.insert(out.end(), piece.begin(), piece.end());
        }
        return out;
    }();
    const Bytes smallText = Text(70000, 5);

    std::vector<Job> jobs;
    // The payload's own settings, on the largest input.
    jobs.push_back({"mixed", &mixed, big, lzms::kMaxBlockSize, lzms::kDefaultLevel});
    if (!quick) {
        jobs.push_back({"mixed", &mixed, big, 1u << 20, 20});
        // Every block size class on a 24 MiB slice.
        for (std::uint32_t bs : {65536u, 1u << 20, 16u << 20, lzms::kMaxBlockSize})
            jobs.push_back({"mixed slice", &mixed, std::min<std::size_t>(mixed.size(), 24u << 20), bs, 50});
        jobs.push_back({"far repeats", &far, far.size(), lzms::kMaxBlockSize, 20});
    }
    // Levels 1..100 on the start of the mixed input (DLL code and headers)
    // and on the samples (delta matches start at level 35).
    const Bytes samples = Samples(1u << 20, 6);
    for (unsigned level = 1; level <= 100; level += quick ? 33 : 3) {
        jobs.push_back({"mixed start", &mixed, std::min<std::size_t>(mixed.size(), 2u << 20), 1u << 20, level});
        jobs.push_back({"samples", &samples, samples.size(), 1u << 20, level});
    }
    jobs.push_back({"mixed start", &mixed, std::min<std::size_t>(mixed.size(), 2u << 20), 1u << 20, 100});
    // Small sizes, each its own one-block buffer.
    for (std::size_t n = 1; n <= (quick ? 100u : 1200u); ++n)
        jobs.push_back({"small text", &smallText, n, 65536, n % 2 ? 50u : 80u});
    for (std::size_t n : {65535u, 65536u, 65537u, 69999u})
        jobs.push_back({"text around 64 KiB", &smallText, n, 65536, 60});

    // Biggest first, so that the long jobs do not end up last.
    std::stable_sort(jobs.begin(), jobs.end(), [](const Job& a, const Job& b) { return a.size > b.size; });
    Totals totals;
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t)
        workers.emplace_back([&] {
            for (std::size_t k; (k = next.fetch_add(1)) < jobs.size();) Run(jobs[k], totals);
        });
    for (auto& w : workers) w.join();

    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf(
        "inputs: %.1f MB of Windows DLLs, %.1f MB of C headers, %.1f MB of ELF code, synthetic samples, "
        "ramps, x86 streams, random, repeats, zeros, far repeats\n",
        dlls.size() / 1e6, headers.size() / 1e6, elf.size() / 1e6);
    std::printf(
        "covered: %llu buffers, %.1f MB in, %.1f MB compressed, %llu blocks (%llu stored), "
        "block sizes 64 KiB to 64 MiB, levels 1 to 100, sizes 1 byte to %.1f MB\n",
        static_cast<unsigned long long>(totals.jobs), totals.bytes / 1e6, totals.compressedBytes / 1e6,
        static_cast<unsigned long long>(totals.blocks), static_cast<unsigned long long>(totals.stored), big / 1e6);
    std::printf("%llu mismatches, %.0f s with %u threads\n", static_cast<unsigned long long>(totals.failures), seconds,
                threads);
    if (dlls.empty() || headers.empty()) {
        std::printf("MinGW-w64 files missing: the run did not cover real Windows code and text\n");
        return 1;
    }
    return totals.failures == 0 ? 0 : 1;
}
