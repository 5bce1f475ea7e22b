// Decode speed of our LZMS decoder against wimlib's, on the same compressed
// blocks in the same run. Prints MB/s of output for both and the time ratio
// ours / wimlib (below 1.0: ours is faster).
//
//   lzms_decode_bench [--block-size BYTES[,BYTES...]] [--reps N] [--level L] [--no-builtin] [FILE...]
//
// Built-in data: the MinGW-w64 DLLs and headers of the Debian packages (x86
// code and C text), 16-bit audio-like samples and float weights, random
// bytes, and all of these mixed. A FILE that is already a Compression API
// LZMS buffer is timed on its own blocks; any other file is compressed first.
#include <wimlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "lzms/Lzms.h"
#include "tools/LzmsBufferWriter.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A path that cannot be opened gives an empty vector, just as an empty file does; main reports
// both alike, and the built-in inputs simply gain nothing from such a file.
Bytes ReadFile(const fs::path& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Takes at most limit bytes from the front of from: with limit 100, a 250-byte source adds 100
// bytes and a 40-byte source adds all 40.
void Append(Bytes& to, const Bytes& from, std::size_t limit) {
    to.insert(to.end(), from.begin(), from.begin() + static_cast<std::ptrdiff_t>(std::min(limit, from.size())));
}

// Looks at one directory level only. The error_code overload makes a missing directory an empty
// result instead of an exception, so the benchmark still runs where the packages are not
// installed. A name must be longer than the suffix, which also keeps the subtraction in the
// comparison from wrapping.
std::vector<fs::path> FilesIn(const fs::path& dir, const std::string& suffix) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
        if (e.is_regular_file() && e.path().filename().string().size() > suffix.size() &&
            e.path().filename().string().compare(e.path().filename().string().size() - suffix.size(), suffix.size(),
                                                 suffix) == 0)
            out.push_back(e.path());
    // The iteration order of a directory is unspecified; sorting makes the concatenated input the
    // same from run to run for the same directory.
    std::sort(out.begin(), out.end());
    return out;
}

// Joins DLLs until limit is reached. The last one is cut so that the result never exceeds limit,
// and with no DLLs found the result is empty, which main takes as "leave this input out".
Bytes WindowsDlls(std::size_t limit) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/usr/lib/gcc/x86_64-w64-mingw32", ec))
        for (const auto& f : FilesIn(e.path(), ".dll")) files.push_back(f);
    for (const auto& f : FilesIn("/usr/x86_64-w64-mingw32/lib", ".dll")) files.push_back(f);
    Bytes out;
    for (const auto& f : files)
        if (out.size() < limit) Append(out, ReadFile(f), limit - out.size());
    return out;
}

Bytes HeaderText(std::size_t limit) {
    Bytes out;
    for (const auto& f : FilesIn("/usr/share/mingw-w64/include", ".h"))
        if (out.size() < limit) Append(out, ReadFile(f), limit - out.size());
    return out;
}

// Stereo 16-bit audio-like samples followed by float32 weights: what the
// bundle's voice model and presets look like to a compressor.
Bytes SampleData(std::size_t size) {
    // The fixed seed gives every run of the same build identical samples, so timings of different
    // runs are comparable.
    std::mt19937 rng(7);
    Bytes out(size);
    // Rounds half the size down to whole 4-byte stereo frames. For size 30 this is 15 / 4 * 4 =
    // 12, so 3 frames; four floats follow at 12, 16, 20 and 24, and the last two bytes stay zero.
    const std::size_t audio = size / 2 / 4 * 4;
    for (std::size_t i = 0; i < audio / 4; ++i) {
        const double t = static_cast<double>(i);
        // The sum stays between -12032 and 12031, well inside 16 bits. The noise is cast to int
        // before 32 is subtracted, because the generator's result is unsigned and would wrap below
        // zero.
        const auto l = static_cast<std::int16_t>(9000 * std::sin(t * 0.013) + 3000 * std::sin(t * 0.0007) +
                                                 static_cast<int>(rng() % 64) - 32);
        // The right channel follows the left at three quarters of its level, so the two are
        // correlated. The product is computed as int, so l * 3 cannot overflow 16 bits.
        const auto r = static_cast<std::int16_t>(l * 3 / 4);
        std::memcpy(&out[4 * i], &l, 2);
        std::memcpy(&out[4 * i + 2], &r, 2);
    }
    std::normal_distribution<float> weight(0.0f, 0.05f);
    for (std::size_t i = audio; i + 4 <= size; i += 4) {
        const float w = weight(rng);
        std::memcpy(&out[i], &w, 4);
    }
    return out;
}

// Keeps the low byte of each 64-bit draw, again from a fixed seed. Such data offers a compressor
// nothing to shrink, which exercises the stored-block path in TimeBuffer.
Bytes RandomData(std::size_t size) {
    std::mt19937_64 rng(11);
    Bytes out(size);
    for (auto& b : out) b = static_cast<std::uint8_t>(rng());
    return out;
}

// data points into the buffer given to BlocksOf and owns nothing, so that buffer must outlive the
// list and stay unmodified.
struct Block {
    const std::uint8_t* data;
    std::size_t compressed;
    std::size_t size;
};

