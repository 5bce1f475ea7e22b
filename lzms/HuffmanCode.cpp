#include "lzms/HuffmanCode.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define LZMS_HUFFMAN_SSE2 1
#endif

namespace lzms::detail {
namespace {

constexpr std::uint32_t kNoWeight = 0xFFFFFFFFu;
constexpr unsigned kBuckets = 64;
constexpr unsigned kPaddedAlphabet = (kMaxAlphabet + 63) / 64 * 64;

// Stable sort of the symbols by frequency, ties in ascending symbol order.
// One counting pass handles frequencies below 63; the few symbols at 63 and
// above (their total is bounded by the rebuild period, so there are at most
// a few dozen) end up in ascending symbol order in the last bucket and are
// finished by insertion. The alphabet is cut into kSortLanes consecutive
// parts that are counted and placed side by side, so that runs of equal
// frequencies form several short chains of dependent memory updates instead
// of one long one.
constexpr unsigned kSortLanes = 4;

void SortByFrequency(const std::uint16_t* freq, unsigned m, std::uint16_t* sorted) {
    const unsigned part = (m + kSortLanes - 1) / kSortLanes;
    unsigned count[kSortLanes][kBuckets] = {};
    const auto bucket = [&](unsigned i) { return std::min<unsigned>(freq[i], kBuckets - 1); };
    // Lane k holds the symbols [k * part, (k + 1) * part) below m; only
    // the last lanes can be short.
    for (unsigned i = 0; i < part; ++i)
        for (unsigned k = 0; k < kSortLanes; ++k)
            if (i + k * part < m) ++count[k][bucket(i + k * part)];
    unsigned start[kSortLanes][kBuckets];
    for (unsigned b = 0, sum = 0; b < kBuckets; ++b)
        for (unsigned k = 0; k < kSortLanes; ++k) {
            start[k][b] = sum;
            sum += count[k][b];
        }
    const unsigned firstLarge = start[0][kBuckets - 1];
    for (unsigned i = 0; i < part; ++i)
        for (unsigned k = 0; k < kSortLanes; ++k)
            if (i + k * part < m) sorted[start[k][bucket(i + k * part)]++] = static_cast<std::uint16_t>(i + k * part);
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
// weights stand in for "no leaf left" and "no node made yet".
//
// With a, a1 the next two leaves and b, b1 the next two nodes, the two picks
// of a step take two leaves when a1 <= b, two nodes when b1 < a, and one of
// each otherwise. Frequencies come in long runs of equal values (most of the
// offset slots stay at 1), and then so do the kinds of step: each kind is a
// loop of its own, so that a run costs no data-dependent selects.
void BuildTree(const std::uint16_t* freq, const std::uint16_t* sorted, unsigned m, std::uint16_t* parent) {
    std::uint32_t leafWeight[kMaxAlphabet + 2];
    std::uint32_t weight[kMaxAlphabet + 1];
    for (unsigned i = 0; i < m; ++i) leafWeight[i] = freq[sorted[i]];
    leafWeight[m] = leafWeight[m + 1] = kNoWeight;
    for (unsigned k = 0; k < m; ++k) weight[k] = kNoWeight;  // nodes not made yet

    unsigned leaf = 0, node = 0, k = 0;
    const unsigned nodes = m - 1;
    while (k < nodes) {
        if (leafWeight[leaf + 1] <= weight[node]) {
            // Two leaves. While nodes wait, the first of them stays the
            // bound; with none waiting, the node just made becomes it.
            do {
                weight[k] = leafWeight[leaf] + leafWeight[leaf + 1];
                leaf += 2;
                ++k;
            } while (k < nodes && leafWeight[leaf + 1] <= weight[node]);
        } else if (weight[node + 1] < leafWeight[leaf]) {
            do {
                parent[node] = parent[node + 1] = static_cast<std::uint16_t>(k);
                weight[k] = weight[node] + weight[node + 1];
                node += 2;
                ++k;
            } while (k < nodes && weight[node + 1] < leafWeight[leaf]);
        } else {
            parent[node] = static_cast<std::uint16_t>(k);
            weight[k] = leafWeight[leaf] + weight[node];
            ++leaf;
            ++node;
            ++k;
        }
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

unsigned BuildDecodeTable(const std::uint16_t* freq, unsigned m, unsigned tableBits, std::uint16_t* table,
                          std::uint8_t* lengths) {
    if (m < 2) {  // no decoder builds such a code; keep the table defined anyway
        for (unsigned k = 0; k < (1u << tableBits); ++k) table[k] = 1;
        if (lengths && m == 1) lengths[0] = 1;
        return 0;
    }
    std::uint16_t sorted[kMaxAlphabet];
    std::uint16_t parent[kMaxAlphabet];
    unsigned count[kMaxCodewordLength + 1];
    SortByFrequency(freq, m, sorted);
    BuildTree(freq, sorted, m, parent);
    CountLengths(parent, m, count);

    // Leaf depths never increase along the sorted order: hand out the
    // lengths longest first. The array is padded with zeros for the
    // vector scan below.
    alignas(16) std::uint8_t len[kPaddedAlphabet];
    unsigned i = 0;
    for (unsigned l = kMaxCodewordLength; l >= 1; --l)
        for (const unsigned stop = std::min(m, i + count[l]); i < stop; ++i)
            len[sorted[i]] = static_cast<std::uint8_t>(l);
    for (; i < m; ++i) {  // cannot happen: the counts add up to m
        len[sorted[i]] = kMaxCodewordLength;
        ++count[kMaxCodewordLength];
    }
    const unsigned chunks = (m + 63) / 64;
    std::memset(len + m, 0, chunks * 64 - m);
    if (lengths) std::memcpy(lengths, len, m);

    unsigned longest = kMaxCodewordLength;
    while (count[longest] == 0) --longest;
    const unsigned subBits = longest > tableBits ? longest - tableBits : 0;

    // Canonical codewords take consecutive ranges of the code space in the
    // order (length, symbol), so the table fills front to back; codewords
    // longer than tableBits go to subtables of 2^subBits entries that also
    // follow one another.
    std::uint16_t* p = table;
    std::uint16_t* const primaryEnd = table + (1u << tableBits);
    const std::uint32_t firstLong = [&] {
        std::uint32_t used = 0;
        for (unsigned l = 1; l <= tableBits && l <= kMaxCodewordLength; ++l) used += count[l] << (tableBits - l);
        return used;
    }();
    std::uint32_t pos = 0;  // next free entry of the subtables
    const auto emit = [&](unsigned sym, unsigned l) {
        if (l <= tableBits) {
            const std::size_t span = std::size_t{1} << (tableBits - l);
            if (static_cast<std::size_t>(primaryEnd - p) < span) return;  // cannot happen: complete code
            const std::uint16_t e = static_cast<std::uint16_t>((sym << 4) | l);
            if (span >= 4) {
                const std::uint64_t e4 = e * 0x0001000100010001ull;
                for (std::size_t n = 0; n < span; n += 4, p += 4) std::memcpy(p, &e4, 8);
            } else {
                for (std::size_t n = 0; n < span; ++n) *p++ = e;
            }
        } else {
            const std::uint32_t span = 1u << (longest - l);
            const std::uint32_t sub = pos >> subBits;
            if (firstLong + sub >= (1u << tableBits) || sub >= m) return;  // cannot happen: complete code
            table[firstLong + sub] = static_cast<std::uint16_t>(sub << 4);
            const std::uint16_t e = static_cast<std::uint16_t>((sym << 4) | (l - tableBits));
            std::uint16_t* q = primaryEnd + pos;
            for (std::uint32_t n = 0; n < span; ++n) q[n] = e;
            pos += span;
        }
    };
#ifdef LZMS_HUFFMAN_SSE2
    // The symbols of each length in ascending order, 64 at a time, from
    // masks of the lengths equal to it.
    for (unsigned l = 1; l <= longest; ++l) {
        if (count[l] == 0) continue;
        const __m128i want = _mm_set1_epi8(static_cast<char>(l));
        for (unsigned c = 0; c < chunks; ++c) {
            const std::uint8_t* q = len + 64 * c;
            std::uint64_t mask = 0;
            for (unsigned k = 0; k < 4; ++k) {
                const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(q + 16 * k));
                mask |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, want))))
                        << (16 * k);
            }
            for (; mask != 0; mask &= mask - 1) emit(64 * c + static_cast<unsigned>(__builtin_ctzll(mask)), l);
        }
    }
#else
    unsigned at[kMaxCodewordLength + 1];
    for (unsigned l = 1, sum = 0; l <= kMaxCodewordLength; ++l) {
        at[l] = sum;
        sum += count[l];
    }
    std::uint16_t order[kMaxAlphabet];
    for (unsigned sym = 0; sym < m; ++sym) order[at[len[sym]]++] = static_cast<std::uint16_t>(sym);
    for (unsigned k = 0; k < m; ++k) emit(order[k], len[order[k]]);
#endif
    return subBits;
}

}  // namespace lzms::detail
