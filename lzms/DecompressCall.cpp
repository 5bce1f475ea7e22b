// The Compression API's answer to one Decompress call in buffer mode, kept
// in one place so that every shim over the decoder gives the same one.
#include <limits>

#include "lzms/Lzms.h"

namespace lzms {

DecompressResult DecompressCall(const std::uint8_t* in, std::size_t inSize, std::uint8_t* out, std::size_t outCapacity,
                                std::size_t* declaredSize) {
    *declaredSize = 0;
    BufferHeader header;
    if (in == nullptr || !ReadBufferHeader(in, inSize, &header)) return DecompressResult::Damaged;
    // A size this process could not even address is as good as damaged.
    if (header.totalSize > std::numeric_limits<std::size_t>::max()) return DecompressResult::Damaged;
    const auto total = static_cast<std::size_t>(header.totalSize);
    if (out == nullptr || outCapacity < total) {
        *declaredSize = total;
        return DecompressResult::OutputTooSmall;
    }
    if (!DecodeBuffer(in, inSize, out, total)) return DecompressResult::Damaged;
    *declaredSize = total;
    return DecompressResult::Done;
}

}  // namespace lzms
