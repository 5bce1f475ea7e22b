// Raw LZMS blocks: our decoder against wimlib's encoder on many kinds of
// data, the code construction against an independent model, and the exact
// limits of the validity checks with hand-made streams.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "lzms/X86Filter.h"
#include "tests/linux/LzmsTestSupport.h"

namespace {

using namespace qvtest;

// Compresses `data` with wimlib at `level`; when the block gets smaller,
// checks that our decoder reproduces every byte. Returns whether the block
// was compressed (false: stored, nothing to decode).
bool RoundTrip(const Bytes& data, unsigned level, const std::string& what) {
    const Bytes block = WimlibCompress(data, level);
    if (block.empty()) return false;
    Bytes out;
    EXPECT_TRUE(Decode(block, data.size(), out)) << what << " level " << level << " size " << data.size();
    if (out != data) {
        std::size_t k = 0;
        while (k < data.size() && out[k] == data[k]) ++k;
        ADD_FAILURE() << what << " level " << level << ": first wrong byte at " << k << " of " << data.size();
    }
    return true;
}

TEST(LzmsDecoder, ReproducesTheReferenceEncoderOnEveryKindOfData) {
    const Bytes code = MachineCode(1u << 20);
    struct Case {
        std::string name;
        Bytes data;
        std::vector<unsigned> levels;
    };
    std::vector<Case> cases = {
        {"text", Text(300000), {1, 20, 50, 60, 100}},            // literals, rebuilds, repeat offsets
        {"zeros", Bytes(1u << 20, 0), {50}},                     // one long match, 30-bit length extra bits
        {"pattern", Repeated(3u << 20, "abcdefgh-0123"), {50}},  // long matches, 16- and 30-bit lengths
        {"samples", Samples(400000), {35, 50, 100}},             // delta matches and delta repeats
        {"ramps", Ramps(300000), {35, 70}},
        {"synthetic code", SyntheticCode(200000), {20, 50}},  // x86 filter: every instruction kind
        {"mixed", Concat({Text(50000, 5), Samples(50000, 6), SyntheticCode(50000, 7), Random(20000, 8)}), {50, 80}},
    };
    if (!code.empty())
        cases.push_back({"machine code", code, {1, 50, 60}});
    else
        ADD_FAILURE() << "no x86-64 machine code file found; install the MinGW-w64 toolchain";

    for (const Case& c : cases)
        for (unsigned level : c.levels) EXPECT_TRUE(RoundTrip(c.data, level, c.name)) << c.name << " was stored";
}

TEST(LzmsDecoder, FarOffsetsInsideALargeBlock) {
    // One random 64 KiB block repeated at growing distances: offsets in the
    // high slots, with 19 extra bits and more.
    const Bytes piece = Random(65536, 9);
    Bytes data;
    for (std::size_t gap : {0u, 1u << 20, 3u << 20, 7u << 20}) {
        data.resize(data.size() + gap, 0x11);
        data.insert(data.end(), piece.begin(), piece.end());
    }
    EXPECT_TRUE(RoundTrip(data, 20, "far repeats"));
}

TEST(LzmsDecoder, EverySmallSizeAndTheSlotCountEdges) {
    // The offset alphabet grows with the block size: sizes on both sides of
    // the slot bases, and every size up to 600 (blocks of 8 bytes or less
    // are always stored).
    const Bytes text = Text(70000, 11);
    std::vector<std::size_t> sizes;
    for (std::size_t n = 1; n <= 600; ++n) sizes.push_back(n);
    for (std::size_t base : {741u, 1701u, 4261u, 9381u, 24741u, 58533u})
        for (std::size_t n : {base - 1, base, base + 1}) sizes.push_back(n);
    int compressed = 0;
    for (std::size_t n : sizes) {
        const Bytes data(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n));
        const bool c = RoundTrip(data, 50, "text prefix");
        if (n <= 8) {
            EXPECT_FALSE(c) << n;
        }
        compressed += c;
    }
    EXPECT_GT(compressed, 550);
}

// A block of `size` zero bytes (which compress) with instructions planted
// at the given positions.
Bytes Plant(std::size_t size, const std::vector<std::pair<std::size_t, Bytes>>& at) {
    Bytes data(size, 0);
    for (const auto& [pos, bytes] : at)
        std::copy(bytes.begin(), bytes.end(), data.begin() + static_cast<std::ptrdiff_t>(pos));
    return data;
}

