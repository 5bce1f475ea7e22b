// Fuzz target: arbitrary bytes as a decompressed container image. Whatever the
// parser accepts must satisfy the invariants that the install transaction
// relies on; anything it reads out of bounds is caught by the sanitizers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/Utf8.h"
#include "payload/Payload.h"

namespace {

void Require(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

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