// The blocks of a fixed-block-size buffer (already checked by decoding it).
std::vector<Block> BlocksOf(const Bytes& buffer) {
    lzms::BufferHeader h;
    std::vector<Block> blocks;
    // Variable-sized blocks give an empty list, because the loop below derives each uncompressed
    // size from the one blockSize in the header.
    if (!lzms::ReadBufferHeader(buffer.data(), buffer.size(), &h) || h.variableBlocks) return blocks;
    std::size_t pos = h.headerSize;
    for (std::uint64_t done = 0; done < h.totalSize;) {
        std::uint32_t c;
        // Each block is a 4-byte compressed size followed by that many bytes. The size can lie at
        // any offset, hence memcpy rather than a pointer cast.
        std::memcpy(&c, &buffer[pos], 4);
        // The last block holds only the remainder: a total of 2,500,000 with blocks of 1,048,576
        // gives two full blocks and one of 402,848.
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(h.blockSize, h.totalSize - done));
        blocks.push_back({&buffer[pos + 4], c, n});
        pos += 4 + c;
        done += n;
    }
    return blocks;
}

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Sums over the buffers that passed; a buffer that fails adds to none of the three. The times are
// the best repetition of each buffer, and bytes counts uncompressed output.
struct Totals {
    double ours = 0, wimlib = 0, bytes = 0;
};

// Times both decoders on one buffer. False on any mismatch.
bool TimeBuffer(const std::string& name, const Bytes& buffer, const Bytes* original, int reps, Totals& totals) {
    lzms::BufferHeader header;
    if (!lzms::ReadBufferHeader(buffer.data(), buffer.size(), &header)) {
        std::printf("%-28s not a valid buffer\n", name.c_str());
        return false;
    }
    const std::vector<Block> blocks = BlocksOf(buffer);
    // Both outputs are allocated and zero-filled before any clock starts, so neither decoder's
    // time includes that.
    Bytes ours(header.totalSize), theirs(header.totalSize);
    // An untimed check of the whole buffer. Without an original (a file timed as it is) only
    // success is tested here, and the contents are checked later against wimlib's output.
    if (!lzms::DecodeBuffer(buffer.data(), buffer.size(), ours.data(), ours.size()) ||
        (original && ours != *original)) {
        std::printf("%-28s MISMATCH: our decoder does not reproduce the data\n", name.c_str());
        return false;
    }

    // wimlib needs the largest uncompressed block size when the decompressor is created. Starting
    // at 1 keeps it above zero even with no blocks.
    std::size_t maxBlock = 1;
    for (const Block& b : blocks) maxBlock = std::max(maxBlock, b.size);
    wimlib_decompressor* wd = nullptr;
    if (wimlib_create_decompressor(WIMLIB_COMPRESSION_TYPE_LZMS, maxBlock, &wd) != 0) {
        std::printf("%-28s wimlib decompressor not available\n", name.c_str());
        return false;
    }
    // Both decoders are created once and reused for all repetitions, so their set-up stays out of
    // the measured times.
    lzms::BlockDecoderPtr decoder = lzms::CreateBlockDecoder();
    // Starting values that any real time undercuts. They are replaced as long as reps is at least
    // 1, which main ensures.
    double bestOurs = 1e30, bestTheirs = 1e30;
    bool ok = true;
    for (int r = 0; r < reps && ok; ++r) {
        // Alternate the two so that drifts of the machine's speed hit both.
        auto t0 = Clock::now();
        std::size_t pos = 0;
        for (const Block& b : blocks) {
            // The &= does not short-circuit: after a failure the remaining blocks are still
            // decoded, and ok then ends the repetitions. pos advances by uncompressed sizes, so
            // the blocks land end to end.
            ok &= lzms::DecodeBlock(*decoder, b.data, b.compressed, ours.data() + pos, b.size);
            pos += b.size;
        }
        auto t1 = Clock::now();
        pos = 0;
        for (const Block& b : blocks) {
            // Equal sizes mark a block stored without compression, which is copied instead of
            // being passed to wimlib.
            if (b.compressed == b.size)
                std::memcpy(theirs.data() + pos, b.data, b.size);  // stored: wimlib's callers copy these too
            else
                ok &= wimlib_decompress(b.data, b.compressed, theirs.data() + pos, b.size, wd) == 0;
            pos += b.size;
        }
        auto t2 = Clock::now();
        bestOurs = std::min(bestOurs, Seconds(t0, t1));
        // The fastest repetition is kept for each decoder separately, since other load on the
        // machine can only slow one down.
        bestTheirs = std::min(bestTheirs, Seconds(t1, t2));
    }
    // Freed ahead of the comparison so that the failing and the successful return both release it.
    wimlib_free_decompressor(wd);
    if (!ok || ours != theirs) {
        std::printf("%-28s MISMATCH between the decoders\n", name.c_str());
        return false;
    }
    const double mb = static_cast<double>(header.totalSize) / 1e6;
    std::printf("%-28s %9.1f MB  %5.1f%%  %6zu blocks  ours %8.1f MB/s  wimlib %8.1f MB/s  ratio %.3f\n", name.c_str(),
                mb, 100.0 * static_cast<double>(buffer.size()) / static_cast<double>(header.totalSize), blocks.size(),
                mb / bestOurs, mb / bestTheirs, bestOurs / bestTheirs);
    std::fflush(stdout);
    totals.ours += bestOurs;
    totals.wimlib += bestTheirs;
    totals.bytes += static_cast<double>(header.totalSize);
    return true;
}

