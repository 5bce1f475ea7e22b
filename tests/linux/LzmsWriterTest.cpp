// Writing Compression API buffers: framing, stored blocks, determinism
// across thread counts, progress, and refused options.
#include <gtest/gtest.h>

#include <thread>

#include "tests/linux/LzmsTestSupport.h"
#include "tools/LzmsBufferWriter.h"

namespace {

using namespace qvtest;

// In this framing compressed == size is the only sign of a stored block, so callers compare the
// two before choosing how to read the bytes. size is derived from the total and the block size,
// since the buffer holds no such field.
struct ParsedBlock {
    std::size_t offset;  // of the compressed bytes in the buffer
    std::uint32_t compressed;
    std::size_t size;
};

// The blocks of a fixed-size buffer, read field by field.
std::vector<ParsedBlock> Blocks(const Bytes& buffer, std::uint64_t total, std::uint32_t blockSize) {
    std::vector<ParsedBlock> out;
    // The first size field follows the 24-byte header directly.
    std::size_t pos = 24;
    // The second condition keeps the 4-byte read inside a buffer that ends early. The result then
    // has too few entries, which is why callers also check the block count.
    for (std::uint64_t done = 0; done < total && pos + 4 <= buffer.size();) {
        std::uint32_t c;
        std::memcpy(&c, &buffer[pos], 4);
        // Only the last block may be short: a total of 65537 with blocks of 65536 gives sizes
        // 65536 and 1.
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(blockSize, total - done));
        out.push_back({pos + 4, c, n});
        pos += 4 + c;
        done += n;
    }
    // Fails on bytes left over after the last block and on a size field that points past the end,
    // because c is added to pos unchecked.
    EXPECT_EQ(pos, buffer.size());
    return out;
}

TEST(LzmsWriter, WritesTheHeaderAndBlocksThatBothDecodersRead) {
    // The 550000 bytes make nine blocks, the last of 25712 bytes. Random data covers bytes 200000
    // to 339999, so block 4 (262144 to 327679) holds nothing else and has to be stored, while the
    // other kinds let the whole buffer shrink.
    const Bytes data = Concat({Text(200000, 1), Random(140000, 2), Samples(150000, 3), SyntheticCode(60000, 4)});
    lzms::CompressOptions o;
    o.blockSize = 65536;
    const Bytes buffer = lzms::CompressBuffer(data.data(), data.size(), o);
    // An empty result means failure; stopping here protects the reads at fixed offsets below.
    ASSERT_GT(buffer.size(), 24u);
    ASSERT_LT(buffer.size(), data.size());

    // Header fields, byte by byte.
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 4), (Bytes{0x0A, 0x51, 0xE5, 0xC0}));
    std::uint16_t headerSize, flags, reserved;
    std::uint64_t total;
    std::uint32_t blockSize;
    std::memcpy(&headerSize, &buffer[4], 2);
    std::memcpy(&total, &buffer[8], 8);
    std::memcpy(&blockSize, &buffer[16], 4);
    std::memcpy(&flags, &buffer[20], 2);
    std::memcpy(&reserved, &buffer[22], 2);
    EXPECT_EQ(headerSize, 24);
    EXPECT_EQ(buffer[7], 5);
    EXPECT_EQ(total, data.size());
    EXPECT_EQ(blockSize, 65536u);
    EXPECT_EQ(flags, 0);
    EXPECT_EQ(reserved, 0);
    // Byte 6 is already filled in here, whereas Header() computes the check byte while it is still
    // zero. Both uses agree only if the function's result does not depend on that byte.
    EXPECT_EQ(buffer[6], lzms::HeaderCheckByte(buffer.data(), 24));

    // Each block, with wimlib's own decompressor; random data is stored.
    const std::vector<ParsedBlock> blocks = Blocks(buffer, total, blockSize);
    ASSERT_EQ(blocks.size(), (data.size() + 65535) / 65536);
    int stored = 0;
    for (std::size_t k = 0; k < blocks.size(); ++k) {
        const ParsedBlock& b = blocks[k];
        // Every block before this one is full, so block k starts at k * 65536 even when the last
        // one is shorter.
        const Bytes original(data.begin() + static_cast<std::ptrdiff_t>(k * 65536),
                             data.begin() + static_cast<std::ptrdiff_t>(k * 65536 + b.size));
        const Bytes bytes(buffer.begin() + static_cast<std::ptrdiff_t>(b.offset),
                          buffer.begin() + static_cast<std::ptrdiff_t>(b.offset + b.compressed));
        ASSERT_LE(b.compressed, b.size);
        if (b.compressed == b.size) {
            ++stored;
            EXPECT_EQ(bytes, original) << "block " << k;
        } else {
            Bytes out(b.size);
            // wimlib takes the expected output size from out.size(), so out must have the block's
            // exact uncompressed size.
            ASSERT_TRUE(WimlibDecompress(bytes, out)) << "block " << k;
            EXPECT_EQ(out, original) << "block " << k;
        }
    }
    EXPECT_GE(stored, 1);

    // The same buffer then goes through the project's own decoder as a whole, which also covers
    // its reading of the header and the size fields.
    Bytes out(data.size());
    ASSERT_TRUE(lzms::DecodeBuffer(buffer.data(), buffer.size(), out.data(), out.size()));
    EXPECT_EQ(out, data);
}