Bytes Call(std::uint32_t rel) {
    return {0xE8, Bytes::value_type(rel), Bytes::value_type(rel >> 8), Bytes::value_type(rel >> 16),
            Bytes::value_type(rel >> 24)};
}
Bytes Load(std::uint32_t rel) {
    return {0x48,
            0x8B,
            0x05,
            Bytes::value_type(rel),
            Bytes::value_type(rel >> 8),
            Bytes::value_type(rel >> 16),
            Bytes::value_type(rel >> 24)};
}

TEST(LzmsDecoder, X86FilterEdges) {
    // Two calls with the same target whose operands end 65535 or 65536
    // bytes apart make the second one's target "recent" or not; a third
    // instruction is then translated only if it starts within 511 (call) or
    // 1023 (load) bytes of the second call's operand end (b + 4).
    int checked = 0;
    for (std::size_t gap : {65534u, 65535u, 65536u}) {
        for (std::size_t later : {513u, 514u, 515u, 516u, 517u, 1025u, 1026u, 1027u, 1028u, 1029u}) {
            const std::size_t a = 100, b = a + gap, c = b + later;
            // Targets are i + rel (mod 2^16): equal for a and b.
            const std::uint32_t relA = 5000, relB = static_cast<std::uint32_t>(relA + a - b);
            const Bytes third = later < 1000 ? Call(77) : Load(77);
            const Bytes data = Plant(c + 4096, {{a, Call(relA)}, {b, Call(relB)}, {c, third}});
            EXPECT_TRUE(RoundTrip(data, 50, "x86 gap " + std::to_string(gap) + " later " + std::to_string(later)));
            ++checked;
        }
    }
    // Byte 0 is never an instruction, and near misses of the patterns are
    // not instructions either: after two calls that make a target recent,
    // the candidate would be translated if it were taken for one.
    const std::vector<std::pair<const char*, Bytes>> nearMisses = {
        {"call at byte 0", {}},
        {"lea r64, [rsp+8]", {0x48, 0x8D, 0x44, 0x24, 0x08, 1, 2, 3, 4}},
        {"lea r12, [rbx+disp8]", {0x4C, 0x8D, 0x63, 0x10, 1, 2, 3, 4}},
        {"mov r64, [rbp+disp8]", {0x48, 0x8B, 0x45, 0x10, 1, 2, 3, 4}},
        {"mov r64, [rip] with another register", {0x48, 0x8B, 0x15, 1, 2, 3, 4}},
        {"lock add with another address", {0xF0, 0x83, 0x45, 0x10, 1, 2, 3, 4}},
        {"call r/m other than rip", {0xFF, 0x55, 1, 2, 3, 4}},
        {"a lone REX prefix", {0x48, 0x01, 0xC8, 1, 2, 3, 4}},
    };
    for (const auto& [name, bytes] : nearMisses) {
        const std::uint32_t target = 9000;
        std::vector<std::pair<std::size_t, Bytes>> at;
        if (bytes.empty()) {
            at = {{0, Call(target)},
                  {200, Call(target - 200)},
                  {300, Call(5)}};  // byte 0 not scanned: 200 is the first use
        } else {
            at = {{10, Call(target - 10)}, {200, Call(target - 200)}, {300, bytes}};
        }
        checked += RoundTrip(Plant(5000, at), 50, std::string("x86 near miss: ") + name);
    }
    // Instructions in the last bytes of a block: positions up to n - 17 are
    // scanned. Two calls with one target shortly before make the last call
    // one that is translated if it is scanned.
    for (std::size_t n : {150u, 151u, 300u, 4096u}) {
        for (std::size_t back : {16u, 17u, 18u, 21u}) {
            const std::size_t last = n - back, before = last - 100;
            const std::uint32_t target = 7000;
            Bytes data = Plant(
                n,
                {{1, Call(target - 1)}, {before, Call(static_cast<std::uint32_t>(target - before))}, {last, Call(3)}});
            data.resize(n);
            checked += RoundTrip(data, 50, "x86 tail n=" + std::to_string(n) + " back=" + std::to_string(back));
        }
    }
    // The same near misses at the last scanned position, in a 16-byte scan
    // window that starts there and so cannot look at every byte of a pattern
    // at once: the pattern test proper decides.
    for (const Bytes& miss : {Bytes{0x48, 0x8D, 0x44}, Bytes{0x4C, 0x8D, 0x63}, Bytes{0x48, 0x8B, 0x45},
                              Bytes{0xF0, 0x83, 0x45}, Bytes{0xFF, 0x25}}) {
        const std::size_t n = 600, last = n - 17, before = n - 118;  // the scan resumes at n - 113
        const std::uint32_t target = 7000;
        Bytes data = Plant(
            n, {{1, Call(target - 1)}, {before, Call(static_cast<std::uint32_t>(target - before))}, {last, miss}});
        data.resize(n);
        checked += RoundTrip(data, 50, "x86 near miss at the end");
    }
    EXPECT_EQ(checked, 30 + 8 + 16 + 5);
}