// strtoul stops at the comma and s steps past it, so "1048576,65536" gives both numbers. Any other
// character after a number ends the parsing, which also prevents an endless loop: "65536K,4096"
// gives only 65536.
std::vector<std::uint32_t> ParseSizes(const char* s) {
    std::vector<std::uint32_t> out;
    while (*s) {
        char* end;
        out.push_back(static_cast<std::uint32_t>(std::strtoul(s, &end, 10)));
        s = *end == ',' ? end + 1 : end;
        if (end == s && *s) break;
    }
    return out;
}

}  // namespace

const char kUsage[] =
    "Usage: lzms_decode_bench [--block-size BYTES[,BYTES...]] [--reps N] [--level L] [--no-builtin] [FILE...]\n"
    "\n"
    "Times our LZMS decoder against wimlib's decompressor on the built-in inputs\n"
    "(unless --no-builtin) and on each FILE, compressed at level L with each\n"
    "block size, the best of N repetitions.\n";

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    std::vector<std::uint32_t> blockSizes = {1u << 20, lzms::kMaxBlockSize};
    int reps = 3;
    unsigned level = lzms::kDefaultLevel;
    bool builtin = true;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // An option that takes a value matches only if an argument follows. A trailing "--reps"
        // therefore falls through to the unknown-option branch and ends with the usage text and
        // status 2.
        if (a == "--block-size" && i + 1 < argc)
            blockSizes = ParseSizes(argv[++i]);
        else if (a == "--reps" && i + 1 < argc)
            reps = std::max(1, std::atoi(argv[++i]));
        else if (a == "--level" && i + 1 < argc)
            level = static_cast<unsigned>(std::atoi(argv[++i]));
        else if (a == "--no-builtin")
            builtin = false;
        else if (!a.empty() && a[0] == '-') {
            std::fputs(kUsage, stderr);
            return 2;
        } else
            files.push_back(a);
    }

    std::vector<std::pair<std::string, Bytes>> inputs;
    if (builtin) {
        Bytes dll = WindowsDlls(24u << 20), text = HeaderText(16u << 20), samples = SampleData(8u << 20),
              random = RandomData(4u << 20);
        // The mix must be built before the moves below, which take the contents out of the
        // separate inputs.
        Bytes mixed;
        for (const Bytes* part : {&dll, &text, &samples, &random}) Append(mixed, *part, part->size());
        if (!dll.empty()) inputs.emplace_back("dll", std::move(dll));
        if (!text.empty()) inputs.emplace_back("text", std::move(text));
        inputs.emplace_back("samples", std::move(samples));
        inputs.emplace_back("random", std::move(random));
        inputs.emplace_back("mixed", std::move(mixed));
    }

    bool ok = true;
    Totals totals;
    for (const std::string& f : files) {
        Bytes data = ReadFile(f);
        if (data.empty()) {
            std::printf("%s: cannot read or empty\n", f.c_str());
            ok = false;
            continue;
        }
        lzms::BufferHeader h;
        // A fixed-block buffer is timed once, whatever block sizes were asked for. A
        // variable-block one falls through and is compressed like any other file, because BlocksOf
        // cannot list its blocks.
        if (lzms::ReadBufferHeader(data.data(), data.size(), &h) && !h.variableBlocks) {
            ok &= TimeBuffer(fs::path(f).filename().string() + " (as is)", data, nullptr, reps, totals);
            continue;
        }
        inputs.emplace_back(fs::path(f).filename().string(), std::move(data));
    }

    std::printf("single thread, best of %d, level %u\n", reps, level);
    for (std::uint32_t bs : blockSizes) {
        for (const auto& [name, data] : inputs) {
            lzms::CompressOptions o;
            o.blockSize = bs;
            o.level = level;
            const Bytes buffer = lzms::CompressBuffer(data.data(), data.size(), o);
            // An empty result means the compression failed. The run goes on with the next input,
            // and the failure shows in the exit status.
            if (buffer.empty()) {
                std::printf("%s: compression failed (block size %u)\n", name.c_str(), bs);
                ok = false;
                continue;
            }
            ok &= TimeBuffer(name + " @" + std::to_string(bs >> 10) + "K", buffer, &data, reps, totals);
        }
    }
    // Skipped when no buffer was timed successfully, as the times divided by would then be zero.
    if (totals.bytes > 0)
        std::printf("all: ours %.1f MB/s, wimlib %.1f MB/s, time ratio ours/wimlib %.3f\n",
                    totals.bytes / 1e6 / totals.ours, totals.bytes / 1e6 / totals.wimlib, totals.ours / totals.wimlib);
    return ok ? 0 : 1;
}