TEST(LzmsWriter, SameBytesWhateverTheThreadCount) {
    // 600000 bytes make ten blocks, so even eight threads have more blocks than workers.
    const Bytes data = Concat({Text(300000, 5), Samples(200000, 6), SyntheticCode(100000, 7)});
    lzms::CompressOptions o;
    o.blockSize = 65536;
    o.threads = 1;
    const Bytes one = lzms::CompressBuffer(data.data(), data.size(), o);
    ASSERT_FALSE(one.empty());
    // The single-threaded buffer is the reference; a thread count of 0 is valid too and must give
    // the same bytes.
    for (unsigned threads : {2u, 3u, 8u, 0u}) {
        o.threads = threads;
        EXPECT_EQ(lzms::CompressBuffer(data.data(), data.size(), o), one) << threads << " threads";
    }
}

TEST(LzmsWriter, ReportsEveryBlockOnTheCallingThread) {
    const Bytes data = Text(5 * 65536 + 100, 8);
    lzms::CompressOptions o;
    o.blockSize = 65536;
    o.threads = 3;
    std::vector<std::pair<std::size_t, std::size_t>> calls;
    const std::thread::id caller = std::this_thread::get_id();
    bool otherThread = false;
    // The callback changes calls and otherThread without a lock, which relies on the very rule
    // under test: it runs on the thread that called CompressBuffer.
    o.progress = [&](std::size_t done, std::size_t total) {
        calls.emplace_back(done, total);
        otherThread |= std::this_thread::get_id() != caller;
    };
    ASSERT_FALSE(lzms::CompressBuffer(data.data(), data.size(), o).empty());
    ASSERT_EQ(calls.size(), 6u);
    // Progress counts blocks, not bytes: five full blocks and one of 100 bytes give (1, 6) to (6,
    // 6), in that order.
    for (std::size_t k = 0; k < calls.size(); ++k) EXPECT_EQ(calls[k], std::make_pair(k + 1, std::size_t{6}));
    EXPECT_FALSE(otherThread);
}

TEST(LzmsWriter, TinyAndIncompressibleInputsAreStored) {
    for (const Bytes& data : {Bytes{42}, Text(3, 9), Random(100000, 10)}) {
        lzms::CompressOptions o;
        const Bytes buffer = lzms::CompressBuffer(data.data(), data.size(), o);
        // Header, one size field and the unchanged input: 3 bytes give a buffer of 31. A second
        // block would add another 4 bytes, so this also proves that there is just one.
        ASSERT_EQ(buffer.size(), 24 + 4 + data.size());
        EXPECT_EQ(Bytes(buffer.begin() + 28, buffer.end()), data);
        std::uint32_t blockSize;
        std::memcpy(&blockSize, &buffer[16], 4);
        EXPECT_EQ(blockSize, data.size()) << "one short block declares its own size";
        Bytes out(data.size());
        EXPECT_TRUE(lzms::DecodeBuffer(buffer.data(), buffer.size(), out.data(), out.size()));
        EXPECT_EQ(out, data);
    }
}