// ---- The code construction -------------------------------------------------------

// Lengths from an independent model of the construction: the two lightest
// items by (weight, leaves before nodes, then order) merged until one is
// left; depths limited to 15 the way the encoder does it.
std::vector<unsigned> ModelLengths(const std::vector<std::uint16_t>& freq) {
    const unsigned m = static_cast<unsigned>(freq.size());
    std::vector<unsigned> order(m);
    for (unsigned s = 0; s < m; ++s) order[s] = s;
    std::stable_sort(order.begin(), order.end(), [&](unsigned x, unsigned y) { return freq[x] < freq[y]; });
    struct Node {
        std::uint64_t weight;
        bool leaf;
        unsigned index;  // position in sorted order, or creation number
        int parent;
    };
    std::vector<Node> nodes;
    std::vector<int> open;
    for (unsigned i = 0; i < m; ++i) {
        nodes.push_back({freq[order[i]], true, i, -1});
        open.push_back(static_cast<int>(i));
    }
    unsigned made = 0;
    while (open.size() > 1) {
        int picks[2];
        for (int& pick : picks) {
            auto best = std::min_element(open.begin(), open.end(), [&](int x, int y) {
                const Node &a = nodes[static_cast<std::size_t>(x)], &b = nodes[static_cast<std::size_t>(y)];
                if (a.weight != b.weight) return a.weight < b.weight;
                if (a.leaf != b.leaf) return a.leaf;
                return a.index < b.index;
            });
            pick = *best;
            open.erase(best);
        }
        nodes.push_back(
            {nodes[static_cast<std::size_t>(picks[0])].weight + nodes[static_cast<std::size_t>(picks[1])].weight, false,
             made++, -1});
        for (int p : picks) nodes[static_cast<std::size_t>(p)].parent = static_cast<int>(nodes.size() - 1);
        open.push_back(static_cast<int>(nodes.size() - 1));
    }
    // Depth of every node, from the root down.
    std::vector<unsigned> depth(nodes.size(), 0);
    for (std::size_t k = nodes.size() - 1; k-- > 0;) depth[k] = depth[static_cast<std::size_t>(nodes[k].parent)] + 1;
    // Internal nodes other than the root, last created first.
    std::vector<unsigned> count(16, 0);
    count[1] = 2;
    for (std::size_t k = nodes.size() - 2; k >= m; --k) {
        unsigned l = depth[k];
        if (l >= 15) {
            l = 14;
            while (count[l] == 0) --l;
        }
        --count[l];
        count[l + 1] += 2;
    }
    std::vector<unsigned> len(m);
    unsigned i = 0;
    for (unsigned l = 15; l >= 1; --l)
        for (unsigned c = 0; c < count[l]; ++c) len[order[i++]] = l;
    return len;
}

std::vector<unsigned> OurLengths(const std::vector<std::uint16_t>& freq, unsigned tableBits = 10) {
    const unsigned m = static_cast<unsigned>(freq.size());
    std::vector<std::uint16_t> table((1u << tableBits) + (m << (15 - tableBits)));
    std::vector<std::uint8_t> len(m);
    lzms::detail::BuildDecodeTable(freq.data(), m, tableBits, table.data(), len.data());
    return std::vector<unsigned>(len.begin(), len.end());
}

