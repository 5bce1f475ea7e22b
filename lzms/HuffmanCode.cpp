#include "lzms/HuffmanCode.h"

#include <algorithm>
#include <cstring>

namespace lzms::detail {
namespace {

constexpr std::uint32_t kNoWeight = 0xFFFFFFFFu;
constexpr unsigned kBuckets = 64;

// Stable sort of the symbols by frequency, ties in ascending symbol order.
// One counting pass handles frequencies below 63; the few symbols at 63 and
// above (their total is bounded by the rebuild period, so there are at most
// a few dozen) end up in ascending symbol order in the last bucket and are
// finished by insertion. The two halves of the alphabet are counted and
// placed side by side, so that runs of equal frequencies form two short
// chains of dependent memory updates instead of one long one.
void SortByFrequency(const std::uint16_t* freq, unsigned m, std::uint16_t* sorted) {
    const unsigned h = (m + 1) / 2;
    unsigned lowCount[kBuckets] = {}, highCount[kBuckets] = {};
    for (unsigned i = 0; i < h; ++i) {
        ++lowCount[std::min<unsigned>(freq[i], kBuckets - 1)];
        if (i + h < m) ++highCount[std::min<unsigned>(freq[i + h], kBuckets - 1)];
    }
    unsigned lowStart[kBuckets], highStart[kBuckets];
    for (unsigned b = 0, sum = 0; b < kBuckets; ++b) {
        lowStart[b] = sum;
        highStart[b] = sum + lowCount[b];
        sum += lowCount[b] + highCount[b];
    }
    const unsigned firstLarge = lowStart[kBuckets - 1];
    for (unsigned i = 0; i < h; ++i) {
        sorted[lowStart[std::min<unsigned>(freq[i], kBuckets - 1)]++] = static_cast<std::uint16_t>(i);
        if (i + h < m)
            sorted[highStart[std::min<unsigned>(freq[i + h], kBuckets - 1)]++] = static_cast<std::uint16_t>(i + h);
    }
    for (unsigned i = firstLarge + 1; i < m; ++i) {
        const std::uint16_t sym = sorted[i];
        const unsigned f = freq[sym];
        unsigned j = i;
        for (; j > firstLarge && freq[sorted[j - 1]] > f; --j) sorted[j] = sorted[j - 1];
        sorted[j] = sym;
    }
}

// The Huffman tree over the sorted leaves, built with two queues: the leaves
// in sorted order and the internal nodes in creation order, ties going to the
// leaf. Returns each internal node's parent (node m-2 is the root). Sentinel
// weights stand in for "no leaf left" and "no node waiting", and the next two
// weights of each queue are kept in registers so that the comparisons do not
// wait for loads.
void BuildTree(const std::uint16_t* freq, const std::uint16_t* sorted, unsigned m, std::uint16_t* parent) {
    std::uint32_t leafWeight[kMaxAlphabet + 3];
    std::uint32_t weight[kMaxAlphabet + 2];
    for (unsigned i = 0; i < m; ++i) leafWeight[i] = freq[sorted[i]];
    leafWeight[m] = leafWeight[m + 1] = leafWeight[m + 2] = kNoWeight;
    for (unsigned k = 0; k < m + 2; ++k) weight[k] = kNoWeight;  // nodes not made yet

    unsigned leaf = 0, node = 0;
    std::uint32_t a = leafWeight[0], a1 = leafWeight[1];  // the next two leaves
    std::uint32_t b = kNoWeight, b1 = kNoWeight;          // the next two nodes
    for (unsigned k = 0; k + 1 < m; ++k) {
        std::uint32_t w = 0;
        for (int pick = 0; pick < 2; ++pick) {
            const std::uint32_t a2 = leafWeight[leaf + 2], b2 = weight[node + 2];
            const bool takeLeaf = a <= b;
            // Written whether or not the node is taken: a node that is not
            // taken now gets its real parent written later.
            parent[node] = static_cast<std::uint16_t>(k);
            w += takeLeaf ? a : b;
            a = takeLeaf ? a1 : a;
            a1 = takeLeaf ? a2 : a1;
            b = takeLeaf ? b : b1;
            b1 = takeLeaf ? b1 : b2;
            leaf += takeLeaf;
            node += !takeLeaf;
        }
        weight[k] = w;
        // Node k exists from now on; the registers may hold its placeholder.
        b = node == k ? w : b;
        b1 = node + 1 == k ? w : b1;
    }
}

// Codeword counts per length. Depths never decrease from the root's last
// child back to the first node created, so the internal nodes per depth come
// out as runs. Leaves at depth d are 2 * internal(d - 1) - internal(d).
// A tree deeper than 15 is flattened the way the encoder does it: each node
// that would lie too deep splits the longest codeword still below 15 bits.
void CountLengths(const std::uint16_t* parent, unsigned m, unsigned* count) {
    std::uint16_t depth[kMaxAlphabet];
    const int root = static_cast<int>(m) - 2;
    depth[root] = 0;
    unsigned internal[kMaxCodewordLength + 1] = {};
    unsigned current = 0, run = 1;  // the root: one node at depth 0
    bool deep = false;
    for (int j = root - 1; j >= 0; --j) {
        const unsigned d = depth[parent[j]] + 1u;
        depth[j] = static_cast<std::uint16_t>(d);
        if (d != current) {
            if (d >= kMaxCodewordLength) {
                deep = true;
                break;
            }
            internal[current] = run;
            current = d;
            run = 0;
        }
        ++run;
    }
    if (!deep) {
        internal[current] = run;
        count[0] = 0;
        for (unsigned l = 1; l <= kMaxCodewordLength; ++l)
            count[l] = 2 * internal[l - 1] - (l < kMaxCodewordLength ? internal[l] : 0);
        return;
    }

    for (int j = root - 1; j >= 0; --j) depth[j] = static_cast<std::uint16_t>(depth[parent[j]] + 1u);
    for (unsigned l = 0; l <= kMaxCodewordLength; ++l) count[l] = 0;
    count[1] = 2;
    for (int j = root - 1; j >= 0; --j) {
        const unsigned d = depth[j];
        unsigned l;
        if (d < kMaxCodewordLength && count[d] != 0) {
            l = d;
        } else {
            l = kMaxCodewordLength - 1;
            while (l != 0 && count[l] == 0) --l;
            if (l == 0) continue;  // cannot happen: some codeword is always shorter than 15 bits
        }
        --count[l];
        count[l + 1] += 2;
    }
}

}  // namespace

void BuildDecodeTable(const std::uint16_t* freq, unsigned m, unsigned tableBits, std::uint16_t* table,
                      std::uint8_t* lengths) {
    if (m < 2) {  // no decoder builds such a code; keep the table defined anyway
        for (unsigned k = 0; k < (1u << tableBits); ++k) table[k] = 1;
        if (lengths && m == 1) lengths[0] = 1;
        return;
    }
    std::uint16_t sorted[kMaxAlphabet];
    std::uint16_t parent[kMaxAlphabet];
    unsigned count[kMaxCodewordLength + 1];
    SortByFrequency(freq, m, sorted);
    BuildTree(freq, sorted, m, parent);
    CountLengths(parent, m, count);

    // Leaf depths never increase along the sorted order: hand out the
    // lengths longest first. Also count, per length, the symbols in the
    // lower half of the alphabet, for the canonical ordering below.
    std::uint8_t len[kMaxAlphabet];
    const unsigned h = (m + 1) / 2;
    unsigned lowCount[kMaxCodewordLength + 1] = {};
    unsigned i = 0;
    for (unsigned l = kMaxCodewordLength; l >= 1; --l) {
        unsigned low = 0;
        for (const unsigned stop = std::min(m, i + count[l]); i < stop; ++i) {
            len[sorted[i]] = static_cast<std::uint8_t>(l);
            low += sorted[i] < h;
        }
        lowCount[l] = low;
    }
    for (; i < m; ++i) {  // cannot happen: the counts add up to m
        len[sorted[i]] = kMaxCodewordLength;
        ++count[kMaxCodewordLength];
        lowCount[kMaxCodewordLength] += sorted[i] < h;
    }
    if (lengths) std::memcpy(lengths, len, m);

    // Canonical order: by length, then by symbol (both halves placed at once).
    unsigned lowAt[kMaxCodewordLength + 1], highAt[kMaxCodewordLength + 1];
    for (unsigned l = 1, sum = 0; l <= kMaxCodewordLength; ++l) {
        lowAt[l] = sum;
        highAt[l] = sum + lowCount[l];
        sum += count[l];
    }
    lowAt[0] = highAt[0] = 0;
    std::uint16_t order[kMaxAlphabet];
    for (unsigned k = 0; k < h; ++k) {
        order[lowAt[len[k]]++] = static_cast<std::uint16_t>(k);
        if (k + h < m) order[highAt[len[k + h]]++] = static_cast<std::uint16_t>(k + h);
    }

    // Canonical codewords take consecutive ranges of the code space, so the
    // table fills front to back, one length at a time; codewords longer than
    // tableBits go to subtables that also follow one another.
    const unsigned subBits = kMaxCodewordLength - tableBits;
    const std::uint32_t subMask = (1u << subBits) - 1;
    const std::uint16_t* sym = order;
    std::uint16_t* p = table;
    std::uint16_t* const primaryEnd = table + (1u << tableBits);
    unsigned l = 1;
    for (; l <= tableBits; ++l) {
        const std::uint16_t* const groupEnd = sym + count[l];
        const std::size_t span = std::size_t{1} << (tableBits - l);
        if (static_cast<std::size_t>(primaryEnd - p) < span * count[l]) return;  // cannot happen: complete code
        if (span >= 4) {
            for (; sym != groupEnd; ++sym) {
                const std::uint64_t e = static_cast<std::uint16_t>((*sym << 4) | l);
                const std::uint64_t e4 = e * 0x0001000100010001ull;
                for (std::size_t n = 0; n < span; n += 4, p += 4) std::memcpy(p, &e4, 8);
            }
        } else if (span == 2) {
            for (; sym != groupEnd; ++sym, p += 2) {
                const std::uint32_t e2 = static_cast<std::uint32_t>((*sym << 4) | l) * 0x00010001u;
                std::memcpy(p, &e2, 4);
            }
        } else {
            for (; sym != groupEnd; ++sym) *p++ = static_cast<std::uint16_t>((*sym << 4) | l);
        }
    }
    std::uint32_t pos = 0;  // position in the code space below the first long prefix
    const std::uint32_t firstLong = static_cast<std::uint32_t>(p - table);
    for (; l <= kMaxCodewordLength; ++l) {
        const std::uint32_t span = 1u << (kMaxCodewordLength - l);
        for (const std::uint16_t* const groupEnd = sym + count[l]; sym != groupEnd; ++sym) {
            const std::uint32_t prefix = firstLong + (pos >> subBits);
            const std::uint32_t sub = pos >> subBits;
            if (prefix >= (1u << tableBits) || sub >= m) return;  // cannot happen: complete code
            table[prefix] = static_cast<std::uint16_t>(sub << 4);
            const std::uint16_t entry = static_cast<std::uint16_t>((*sym << 4) | (l - tableBits));
            std::uint16_t* q = table + (1u << tableBits) + (sub << subBits) + (pos & subMask);
            for (std::uint32_t n = span; n != 0; --n) *q++ = entry;
            pos += span;
        }
    }
}

}  // namespace lzms::detail
