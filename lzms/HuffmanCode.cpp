#include "lzms/HuffmanCode.h"

#include <algorithm>
#include <cstring>

#if (defined(__SSE2__) || defined(_M_X64)) && !defined(LZMS_PORTABLE)  // set by the tests of the portable code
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
// of one long one. Large alphabets (the offset slots, mostly at frequency 1)
// gain from more lanes than small ones.

// Measured: 8 lanes for the literals and the offset slots, 4 for the 54 length
// slots, whose counts and prefix sums would cost more than they save.
constexpr unsigned kFewLanes = 4, kManyLanes = 8, kLaneSwitch = 128;

template <unsigned kSortLanes>
void SortByFrequency(const std::uint16_t* freq, unsigned m, std::uint16_t* sorted) {
    // Lane k holds the symbols [k * part, (k + 1) * part); the last lane
    // also takes the rest, up to m.
    const unsigned part = m / kSortLanes;
    const unsigned last = (kSortLanes - 1) * part;
    // The buckets first, in one pass that compilers turn into vector code.
    std::uint8_t buckets[kMaxAlphabet];
    for (unsigned i = 0; i < m; ++i)
        buckets[i] = static_cast<std::uint8_t>(freq[i] < kBuckets - 1 ? freq[i] : kBuckets - 1);
    const auto bucket = [&](unsigned i) { return buckets[i]; };
    unsigned count[kSortLanes][kBuckets] = {};
    for (unsigned i = 0; i < part; ++i)
        for (unsigned k = 0; k < kSortLanes; ++k) ++count[k][bucket(i + k * part)];
    for (unsigned i = last + part; i < m; ++i) ++count[kSortLanes - 1][bucket(i)];
    // Where each lane's part of each bucket starts: the buckets' totals
    // and the lanes' offsets within them are added row by row, which
    // compilers turn into vector code, so that only one pass over the
    // buckets is a chain of dependent additions.
    unsigned start[kSortLanes][kBuckets];
    unsigned at[kBuckets];
    for (unsigned b = 0; b < kBuckets; ++b) at[b] = count[0][b];
    for (unsigned k = 1; k < kSortLanes; ++k)
        for (unsigned b = 0; b < kBuckets; ++b) at[b] += count[k][b];
    for (unsigned b = 0, sum = 0; b < kBuckets; ++b) {
        const unsigned total = at[b];
        at[b] = sum;
        sum += total;
    }
    for (unsigned k = 0; k < kSortLanes; ++k)
        for (unsigned b = 0; b < kBuckets; ++b) {
            start[k][b] = at[b];
            at[b] += count[k][b];
        }
    const unsigned firstLarge = start[0][kBuckets - 1];
    for (unsigned i = 0; i < part; ++i)
        for (unsigned k = 0; k < kSortLanes; ++k)
            sorted[start[k][bucket(i + k * part)]++] = static_cast<std::uint16_t>(i + k * part);
    for (unsigned i = last + part; i < m; ++i)
        sorted[start[kSortLanes - 1][bucket(i)]++] = static_cast<std::uint16_t>(i);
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

// Codeword counts per length. Nodes are taken from their queue in the order
// they were made, so parents never decrease with the node's number, and
// depths never decrease from the root's last child back to the first node
// made: the internal nodes per depth come out as runs of numbers. Node j lies
// one level below the run before it exactly when its parent lies below the
// start of the run of their parents, so the runs are found by comparing each
// parent with one number, with no chain of depth lookups. Leaves at depth d
// are 2 * internal(d - 1) - internal(d).
// A tree deeper than 15 is flattened the way the encoder does it: each node
// that would lie too deep splits the longest codeword still below 15 bits.
static_assert(kMaxAlphabet < (1u << kMaxCodewordLength), "a complete code of 15-bit codewords only is impossible");

void CountLengths(const std::uint16_t* parent, unsigned m, unsigned* count) {
    const int root = static_cast<int>(m) - 2;
    unsigned internal[kMaxCodewordLength + 1] = {};
    unsigned current = 0, run = 1;  // the root: one node at depth 0
    int parentsStart = root + 1;    // the lowest number of a node one level up; none above the root
    bool deep = false;
    for (int j = root - 1; j >= 0; --j) {
        if (parent[j] < parentsStart) {
            if (current + 1 >= kMaxCodewordLength) {
                deep = true;
                break;
            }
            internal[current] = run;
            ++current;
            parentsStart = j + 1;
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

    std::uint16_t depth[kMaxAlphabet];
    depth[root] = 0;
    for (int j = root - 1; j >= 0; --j) depth[j] = static_cast<std::uint16_t>(depth[parent[j]] + 1u);
    for (unsigned l = 0; l <= kMaxCodewordLength; ++l) count[l] = 0;
    count[1] = 2;
    for (int j = root - 1; j >= 0; --j) {
        const unsigned d = depth[j];
        unsigned l;
        if (d < kMaxCodewordLength && count[d] != 0) {
            l = d;
        } else {
            // Some codeword is always shorter than 15 bits: the code is
            // complete and has fewer than 2^15 codewords (static_assert
            // above), so the search stops at 1 at the latest.
            l = kMaxCodewordLength - 1;
            while (count[l] == 0) --l;
        }
        --count[l];
        count[l + 1] += 2;
    }
}

// The symbols in canonical order, by length and then by symbol, from the
// lengths len[0, m) (padded with zeros to a multiple of 64) and their counts
// per length. Two variants that give the same order; the one this build
// uses is chosen once, below.
[[maybe_unused]] void OrderByLengthPortable(const std::uint8_t* len, unsigned m, const unsigned* count,
                                            std::uint16_t* order) {
    unsigned at[kMaxCodewordLength + 1];
    for (unsigned l = 1, sum = 0; l <= kMaxCodewordLength; ++l) {
        at[l] = sum;
        sum += count[l];
    }
    for (unsigned sym = 0; sym < m; ++sym) order[at[len[sym]]++] = static_cast<std::uint16_t>(sym);
}

#ifdef LZMS_HUFFMAN_SSE2
// 64 lengths at a time: a mask of those equal to l, read lowest bit first.
void OrderByLengthSse2(const std::uint8_t* len, unsigned m, const unsigned* count, std::uint16_t* order) {
    const unsigned chunks = (m + 63) / 64;
    for (unsigned l = 1; l <= kMaxCodewordLength; ++l) {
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
            for (; mask != 0; mask &= mask - 1)
                *order++ = static_cast<std::uint16_t>(64 * c + static_cast<unsigned>(__builtin_ctzll(mask)));
        }
    }
}
constexpr auto OrderByLength = OrderByLengthSse2;
#else
constexpr auto OrderByLength = OrderByLengthPortable;
#endif

LZMS_INLINE void Store4(std::uint16_t* p, std::uint64_t e4) { std::memcpy(p, &e4, 8); }

// Canonical codewords take consecutive ranges of the code space in the order
// (length, symbol), so the table fills front to back: per length, every
// codeword of at most tableBits bits fills 2^(tableBits - l) entries, stored
// as wide as that allows. Longer codewords go to subtables of 2^subBits
// entries that follow one another; the primary entry of each names it. The
// code is complete, so the primary table ends exactly where the last
// subtable's entry goes, and there are at most m subtables.
void FillTable(const std::uint16_t* order, const unsigned* count, unsigned longest, unsigned tableBits,
               std::uint16_t* table) {
    std::uint16_t* p = table;
    const std::uint16_t* sym = order;
    const unsigned shortLengths = std::min(longest, tableBits);
    for (unsigned l = 1; l <= shortLengths; ++l) {
        const std::uint16_t* const stop = sym + count[l];
        const unsigned span = 1u << (tableBits - l);
        if (span >= 8) {
            for (; sym != stop; ++sym) {
                const std::uint64_t e4 = static_cast<std::uint64_t>((*sym << 4) | l) * 0x0001000100010001ull;
                for (std::uint16_t* const end = p + span; p != end; p += 8) {
                    Store4(p, e4);
                    Store4(p + 4, e4);
                }
            }
        } else if (span == 4) {
            for (; sym != stop; ++sym, p += 4)
                Store4(p, static_cast<std::uint64_t>((*sym << 4) | l) * 0x0001000100010001ull);
        } else if (span == 2) {
            for (; sym != stop; ++sym, p += 2) {
                const std::uint32_t e2 = static_cast<std::uint32_t>((*sym << 4) | l) * 0x00010001u;
                std::memcpy(p, &e2, 4);
            }
        } else {
            for (; sym != stop; ++sym) *p++ = static_cast<std::uint16_t>((*sym << 4) | l);
        }
    }
    if (longest <= tableBits) return;
    const unsigned subBits = longest - tableBits;
    std::uint16_t* const firstLong = p;
    std::uint16_t* const subtables = table + (std::size_t{1} << tableBits);
    std::uint32_t pos = 0;  // next free entry of the subtables
    for (unsigned l = tableBits + 1; l <= longest; ++l) {
        const std::uint16_t* const stop = sym + count[l];
        const std::uint32_t span = 1u << (longest - l);
        const unsigned lengthField = l - tableBits;
        if (span >= 4) {
            for (; sym != stop; ++sym) {
                const std::uint64_t e4 = static_cast<std::uint64_t>((*sym << 4) | lengthField) * 0x0001000100010001ull;
                for (std::uint32_t n = 0; n < span; n += 4) Store4(subtables + pos + n, e4);
                pos += span;
            }
        } else if (span == 2) {
            for (; sym != stop; ++sym, pos += 2) {
                const std::uint32_t e2 = static_cast<std::uint32_t>((*sym << 4) | lengthField) * 0x00010001u;
                std::memcpy(subtables + pos, &e2, 4);
            }
        } else {
            for (; sym != stop; ++sym) subtables[pos++] = static_cast<std::uint16_t>((*sym << 4) | lengthField);
        }
    }
    // Every subtable starts with a codeword of its own, so the primary
    // entries that name them are the consecutive numbers of the subtables.
    const std::uint32_t subtableCount = pos >> subBits;
    for (std::uint32_t s = 0; s < subtableCount; ++s) firstLong[s] = static_cast<std::uint16_t>(s << 4);
}

}  // namespace

unsigned BuildDecodeTable(const std::uint16_t* freq, unsigned m, unsigned tableBits, std::uint16_t* table,
                          std::uint8_t* lengths) {
    if (m < 2) {  // blocks of one or two bytes have fewer than two offset slots: one entry, symbol 0
        for (unsigned k = 0; k < (1u << tableBits); ++k) table[k] = 1;
        if (lengths && m == 1) lengths[0] = 1;
        return 0;
    }
    std::uint16_t sorted[kMaxAlphabet];
    std::uint16_t parent[kMaxAlphabet];
    unsigned count[kMaxCodewordLength + 1];
    if (m > kLaneSwitch)
        SortByFrequency<kManyLanes>(freq, m, sorted);
    else
        SortByFrequency<kFewLanes>(freq, m, sorted);
    BuildTree(freq, sorted, m, parent);
    CountLengths(parent, m, count);

    // Leaf depths never increase along the sorted order: hand out the
    // lengths longest first. The counts add up to m (see CountLengths). The
    // array is padded with zeros for the vector scan of OrderByLength.
    alignas(16) std::uint8_t len[kPaddedAlphabet];
    for (unsigned l = kMaxCodewordLength, i = 0; l >= 1; --l)
        for (const unsigned stop = i + count[l]; i < stop; ++i) len[sorted[i]] = static_cast<std::uint8_t>(l);
    const unsigned chunks = (m + 63) / 64;
    std::memset(len + m, 0, chunks * 64 - m);
    if (lengths) std::memcpy(lengths, len, m);

    unsigned longest = kMaxCodewordLength;
    while (count[longest] == 0) --longest;
    const unsigned subBits = longest > tableBits ? longest - tableBits : 0;

    std::uint16_t order[kPaddedAlphabet];
    OrderByLength(len, m, count, order);
    FillTable(order, count, longest, tableBits, table);
    return subBits;
}

}  // namespace lzms::detail