TEST(LzmsCode, KnownCodesOfEqualFrequencies) {
    // Every block starts with these.
    const std::vector<unsigned> lengthCode = OurLengths(std::vector<std::uint16_t>(54, 1));
    for (unsigned s = 0; s < 54; ++s) EXPECT_EQ(lengthCode[s], s < 44 ? 6u : 5u) << s;
    for (unsigned l : OurLengths(std::vector<std::uint16_t>(256, 1))) EXPECT_EQ(l, 8u);  // identity literal code
    for (unsigned l : OurLengths(std::vector<std::uint16_t>(8, 1))) EXPECT_EQ(l, 3u);    // delta powers
    std::map<unsigned, unsigned> byLength;
    for (unsigned l : OurLengths(std::vector<std::uint16_t>(171, 1))) ++byLength[l];  // offsets of a 64 KiB block
    EXPECT_EQ(byLength, (std::map<unsigned, unsigned>{{7, 85}, {8, 86}}));
}

TEST(LzmsCode, TiesGoToTheLeafAndToTheLowerSymbol) {
    // With node-first ties {1,1,2,2} would give lengths 3 3 2 1.
    EXPECT_EQ(OurLengths({1, 1, 2, 2}), (std::vector<unsigned>{2, 2, 2, 2}));
    // Equal frequencies sort by ascending symbol: the last symbol is the
    // deepest leaf only if the order were reversed.
    EXPECT_EQ(OurLengths({1, 1, 1}), (std::vector<unsigned>{2, 2, 1}));
    EXPECT_EQ(OurLengths({3, 1, 1, 1}), (std::vector<unsigned>{1, 3, 3, 2}));
}

TEST(LzmsCode, LengthsMatchTheModelIncludingTreesDeeperThan15) {
    std::mt19937 rng(21);
    int deep = 0;
    for (int it = 0; it < 400; ++it) {
        const unsigned m = 2 + rng() % (it % 2 ? 60 : 798);
        std::vector<std::uint16_t> freq(m);
        const int mode = it % 5;
        for (auto& f : freq) {
            if (mode == 0)
                f = static_cast<std::uint16_t>(1 + rng() % 3);
            else if (mode == 1)
                f = static_cast<std::uint16_t>(1 + rng() % 2050);
            else if (mode == 4)
                f = 1;  // offset slots: most stay at 1, a few gather the counts (below)
            else
                f = static_cast<std::uint16_t>(std::min(2050.0, std::exp((rng() % 1000) / 1000.0 * 7.6)));
        }
        if (mode == 4)  // long runs of equal leaves, then of equal nodes, broken by a few heavy leaves
            for (int k = 0; k < 1024; ++k)
                ++freq[std::min<unsigned>(m - 1, static_cast<unsigned>(rng() % 16 * (rng() % 16)))];
        if (mode == 3) {  // a Fibonacci chain: the lightest trees that are deeper than 15
            std::uint32_t a = 1, b = 1;
            for (unsigned s = 0; s < std::min(m, 20u); ++s) {
                freq[s] = static_cast<std::uint16_t>(std::min<std::uint32_t>(a, 2050));
                const std::uint32_t c = a + b;
                a = b;
                b = c;
            }
        }
        const std::vector<unsigned> ours = OurLengths(freq), model = ModelLengths(freq);
        ASSERT_EQ(ours, model) << "m=" << m << " mode=" << mode;
        double kraft = 0;
        for (unsigned l : ours) {
            ASSERT_GE(l, 1u);
            ASSERT_LE(l, 15u);
            kraft += std::ldexp(1.0, -static_cast<int>(l));
        }
        EXPECT_DOUBLE_EQ(kraft, 1.0);
        deep += *std::max_element(ours.begin(), ours.end()) == 15;
    }
    EXPECT_GT(deep, 10);  // the depth limit was really exercised
}

