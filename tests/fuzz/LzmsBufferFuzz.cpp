// Fuzz target for the Compression API buffer decoder. Each input is decoded
// as it is, and once more with its header's check byte made right, so that
// mutations of the header fields get past the CRC. When our decoder accepts
// a buffer, every compressed block must also decode with wimlib's
// decompressor to the same bytes whenever wimlib accepts it (wimlib checks
// less, so it may accept what ours rejects, never the reverse with other
// results).
#include <wimlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "lzms/Lzms.h"

namespace {

constexpr std::uint64_t kMaxOutput = 1u << 20;  // keep each run quick

void CompareWithWimlib(const std::uint8_t* in, const lzms::BufferHeader& h, const std::vector<std::uint8_t>& out) {
    if (h.variableBlocks) return;
    std::size_t pos = h.headerSize, done = 0;
    wimlib_decompressor* d = nullptr;
    if (wimlib_create_decompressor(WIMLIB_COMPRESSION_TYPE_LZMS, h.blockSize, &d) != 0) return;
    std::vector<std::uint8_t> ref;
    while (done < out.size()) {
        std::uint32_t c;
        std::memcpy(&c, in + pos, 4);
        const std::size_t n = std::min<std::size_t>(h.blockSize, out.size() - done);
        if (c < n) {
            ref.assign(n, 0);
            if (wimlib_decompress(in + pos + 4, c, ref.data(), n, d) == 0 &&
                std::memcmp(ref.data(), out.data() + done, n) != 0)
                __builtin_trap();  // same stream, same rules, different bytes
        }
        pos += 4 + c;
        done += n;
    }
    wimlib_free_decompressor(d);
}

void Try(const std::uint8_t* data, std::size_t size) {
    lzms::BufferHeader h;
    if (!lzms::ReadBufferHeader(data, size, &h) || h.totalSize > kMaxOutput) return;
    std::vector<std::uint8_t> out(static_cast<std::size_t>(h.totalSize));
    if (lzms::DecodeBuffer(data, size, out.data(), out.size())) CompareWithWimlib(data, h, out);
    // A wrong output size is always refused.
    std::vector<std::uint8_t> other(out.size() + 1);
    if (lzms::DecodeBuffer(data, size, other.data(), other.size())) __builtin_trap();
}

}  // namespace

// Asked for its usage, the target says what it is instead of fuzzing: libFuzzer
// itself would take --help for an input file and start.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    const char* first = *argc == 2 ? (*argv)[1] : "";
    if (std::strcmp(first, "--help") == 0 || std::strcmp(first, "-h") == 0) {
        std::fputs(
            "Usage: lzms_buffer_fuzz [libFuzzer options] [CORPUS_DIR...]\n"
            "\n"
            "libFuzzer target: arbitrary bytes as a Compression API LZMS buffer, checked under\n"
            "AddressSanitizer and UndefinedBehaviorSanitizer. tests/fuzz/run-lzms builds and runs it;\n"
            "-help=1 lists libFuzzer's own options.\n",
            stdout);
        std::exit(0);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Try(data, size);
    if (size >= lzms::kBufferHeaderSize) {
        std::vector<std::uint8_t> fixed(data, data + size);
        std::size_t headerSize = fixed[4] | (fixed[5] << 8);
        if (headerSize < lzms::kBufferHeaderSize || headerSize > size) headerSize = lzms::kBufferHeaderSize;
        fixed[6] = lzms::HeaderCheckByte(fixed.data(), headerSize);
        if (fixed[6] != data[6]) Try(fixed.data(), fixed.size());
    }
    return 0;
}
