// Fuzz target: arbitrary bytes as a decompressed container image. Whatever the
// parser accepts must satisfy the invariants that the install transaction
// relies on; anything it reads out of bounds is caught by the sanitizers.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/Utf8.h"
#include "payload/Payload.h"

namespace {

void Require(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

// Asked for its usage, the target says what it is instead of fuzzing: libFuzzer
// itself would take --help for an input file and start.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    const char* first = *argc == 2 ? (*argv)[1] : "";
    if (std::strcmp(first, "--help") == 0 || std::strcmp(first, "-h") == 0) {
        std::fputs(
            "Usage: container_fuzz [libFuzzer options] [CORPUS_DIR...]\n"
            "\n"
            "libFuzzer target: arbitrary bytes as a decompressed container image, checked under\n"
            "AddressSanitizer and UndefinedBehaviorSanitizer. tests/fuzz/run-container builds and runs it;\n"
            "-help=1 lists libFuzzer's own options.\n",
            stdout);
        std::exit(0);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    qv::Payload payload;
    payload.bytes.assign(data, data + size);
    if (!qv::ParseContainer(payload, qv::Utf8ToUtf16Strict)) return 0;

    Require(!payload.entries.empty());
    const std::uint8_t* begin = payload.bytes.data();
    const std::uint8_t* end = begin + payload.bytes.size();
    const std::uint8_t* previousEnd = begin + 12;
    for (const qv::PayloadEntry& entry : payload.entries) {
        Require(qv::PayloadNameAllowed(entry.path));
        Require(entry.path.find(u'/') == std::u16string::npos);
        // Each content lies inside the image, after the previous one's and its own header.
        Require(entry.data >= previousEnd + 10);
        Require(entry.size <= static_cast<std::uint64_t>(end - entry.data));
        previousEnd = entry.data + entry.size;
    }
    Require(previousEnd == end);
    return 0;
}