TEST(LzmsCode, DecodeTablesResolveEveryCodewordUpTo15Bits) {
    std::mt19937 rng(5);
    for (unsigned tableBits : {7u, 9u, 10u, 11u}) {
        for (int it = 0; it < 30; ++it) {
            const unsigned m = 30 + rng() % 770;
            std::vector<std::uint16_t> freq(m);
            std::uint32_t a = 1, b = 1;
            for (unsigned s = 0; s < m; ++s) {
                if (s % 40 < 18) {  // chains that reach 15 bits
                    freq[s] = static_cast<std::uint16_t>(std::min<std::uint32_t>(a, 2050));
                    const std::uint32_t c = a + b;
                    a = b;
                    b = c;
                } else {
                    freq[s] = static_cast<std::uint16_t>(1 + rng() % 40);
                }
            }
            std::vector<std::uint16_t> table((1u << tableBits) + (m << (15 - tableBits)));
            std::vector<std::uint8_t> len(m);
            const unsigned subBits =
                lzms::detail::BuildDecodeTable(freq.data(), m, tableBits, table.data(), len.data());
            const unsigned longest = *std::max_element(len.begin(), len.end());
            EXPECT_EQ(subBits, longest > tableBits ? longest - tableBits : 0);
            // Canonical codewords, and a lookup of each with random bits behind it.
            std::uint32_t code = 0;
            for (unsigned l = 1; l <= 15; ++l, code <<= 1) {
                for (unsigned s = 0; s < m; ++s) {
                    if (len[s] != l) continue;
                    const std::uint32_t window = (code << (15 - l)) | (rng() & ((1u << (15 - l)) - 1));
                    unsigned e = table[window >> (15 - tableBits)], got = e & 15;
                    if (got == 0) {
                        const unsigned sub = (window >> (15 - tableBits - subBits)) & ((1u << subBits) - 1);
                        e = table[(1u << tableBits) + ((e >> 4) << subBits) + sub];
                        got = tableBits + (e & 15);
                    }
                    ASSERT_EQ(e >> 4, s) << "table bits " << tableBits << " length " << l;
                    ASSERT_EQ(got, l);
                    ++code;
                }
            }
        }
    }
}

// ---- Hand-made streams --------------------------------------------------------------

// The decoder's output for the items: what the items produce, with the x86
// filter undone as the decoder does for every block.
Bytes Expected(const std::vector<Item>& items, std::size_t n, bool* valid) {
    Bytes out(n, 0);
    *valid = ApplyItems(items, out);
    lzms::detail::X86Filter filter;
    filter.Init();
    filter.Undo(out.data(), out.size());
    return out;
}

struct HandCase {
    const char* name;
    std::vector<Item> items;
    std::size_t n;
    bool valid;
};

TEST(LzmsDecoder, HandMadeStreamsAtTheLimitsOfEveryCheck) {
    const std::vector<Item> head = {Lit('a'), Lit('b'), Lit('c'), LzMatch(3, 301)};  // 304 bytes
    auto with = [&](std::initializer_list<Item> tail) {
        std::vector<Item> v = head;
        v.insert(v.end(), tail);
        return v;
    };
    // Each limit once exactly met (valid) and once exceeded (invalid).
    const std::vector<HandCase> cases = {
        {"LZ offset equal to the position", with({LzMatch(304, 200)}), 504, true},
        {"LZ offset one beyond the position", with({LzMatch(305, 200)}), 504, false},
        {"a match before any byte", {LzMatch(1, 500)}, 500, false},
        {"match ending exactly at the end", with({LzMatch(1, 96)}), 400, true},
        {"match one byte longer than the rest", with({LzMatch(1, 97)}), 400, false},
        {"delta reaching exactly the first byte", with({DeltaMatch(0, 303, 100)}), 404, true},
        {"delta reaching one byte before the block", with({DeltaMatch(0, 304, 100)}), 404, false},
        {"delta with power 2 reaching exactly the first byte", with({DeltaMatch(2, 75, 100)}), 404, true},
        {"delta with power 3 reaching exactly the first byte", with({DeltaMatch(3, 37, 50)}), 354, true},
        {"delta with power 3 reaching before the block", with({DeltaMatch(3, 38, 50)}), 354, false},
        {"delta match longer than the rest", with({DeltaMatch(0, 5, 101)}), 404, false},
        // Repeat queues: a match's source joins the front only after the next item.
        {"LZ repeat right after an explicit match", with({LzMatch(7, 10), LzRep(0, 10)}), 324, true},
        {"LZ repeat one item later", with({LzMatch(7, 10), Lit('x'), LzRep(0, 10), LzRep(1, 10), LzRep(2, 10)}), 345,
         true},
        {"LZ repeat slots in a row", with({LzRep(2, 5), LzRep(2, 5), LzRep(1, 5), LzRep(0, 5), Lit('q'), LzRep(0, 5)}),
         330, true},
        {"delta repeats",
         with({DeltaMatch(1, 9, 20), DeltaRep(0, 10), Lit('z'), DeltaRep(0, 10), DeltaRep(1, 7), LzRep(0, 3),
               DeltaRep(2, 9)}),
         364, true},
    };
    for (const HandCase& c : cases) {
        bool modelValid = false;
        const Bytes expected = Expected(c.items, c.n, &modelValid);
        ASSERT_EQ(modelValid, c.valid) << c.name << ": the case itself is wrong";
        const Bytes block = EncodeItems(c.items, c.n);
        ASSERT_LT(block.size(), c.n) << c.name;
        Bytes out;
        const bool ok = Decode(block, c.n, out);
        EXPECT_EQ(ok, c.valid) << c.name;
        if (c.valid && ok) {
            EXPECT_EQ(out, expected) << c.name;
        }
    }
}