// The header's block size is the option, except when the whole input is one
// block: then it is the input's size, as the system's compressor writes it.
TEST(LzmsWriter, HeaderBlockSizeIsTheInputSizeWhenItIsOneBlock) {
    struct Case {
        std::size_t size;
        std::uint32_t blockSize;
        std::uint32_t declared;
        std::size_t blocks;
    };
    // The sizes 65535, 65536 and 65537 straddle the limit: the first two fit one block and declare
    // their own size, the third needs two and declares the option. 316065 bytes fit one block of
    // the maximum size but need three of 131072.
    for (const Case& c : {Case{1000, 65536, 1000, 1}, Case{65535, 65536, 65535, 1}, Case{65536, 65536, 65536, 1},
                          Case{65537, 65536, 65536, 2}, Case{3 * 65536, 65536, 65536, 3},
                          Case{316065, lzms::kMaxBlockSize, 316065, 1}, Case{316065, 131072, 131072, 3}}) {
        const Bytes data = Text(c.size, 12);
        lzms::CompressOptions o;
        o.blockSize = c.blockSize;
        const Bytes buffer = lzms::CompressBuffer(data.data(), data.size(), o);
        ASSERT_FALSE(buffer.empty()) << c.size;
        std::uint64_t total;
        std::uint32_t blockSize;
        std::memcpy(&total, &buffer[8], 8);
        std::memcpy(&blockSize, &buffer[16], 4);
        EXPECT_EQ(total, c.size);
        EXPECT_EQ(blockSize, c.declared) << c.size << " bytes in blocks of " << c.blockSize;
        EXPECT_EQ(buffer[6], lzms::HeaderCheckByte(buffer.data(), 24));
        // The declared size is enough to walk the blocks, since it equals the total when there is
        // only one.
        EXPECT_EQ(Blocks(buffer, total, blockSize).size(), c.blocks) << c.size;
        Bytes out(data.size());
        ASSERT_TRUE(lzms::DecodeBuffer(buffer.data(), buffer.size(), out.data(), out.size())) << c.size;
        EXPECT_EQ(out, data);
    }
}

TEST(LzmsWriter, BalancedBlockSizes) {
    constexpr std::uint64_t MiB = 1 << 20;
    struct Case {
        std::uint64_t size, together;
        std::uint32_t expected;
    };
    // Without a leading part, the size is split evenly into the fewest blocks that fit the
    // maximum, then rounded up to 64 KiB: 113955075 / 2 is about 56977538, which rounds up to 870
    // * 65536 = 57016320. A leading part of 58389002 does not fit in that, so the block grows to
    // 891 * 65536 = 58392576.
    for (const Case& c : {
             Case{1000, 0, 65536},                     // never below the smallest block size
             Case{64 * MiB, 0, 64 * MiB},              // one full block
             Case{64 * MiB + 1, 0, 32 * MiB + 65536},  // two blocks of one size, rounded up to 64 KiB
             Case{200 * MiB, 0, 50 * MiB},             // four blocks
             Case{113955075, 58389002, 58392576},      // the leading part in one block
             Case{113955075, 40000000, 57016320},      // two even blocks hold the leading part anyway
             Case{100 * MiB, 80 * MiB, 64 * MiB},      // too large to keep together
         }) {
        const std::uint32_t b = lzms::BalancedBlockSize(c.size, c.together);
        EXPECT_EQ(b, c.expected) << c.size << " / " << c.together;
        EXPECT_EQ(b % 65536, 0u);
        // A leading part above the maximum only raises the block to that maximum: 80 of 100 MiB
        // gives 64 MiB, not the even 50.
        EXPECT_GE(b, std::min<std::uint64_t>(c.together, lzms::kMaxBlockSize));
    }
}

TEST(LzmsWriter, RefusesWhatItCannotWrite) {
    const Bytes data = Text(1000, 11);
    struct Case {
        const char* name;
        std::uint32_t blockSize;
        unsigned level;
        std::size_t size;
    };
    // Each case breaks one rule only, with block sizes one byte outside either limit, so an empty
    // result can be traced to that value.
    for (const Case& c : {Case{"a block size below 64 KiB", 65535, 50, 1000},
                          Case{"a block size above 64 MiB", (64u << 20) + 1, 50, 1000}, Case{"level 0", 65536, 0, 1000},
                          Case{"no data", 65536, 50, 0}}) {
        lzms::CompressOptions o;
        o.blockSize = c.blockSize;
        o.level = c.level;
        EXPECT_TRUE(lzms::CompressBuffer(data.data(), c.size, o).empty()) << c.name;
    }
    // The same data with valid options must succeed, which shows that the refusals above come from
    // the options and not from the input.
    lzms::CompressOptions o;
    o.blockSize = 65536;
    EXPECT_FALSE(lzms::CompressBuffer(data.data(), data.size(), o).empty());
}

}  // namespace
