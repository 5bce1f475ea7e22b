// The Compression API buffer format: a 24-byte header, then blocks that each
// carry their compressed size (and, in the variable form, their own
// uncompressed size).
#include <algorithm>

#include "lzms/Bytes.h"
#include "lzms/Check.h"
#include "lzms/Crc32.h"
#include "lzms/Lzms.h"

namespace lzms {

using detail::Load16;
using detail::Load32;

namespace {

constexpr std::uint16_t kFlagVariableBlocks = 1;
// A block size this small only makes sense for a buffer that is one block.
constexpr std::uint32_t kMinMultiBlockSize = 32768;

std::uint64_t Load64(const std::uint8_t* p) { return detail::Load64(p); }

// Visits the blocks of a buffer whose header has been read, in order:
// visit(compressed, compressedSize, uncompressedSize) returns false to stop.
// False when the block list is malformed, runs out of input or leaves bytes
// over, or when a visit fails.
template <class Visit>
bool ForEachBlock(const std::uint8_t* in, std::size_t inSize, const BufferHeader& header, Visit visit) {
    std::size_t pos = header.headerSize;
    if (!header.variableBlocks) {
        std::uint64_t done = 0;
        while (done < header.totalSize) {
            LZMS_CHECK(inSize - pos >= 4);
            const std::uint32_t c = Load32(in + pos);
            pos += 4;
            const std::uint64_t n = std::min<std::uint64_t>(header.blockSize, header.totalSize - done);
            LZMS_CHECK(c != 0 && c <= n && c <= inSize - pos);
            LZMS_CHECK(visit(in + pos, std::size_t{c}, static_cast<std::size_t>(n)));
            pos += c;
            done += n;
        }
    } else {
        for (;;) {
            LZMS_CHECK(inSize - pos >= 8);
            const std::uint32_t c = Load32(in + pos);
            const std::uint32_t n = Load32(in + pos + 4);
            pos += 8;
            if (c == 0 && n == 0) break;
            LZMS_CHECK(c != 0 && n != 0 && c <= n && c <= inSize - pos);
            LZMS_CHECK(visit(in + pos, std::size_t{c}, std::size_t{n}));
            pos += c;
        }
    }
    LZMS_CHECK(pos == inSize);  // nothing may follow the last block
    return true;
}

}  // namespace

std::uint8_t HeaderCheckByte(const std::uint8_t* header, std::size_t headerSize) {
    return static_cast<std::uint8_t>(Crc32(header + 7, headerSize - 7, Crc32(header, 6)));
}

bool ReadBufferHeader(const std::uint8_t* in, std::size_t inSize, BufferHeader* header) {
    LZMS_CHECK(in != nullptr && inSize >= kBufferHeaderSize);
    LZMS_CHECK(Load32(in) == kBufferSignature);
    const std::size_t headerSize = Load16(in + 4);
    LZMS_CHECK(headerSize >= kBufferHeaderSize && headerSize <= inSize);
    LZMS_CHECK(in[6] == HeaderCheckByte(in, headerSize));
    LZMS_CHECK(in[7] == kAlgorithmLzms);
    const std::uint16_t flags = Load16(in + 20);
    LZMS_CHECK((flags & ~kFlagVariableBlocks) == 0 && Load16(in + 22) == 0);

    BufferHeader h;
    h.headerSize = headerSize;
    h.variableBlocks = (flags & kFlagVariableBlocks) != 0;
    h.blockSize = Load32(in + 16);
    h.totalSize = Load64(in + 8);
    LZMS_CHECK(h.blockSize <= kMaxBlockSize);
    if (!h.variableBlocks) {
        LZMS_CHECK(h.totalSize != 0 && h.blockSize != 0);
        LZMS_CHECK(h.blockSize >= kMinMultiBlockSize || h.totalSize == h.blockSize);
    } else {
        // The header's total is not used by this form: what the buffer holds
        // is the sum of its blocks, which the block list must be walked for.
        std::uint64_t sum = 0;
        LZMS_CHECK(ForEachBlock(in, inSize, h, [&](const std::uint8_t*, std::size_t, std::size_t n) {
            sum += n;
            return true;
        }));
        LZMS_CHECK(sum != 0);
        h.totalSize = sum;
    }
    *header = h;
    return true;
}

bool ListBlocks(const std::uint8_t* in, std::size_t inSize, const BufferHeader& header,
                std::vector<BlockSpan>* blocks) {
    LZMS_CHECK(in != nullptr && blocks != nullptr);
    LZMS_CHECK(header.headerSize >= kBufferHeaderSize && header.headerSize <= inSize);
    std::vector<BlockSpan> found;
    std::uint64_t produced = 0;
    const bool listed = ForEachBlock(in, inSize, header, [&](const std::uint8_t* block, std::size_t c, std::size_t n) {
        found.push_back({static_cast<std::size_t>(block - in), c, produced, n});
        produced += n;
        return produced <= header.totalSize;
    });
    LZMS_CHECK(listed && produced == header.totalSize);
    *blocks = std::move(found);
    return true;
}

bool DecodeBuffer(const std::uint8_t* in, std::size_t inSize, std::uint8_t* out, std::size_t outSize) {
    BufferHeader header;
    LZMS_CHECK(ReadBufferHeader(in, inSize, &header));
    LZMS_CHECK(header.totalSize == outSize && out != nullptr);
    BlockDecoderPtr decoder = CreateBlockDecoder();
    if (!decoder) return false;  // out of memory, not a fault of the input
    std::size_t produced = 0;
    const bool decoded = ForEachBlock(in, inSize, header, [&](const std::uint8_t* block, std::size_t c, std::size_t n) {
        LZMS_CHECK(n <= outSize - produced);
        LZMS_CHECK(DecodeBlock(*decoder, block, c, out + produced, n));
        produced += n;
        return true;
    });
    LZMS_CHECK(decoded && produced == outSize);
    return true;
}

}  // namespace lzms