TEST(LzmsDecoder, DeltaDistancesBeyond32BitsAreRejectedNotWrapped) {
    // raw offset 2^25 at power 7 is 2^32 bytes back: as a 32-bit product it
    // would wrap to 0 and look valid.
    const std::size_t n = (std::size_t{1} << 25) + 4096;
    const std::vector<Item> items = {Lit('a'), LzMatch(1, 300), DeltaMatch(7, 1u << 25, 10), LzMatch(1, n - 311)};
    const Bytes block = EncodeItems(items, n);
    Bytes out;
    EXPECT_FALSE(Decode(block, n, out));
    // The same block shape with a distance that fits is fine.
    const std::vector<Item> fits = {Lit('a'), LzMatch(1, 300), DeltaMatch(7, 1, 10), LzMatch(1, n - 311)};
    bool valid = false;
    const Bytes expected = Expected(fits, n, &valid);
    ASSERT_TRUE(valid);
    ASSERT_TRUE(Decode(EncodeItems(fits, n), n, out));
    EXPECT_EQ(out, expected);
}

TEST(LzmsDecoder, StreamsThatMeetInTheMiddleWordAreRejected) {
    // The word between the forward and the backward stream is never used:
    // any value there decodes alike, and so does an extra word. Without it
    // the bit reader's lookahead overlaps the forward stream: F + R > W.
    std::vector<Item> items = {Lit('k'), Lit('l'), LzMatch(2, 40)};
    for (int k = 0; k < 300; ++k) items.push_back(Lit(static_cast<std::uint8_t>('a' + k % 7)));
    items.push_back(LzRep(0, 500));
    const std::size_t n = 842;
    bool valid = false;
    const Bytes expected = Expected(items, n, &valid);
    ASSERT_TRUE(valid);
    const Bytes block = EncodeItems(items, n);
    Bytes out;
    ASSERT_TRUE(Decode(block, n, out));
    EXPECT_EQ(out, expected);
    // Find the middle zero word: the one whose removal the decoder notices.
    int rejectedRemovals = 0, acceptedChanges = 0;
    for (std::size_t w = 0; w + 1 < block.size() / 2; ++w) {
        if (block[2 * w] != 0 || block[2 * w + 1] != 0) continue;
        Bytes removed = block;
        removed.erase(removed.begin() + static_cast<std::ptrdiff_t>(2 * w),
                      removed.begin() + static_cast<std::ptrdiff_t>(2 * w + 2));
        Bytes changed = block;
        changed[2 * w] = 0xA5;
        changed[2 * w + 1] = 0x5A;
        Bytes widened = block;
        widened.insert(widened.begin() + static_cast<std::ptrdiff_t>(2 * w), {0x12, 0x34});
        Bytes o1, o2, o3;
        const bool removedOk = Decode(removed, n, o1);
        const bool changedOk = Decode(changed, n, o2) && o2 == expected;
        const bool widenedOk = Decode(widened, n, o3) && o3 == expected;
        if (changedOk && widenedOk) {  // the unused middle word
            EXPECT_FALSE(removedOk) << "word " << w;
            rejectedRemovals += !removedOk;
            ++acceptedChanges;
        }
    }
    EXPECT_EQ(acceptedChanges, 1);
    EXPECT_EQ(rejectedRemovals, 1);
}

