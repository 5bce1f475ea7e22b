// The Compression API buffer format: header checks, block framing in both
// forms, and damaged buffers.
#include <gtest/gtest.h>

#include <random>

#include "tests/linux/LzmsTestSupport.h"

namespace {

using namespace qvtest;

// Sizing out to exactly total is part of the check, because the decoder takes out.size() as the
// size the caller expects and rejects the buffer when it differs from the declared one. Zeroing
// out first means bytes left by an earlier call cannot pass for a fresh result when several calls
// share one vector.
bool DecodeAll(const Bytes& buffer, std::size_t total, Bytes& out) {
    out.assign(total, 0);
    return lzms::DecodeBuffer(buffer.data(), buffer.size(), out.data(), out.size());
}

// Callers that need only the verdict leave h null, and the parsed fields then land in scratch and
// are dropped.
bool HeaderOk(const Bytes& buffer, lzms::BufferHeader* h = nullptr) {
    lzms::BufferHeader scratch;
    return lzms::ReadBufferHeader(buffer.data(), buffer.size(), h ? h : &scratch);
}

TEST(LzmsBuffer, CheckByteIsTheLowByteOfTheCrc32) {
    // The standard check value: CRC-32 of "123456789" is 0xCBF43926.
    const std::string nine = "123456789";
    // Bytes 0..5 and 7..: put a dummy check byte between "123456" and "789".
    Bytes h(nine.begin(), nine.begin() + 6);
    // The dummy sits at index 6, the check byte's own place in the header. The expected 0x26 comes
    // out only if that byte is left out of the CRC, not if it is hashed as 0xAA or as zero.
    h.push_back(0xAA);
    h.insert(h.end(), nine.begin() + 6, nine.end());
    EXPECT_EQ(lzms::HeaderCheckByte(h.data(), h.size()), 0x26);
}

TEST(LzmsBuffer, DecodesMultiBlockBuffers) {
    const Bytes data = Concat({Text(150000, 1), Random(70000, 2), Samples(100000, 3)});
    struct Case {
        std::size_t size;
        std::uint32_t blockSize;
    };
    // One short block, exact multiples, and a short last block.
    for (const Case& c : {Case{data.size(), 1u << 20}, Case{3 * 65536, 65536}, Case{data.size(), 65536},
                          Case{65536, 65536}, Case{65537, 65536}, Case{200000, 100000}}) {
        const Bytes part(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(c.size));
        // The sizes cover the block edges: 65537 bytes in blocks of 65536 leave a last block of
        // one byte, while 3 * 65536 bytes end exactly on a boundary.
        const Bytes buffer = Frame(part, c.blockSize);
        lzms::BufferHeader h;
        ASSERT_TRUE(HeaderOk(buffer, &h));
        EXPECT_EQ(h.totalSize, c.size);
        EXPECT_EQ(h.blockSize, c.blockSize);
        EXPECT_EQ(h.headerSize, 24u);
        EXPECT_FALSE(h.variableBlocks);
        Bytes out;
        ASSERT_TRUE(DecodeAll(buffer, c.size, out)) << c.size << " / " << c.blockSize;
        EXPECT_EQ(out, part);
        // The listed blocks cover the output and decode on their own, in any order.
        std::vector<lzms::BlockSpan> blocks;
        ASSERT_TRUE(lzms::ListBlocks(buffer.data(), buffer.size(), h, &blocks));
        // This is a division rounded up: 65537 bytes give (65537 + 65535) / 65536 = 2 blocks, and
        // 196608 bytes give exactly 3.
        EXPECT_EQ(blocks.size(), (c.size + c.blockSize - 1) / c.blockSize);
        Bytes pieces(c.size, 0);
        // One decoder serves all blocks of a case, so state left behind by one block must not
        // change the result of the next.
        lzms::BlockDecoderPtr decoder = lzms::CreateBlockDecoder();
        // Going backwards decodes the last, possibly shorter, block first, so a block that relied
        // on earlier output would show up as a mismatch in pieces.
        for (auto b = blocks.rbegin(); b != blocks.rend(); ++b) {
            // This has to hold before the call below, which writes b->size bytes at b->outOffset
            // into pieces.
            ASSERT_LE(b->outOffset + b->size, c.size);
            ASSERT_TRUE(lzms::DecodeBlock(*decoder, buffer.data() + b->offset, b->compressedSize,
                                          pieces.data() + b->outOffset, b->size));
        }
        EXPECT_EQ(pieces, part);
        // The output must be exactly the declared size.
        EXPECT_FALSE(DecodeAll(buffer, c.size - 1, out));
        EXPECT_FALSE(DecodeAll(buffer, c.size + 1, out));
    }
}

TEST(LzmsBuffer, EveryHeaderBitMatters) {
    const Bytes data = Text(5000, 4);
    const Bytes buffer = Frame(data, 65536);
    Bytes out;
    // The untouched buffer has to decode first, otherwise the rejections below would prove nothing
    // about the flips.
    ASSERT_TRUE(DecodeAll(buffer, data.size(), out));
    // A flip anywhere in the header changes what the check byte covers, or
    // the check byte itself.
    for (std::size_t bit = 0; bit < 24 * 8; ++bit) {
        Bytes bad = buffer;
        // Bit 50, for example, is byte 6 with mask 1 << 2 = 4, which lies in the check byte
        // itself.
        bad[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
        EXPECT_FALSE(HeaderOk(bad)) << "bit " << bit;
        EXPECT_FALSE(DecodeAll(bad, data.size(), out)) << "bit " << bit;
    }
}

TEST(LzmsBuffer, HeaderFieldsWithARightCheckByte) {
    const Bytes block = FixedBlock(Text(1000, 5));
    struct Case {
        const char* name;
        Bytes header;
        bool ok;
    };
    // Limits come in pairs: a block size of 64 MiB passes and one byte more fails, and with
    // several blocks 32768 passes where 32767 fails. That lower limit does not apply when one
    // block holds everything, so 1000 is fine for a total of 1000 but not for 2000.
    const std::vector<Case> cases = {
        {"the normal header", Header(1000, 65536), true},
        {"algorithm MSZIP", Header(1000, 65536, 0, 24, 2), false},
        {"algorithm XPRESS", Header(1000, 65536, 0, 24, 3), false},
        {"algorithm XPRESS Huffman", Header(1000, 65536, 0, 24, 4), false},
        {"a total of 0", Header(0, 65536), false},
        {"a block size of 0", Header(1000, 0), false},
        {"the largest block size", Header(1000, 64u << 20), true},
        {"a block size above 64 MiB", Header(1000, (64u << 20) + 1), false},
        {"a small block size for a one-block buffer", Header(1000, 1000), true},
        {"a small block size for several blocks", Header(2000, 1000), false},
        {"a block size of 32768 for several blocks", Header(70000, 32768), true},
        {"a block size of 32767 for several blocks", Header(70000, 32767), false},
        {"a header size of 23", Header(1000, 65536, 0, 23), false},
        {"unknown flags", Header(1000, 65536, 2), false},
        {"reserved bits set", Header(1000, 65536, 0, 24, 5, -1, 1), false},
    };
    for (const Case& c : cases) {
        // The same 1000-byte block follows each header, even where the total is 70000 and the
        // header is expected to pass. In this form, reading the header does not check that the
        // blocks add up to the total.
        const Bytes buffer = Concat({c.header, block});
        EXPECT_EQ(HeaderOk(buffer), c.ok) << c.name;
    }
    const Bytes normal = Concat({Header(1000, 65536), block});
    EXPECT_FALSE(HeaderOk(Bytes(normal.begin(), normal.begin() + 23))) << "a short header";
    Bytes wrongSignature = Concat({Header(1000, 65536), block});
    wrongSignature[3] = 0xC1;
    // Without a fresh check byte the buffer would be rejected for its checksum, and the signature
    // test would go unproven.
    wrongSignature[6] = lzms::HeaderCheckByte(wrongSignature.data(), 24);
    EXPECT_FALSE(HeaderOk(wrongSignature));
}

TEST(LzmsBuffer, LargerHeaderSizesMoveTheBlocks) {
    const Bytes data = Text(3000, 6);
    Bytes header = Header(data.size(), 65536, 0, 32);
    header[28] = 0x5A;  // bytes past 24 are covered by the check byte too
    // This must come after the write to byte 28 and must span all 32 bytes, since the check byte
    // covers the whole declared header size.
    header[6] = lzms::HeaderCheckByte(header.data(), header.size());
    const Bytes buffer = Concat({header, FixedBlock(data)});
    lzms::BufferHeader h;
    ASSERT_TRUE(HeaderOk(buffer, &h));
    EXPECT_EQ(h.headerSize, 32u);
    Bytes out;
    ASSERT_TRUE(DecodeAll(buffer, data.size(), out));
    EXPECT_EQ(out, data);
    Bytes bad = buffer;
    // The check byte is left as it was, so the rejection shows that byte 28 is really covered.
    bad[28] ^= 1;
    EXPECT_FALSE(HeaderOk(bad));
    // A header size beyond the buffer.
    Bytes huge = Header(data.size(), 65536, 0, 24);
    // Bytes 4 and 5 hold the header size in little-endian order, so these two writes claim 0x7FFF
    // = 32767 bytes, far more than the buffer has.
    huge[4] = 0xFF;
    huge[5] = 0x7F;
    huge[6] = lzms::HeaderCheckByte(huge.data(), 24);
    EXPECT_FALSE(HeaderOk(Concat({huge, FixedBlock(data)})));
}

TEST(LzmsBuffer, BlockListErrors) {
    const Bytes a = Text(65536, 7), b = Text(1000, 8);
    const Bytes ca = WimlibCompress(a, 50), cb = WimlibCompress(b, 50);
    // An empty result means the block did not get smaller. The cases below need truly compressed
    // blocks, so the test stops here in that event.
    ASSERT_FALSE(ca.empty());
    ASSERT_FALSE(cb.empty());
    const Bytes good = Concat({Header(66536, 65536), FixedBlock(a, ca), FixedBlock(b, cb)});
    Bytes out;
    ASSERT_TRUE(DecodeAll(good, 66536, out));
    EXPECT_EQ(out, Concat({a, b}));

    struct Case {
        const char* name;
        Bytes buffer;
    };
    // Each of these three buffers starts with a valid first block and then gets a hand-written
    // size field where the second block should begin.
    Bytes zeroSize = Concat({Header(66536, 65536), FixedBlock(a, ca)});
    PutLe(zeroSize, 0, 4);
    Bytes tooBig = Concat({Header(66536, 65536), FixedBlock(a, ca)});
    PutLe(tooBig, 1001, 4);  // more than the last block's 1000 bytes
    // The 1001 bytes are really supplied, so the input is not short and only the limit of 1000 can
    // reject the block.
    tooBig.resize(tooBig.size() + 1001, 0);
    Bytes beyondInput = Concat({Header(66536, 65536), FixedBlock(a, ca)});
    // Only cb.size() bytes follow, so the claimed size runs two bytes past the end of the input.
    PutLe(beyondInput, cb.size() + 2, 4);
    beyondInput.insert(beyondInput.end(), cb.begin(), cb.end());
    const std::vector<Case> cases = {
        {"a trailing byte", Concat({good, Bytes{0}})},
        {"the last block missing", Concat({Header(66536, 65536), FixedBlock(a, ca)})},
        {"the last byte missing", Bytes(good.begin(), good.end() - 1)},
        {"a compressed size of 0", zeroSize},
        {"a compressed size above the block's size", tooBig},
        {"a compressed size beyond the input", beyondInput},
        {"blocks in the wrong order", Concat({Header(66536, 65536), FixedBlock(b, cb), FixedBlock(a, ca)})},
    };
    for (const Case& c : cases) EXPECT_FALSE(DecodeAll(c.buffer, 66536, out)) << c.name;
    // The block list alone gives away all but the order of the blocks.
    lzms::BufferHeader h;
    // The loop stops before the last case, the swapped blocks. That entry must stay last, and new
    // cases that the list can detect belong ahead of it.
    for (std::size_t k = 0; k + 1 < cases.size(); ++k) {
        std::vector<lzms::BlockSpan> blocks;
        // The order matters: h describes this buffer only once HeaderOk has succeeded, and
        // ListBlocks depends on it. A rejection by either one is enough.
        EXPECT_FALSE(HeaderOk(cases[k].buffer, &h) &&
                     lzms::ListBlocks(cases[k].buffer.data(), cases[k].buffer.size(), h, &blocks))
            << cases[k].name;
    }
}

TEST(LzmsBuffer, EveryPrefixIsRejected) {
    const Bytes data = Concat({Text(70000, 9), SyntheticCode(3000, 10)});
    const Bytes buffer = Frame(data, 65536);
    Bytes out;
    ASSERT_TRUE(DecodeAll(buffer, data.size(), out));
    // Every prefix around the header and the block boundaries, and a sample
    // of the others.
    std::uint32_t first;
    std::memcpy(&first, &buffer[24], 4);
    // A block is a 4-byte compressed size followed by its data, so this is where the second
    // block's size field starts. If first were 20000, second would be 20028.
    const std::size_t second = 24 + 4 + first;
    for (std::size_t k = 0; k < buffer.size(); ++k) {
        // The dense ranges are the first 200 lengths, 63 on either side of the second block's
        // start, and the last 599. Writing k + 64 > second avoids subtracting from an unsigned
        // value.
        const bool near = k < 200 || (k + 64 > second && k < second + 64) || buffer.size() - k < 600;
        if (!near && k % 97 != 0) continue;
        const Bytes prefix(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(k));
        ASSERT_FALSE(DecodeAll(prefix, data.size(), out)) << "prefix of " << k << " of " << buffer.size();
    }
}

TEST(LzmsBuffer, VariableBlockSizes) {
    const Bytes a = Text(5000, 11), b = Random(300, 12), c = Samples(8000, 13);
    const Bytes ca = WimlibCompress(a, 50), cc = WimlibCompress(c, 50);
    ASSERT_FALSE(ca.empty());
    ASSERT_FALSE(cc.empty());
    // In this form a block carries two sizes, stored then raw, ahead of its bytes. An empty
    // compressed argument means the raw bytes are stored, which makes both sizes equal.
    auto block = [](const Bytes& raw, const Bytes& compressed) {
        const Bytes& stored = compressed.empty() ? raw : compressed;
        Bytes out;
        PutLe(out, stored.size(), 4);
        PutLe(out, raw.size(), 4);
        out.insert(out.end(), stored.begin(), stored.end());
        return out;
    };
    // The end marker has the shape of a block heading with both sizes 0.
    const Bytes end = Bytes(8, 0);
    const auto Truncated = [](Bytes v, std::size_t less) {
        v.resize(v.size() - less);
        return v;
    };
    // The header's total is not used by this form; the blocks say it all.
    const Bytes buffer = Concat({Header(12345678, 65536, 1), block(a, ca), block(b, {}), block(c, cc), end});
    lzms::BufferHeader h;
    ASSERT_TRUE(HeaderOk(buffer, &h));
    EXPECT_TRUE(h.variableBlocks);
    // The sum is 5000 + 300 + 8000 = 13300, not the 12345678 written in the header, so reading the
    // header has to walk the block list.
    EXPECT_EQ(h.totalSize, a.size() + b.size() + c.size());
    Bytes out;
    ASSERT_TRUE(DecodeAll(buffer, h.totalSize, out));
    EXPECT_EQ(out, Concat({a, b, c}));
    std::vector<lzms::BlockSpan> blocks;
    ASSERT_TRUE(lzms::ListBlocks(buffer.data(), buffer.size(), h, &blocks));
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(blocks[1].outOffset, a.size());
    EXPECT_EQ(blocks[1].size, b.size());
    EXPECT_EQ(blocks[1].compressedSize, b.size());  // stored
    EXPECT_EQ(blocks[2].outOffset, a.size() + b.size());

    Bytes zeroOutput;
    // Ten stored bytes that claim to produce none: unlike the end marker, only the second size is
    // 0.
    PutLe(zeroOutput, 10, 4);
    PutLe(zeroOutput, 0, 4);
    zeroOutput.resize(zeroOutput.size() + 10, 0);
    const std::vector<std::pair<const char*, Bytes>> bad = {
        {"no end marker", Concat({Header(0, 65536, 1), block(a, ca)})},
        {"bytes after the end marker", Concat({Header(0, 65536, 1), block(a, ca), end, Bytes{0}})},
        {"nothing but the end marker", Concat({Header(0, 65536, 1), end})},
        {"a block with no output", Concat({Header(0, 65536, 1), zeroOutput, end})},
        {"a truncated block", Concat({Header(0, 65536, 1), Truncated(block(a, ca), 2)})},
    };
    // No decoding is needed here, because a broken list already makes reading the header fail.
    for (const auto& [name, buf] : bad) EXPECT_FALSE(HeaderOk(buf)) << name;
    // A damaged block inside a well-formed list is caught when decoding.
    Bytes damaged = buffer;
    // Skipping the 24-byte header and the two 4-byte sizes puts the damage inside the first
    // block's data, so the list itself stays intact.
    damaged[24 + 8 + 2] ^= 0x40;
    damaged[24 + 8 + 3] ^= 0x11;
    if (HeaderOk(damaged, &h)) {
        Bytes o;
        const bool ok = DecodeAll(damaged, h.totalSize, o);
        EXPECT_TRUE(!ok || o != Concat({a, b, c}));
    }
}

TEST(LzmsBuffer, FlippedBitsNeverCrash) {
    // Run under AddressSanitizer: damaged sizes and blocks must never make
    // the decoder touch memory outside its buffers.
    const Bytes data = Concat({Text(70000, 14), SyntheticCode(40000, 15), Random(1000, 16)});
    const Bytes buffer = Frame(data, 65536);
    // The fixed seed repeats the same 400 flips on every run, which keeps a failure reproducible
    // and the count below stable.
    std::mt19937 rng(17);
    int rejected = 0;
    for (int k = 0; k < 400; ++k) {
        Bytes bad = buffer;
        // Mostly past the header, which its check byte protects.
        const std::size_t at = 24 + rng() % (bad.size() - 24);
        bad[at] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
        Bytes out;
        rejected += !DecodeAll(bad, data.size(), out);
    }
    // LZMS has no checksum: many flips decode to wrong bytes, but the
    // validity checks catch a good share.
    EXPECT_GT(rejected, 100);
}

}  // namespace
