// LZMS decoding: raw blocks and the Windows Compression API buffer format
// (a 24-byte header followed by blocks). Portable C++, no OS calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace lzms {

inline constexpr std::uint32_t kBufferSignature = 0xC0E5510Au;  // bytes 0A 51 E5 C0
inline constexpr std::size_t kBufferHeaderSize = 24;
inline constexpr std::uint8_t kAlgorithmLzms = 5;
inline constexpr std::uint32_t kMaxBlockSize = 64u * 1024 * 1024;

// What the header of a Compression API buffer declares.
struct BufferHeader {
    std::uint64_t totalSize = 0;  // uncompressed size of all blocks
    std::uint32_t blockSize = 0;  // uncompressed size of every block but the last
    bool variableBlocks = false;  // flags bit 0: each block carries its own sizes
    std::size_t headerSize = 0;   // where the blocks start
};

// The header's check byte: the low byte of the CRC-32 of header bytes 0..5
// and 7..headerSize-1 (every byte but the check byte itself).
std::uint8_t HeaderCheckByte(const std::uint8_t* header, std::size_t headerSize);

// Reads and checks the header (signature, size, check byte, algorithm, limits).
// In the variable-block form the header's own total is not used: the block
// list is walked, and totalSize is the sum of the blocks' sizes.
bool ReadBufferHeader(const std::uint8_t* in, std::size_t inSize, BufferHeader* header);

// Where one block of a buffer is, and where its bytes go.
struct BlockSpan {
    std::size_t offset = 0;          // of the compressed bytes in the buffer
    std::size_t compressedSize = 0;  // equal to size for a stored block
    std::uint64_t outOffset = 0;     // of the block's first byte in the whole output
    std::size_t size = 0;            // uncompressed
};

// The blocks of a buffer whose header reads as `header`, in order, with the
// same checks of the block list as DecodeBuffer (nothing may follow the last
// block). The blocks are independent: they can be decoded in any order, each
// with DecodeBlock, for instance on several threads.
bool ListBlocks(const std::uint8_t* in, std::size_t inSize, const BufferHeader& header, std::vector<BlockSpan>* blocks);

// Working memory of a decoder, reused across blocks. Create once per thread.
class BlockDecoder;
struct BlockDecoderDeleter {
    void operator()(BlockDecoder*) const;
};
using BlockDecoderPtr = std::unique_ptr<BlockDecoder, BlockDecoderDeleter>;
BlockDecoderPtr CreateBlockDecoder();

// Decodes one raw block of `inSize` bytes into exactly `outSize` bytes.
// `inSize == outSize` is a stored block. False when the block is invalid;
// nothing outside `out[0, outSize)` is ever written.
bool DecodeBlock(BlockDecoder& decoder, const std::uint8_t* in, std::size_t inSize, std::uint8_t* out,
                 std::size_t outSize);

// Decodes a whole buffer into `out`, which must be exactly the declared total
// size. False when the buffer is invalid in any way (trailing bytes included).
bool DecodeBuffer(const std::uint8_t* in, std::size_t inSize, std::uint8_t* out, std::size_t outSize);

// One call of the Compression API's Decompress in buffer mode, as every shim
// over this decoder answers it (the emulation, the stand-in cabinet.dll):
//   Done            the whole buffer is in out[0, declared size);
//   OutputTooSmall  out is null or smaller than the declared size: nothing
//                   decoded, the caller reports the size (the size query);
//   Damaged         the header or a block is invalid, or the size cannot be
//                   held: ERROR_BAD_COMPRESSION_BUFFER, and a size of 0.
// *declaredSize receives the size the header declares, 0 when it is Damaged.
enum class DecompressResult { Done, OutputTooSmall, Damaged };
DecompressResult DecompressCall(const std::uint8_t* in, std::size_t inSize, std::uint8_t* out, std::size_t outCapacity,
                                std::size_t* declaredSize);

// The Win32 error code of a damaged buffer, which both shims report.
inline constexpr std::uint32_t kErrorBadCompressionBuffer = 605;  // ERROR_BAD_COMPRESSION_BUFFER

}  // namespace lzms