TEST(LzmsDecoder, LongCodewordsThroughTheSubtables) {
    // Literal frequencies falling off like a Fibonacci sequence give
    // codewords longer than the primary table (10 bits) after rebuilds.
    std::vector<Item> items;
    std::mt19937 rng(3);
    for (int k = 0; k < 6000; ++k) {
        unsigned s = 0;
        while (s < 40 && rng() % 1000 < 618) ++s;
        items.push_back(Lit(static_cast<std::uint8_t>('a' + s)));
    }
    items.push_back(LzMatch(1, 20000));
    const std::size_t n = 26000;
    // The frequencies at each rebuild of the literal code really give
    // codewords longer than 10 bits.
    std::vector<std::uint16_t> freq(256, 1), table((1u << 10) + (256u << 5));
    std::vector<std::uint8_t> len(256);
    unsigned longest = 0;
    for (std::size_t k = 0; k + 1 < items.size(); ++k) {
        ++freq[items[k].value];
        if ((k + 1) % 1024 == 0) {
            lzms::detail::BuildDecodeTable(freq.data(), 256, 10, table.data(), len.data());
            longest = std::max<unsigned>(longest, *std::max_element(len.begin(), len.end()));
            for (auto& f : freq) f = static_cast<std::uint16_t>((f >> 1) + 1);
        }
    }
    EXPECT_GT(longest, 10u);
    bool valid = false;
    const Bytes expected = Expected(items, n, &valid);
    ASSERT_TRUE(valid);
    Bytes out;
    ASSERT_TRUE(Decode(EncodeItems(items, n), n, out));
    EXPECT_EQ(out, expected);
}

// ---- Damaged blocks --------------------------------------------------------------

TEST(LzmsDecoder, EveryPrefixOfABlockIsRejected) {
    for (const Bytes& data : {Text(3000, 31), SyntheticCode(2000, 32), Samples(4000, 33)}) {
        const Bytes block = WimlibCompress(data, 50);
        ASSERT_FALSE(block.empty());
        Bytes out;
        ASSERT_TRUE(Decode(block, data.size(), out));
        for (std::size_t k = 0; k < block.size(); ++k) {
            const Bytes prefix(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(k));
            EXPECT_FALSE(Decode(prefix, data.size(), out)) << "prefix of " << k << " of " << block.size();
        }
    }
}

TEST(LzmsDecoder, SizeRulesOfRawBlocks) {
    const Bytes data = Text(1000, 41);
    const Bytes block = WimlibCompress(data, 50);
    ASSERT_FALSE(block.empty());
    Bytes out;
    // A stored block is its own bytes, whatever they look like: the x86
    // filter is not undone on it.
    for (const Bytes& stored : {Random(100, 42), SyntheticCode(3000, 43)}) {
        ASSERT_TRUE(Decode(stored, stored.size(), out));
        EXPECT_EQ(out, stored);
    }
    // Odd sizes, fewer than 4 bytes, more bytes than the output: invalid.
    Bytes odd = block;
    odd.push_back(0);
    EXPECT_FALSE(Decode(odd, data.size(), out));
    EXPECT_FALSE(Decode(Bytes(2, 0), 10, out));
    EXPECT_FALSE(Decode(block, block.size() - 1, out));
    EXPECT_FALSE(Decode(Bytes{}, 0, out));
}

TEST(LzmsDecoder, FlippedBitsNeverCrashAndAreMostlyCaught) {
    // Run under AddressSanitizer: the decoder must never read or write
    // outside its buffers, whatever the input.
    std::mt19937 rng(51);
    int tried = 0, rejected = 0;
    for (const Bytes& data : {Text(20000, 52), SyntheticCode(20000, 53), Samples(20000, 54)}) {
        const Bytes block = WimlibCompress(data, 60);
        ASSERT_FALSE(block.empty());
        for (int k = 0; k < 700; ++k) {
            Bytes bad = block;
            for (unsigned flips = 1 + rng() % 3; flips != 0; --flips)
                bad[rng() % bad.size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
            Bytes out;
            const bool ok = Decode(bad, data.size(), out);
            ++tried;
            rejected += !ok;
        }
    }
    EXPECT_GT(rejected, tried / 2);
}

}  // namespace
