#include "lzms/HuffmanCode.h"

#include <cstring>

namespace lzms::detail {
namespace {

// Stable sort of the symbols by frequency (ties keep ascending symbol order):
// two counting passes of 6 bits each. Frequencies never reach 4096: a symbol
// gains at most one per decoded symbol, and every rebuild halves the counts,
// so they stay below 2 * (period + 1) <= 2050.
void SortByFrequency(const std::uint16_t* freq, unsigned m, std::uint16_t* sorted) {
    std::uint16_t byLow[kMaxAlphabet];
    unsigned start[64];

    std::memset(start, 0, sizeof start);
    for (unsigned s = 0; s < m; ++s) ++start[freq[s] & 63];
    for (unsigned b = 0, sum = 0; b < 64; ++b) {
        unsigned c = start[b];
        start[b] = sum;
        sum += c;
    }
    for (unsigned s = 0; s < m; ++s) byLow[start[freq[s] & 63]++] = static_cast<std::uint16_t>(s);

    std::memset(start, 0, sizeof start);
    for (unsigned s = 0; s < m; ++s) ++start[(freq[s] >> 6) & 63];
    for (unsigned b = 0, sum = 0; b < 64; ++b) {
        unsigned c = start[b];
        start[b] = sum;
        sum += c;
    }
    for (unsigned i = 0; i < m; ++i) {
        unsigned s = byLow[i];
        sorted[start[(freq[s] >> 6) & 63]++] = static_cast<std::uint16_t>(s);
    }
}

// Counts of codewords per length for the Huffman tree over the sorted leaves.
// The tree is built with two queues (leaves in sorted order, internal nodes in
// creation order), ties going to the leaf. The lengths are then derived from
// the internal nodes' depths the way the encoder does it, which keeps every
// codeword within 15 bits: a node that would sit deeper than that splits the
// longest codeword still below 15 bits instead.
void CountLengths(const std::uint16_t* freq, const std::uint16_t* sorted, unsigned m, unsigned* count) {
    std::uint32_t weight[kMaxAlphabet];
    std::uint16_t parent[kMaxAlphabet];
    std::uint16_t depth[kMaxAlphabet];

    unsigned leaf = 0, node = 0;
    for (unsigned k = 0; k + 1 < m; ++k) {
        std::uint32_t w = 0;
        for (int pick = 0; pick < 2; ++pick) {
            if (leaf < m && (node == k || freq[sorted[leaf]] <= weight[node])) {
                w += freq[sorted[leaf++]];
            } else {
                w += weight[node];
                parent[node++] = static_cast<std::uint16_t>(k);
            }
        }
        weight[k] = w;
    }

    for (unsigned l = 0; l <= kMaxCodewordLength; ++l) count[l] = 0;
    count[1] = 2;
    const int root = static_cast<int>(m) - 2;
    depth[root] = 0;
    for (int j = root - 1; j >= 0; --j) {
        unsigned d = depth[parent[j]] + 1u;
        depth[j] = static_cast<std::uint16_t>(d);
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
    std::uint16_t sorted[kMaxAlphabet];
    std::uint8_t len[kMaxAlphabet];
    unsigned count[kMaxCodewordLength + 1];

    if (m < 2) {  // no decoder builds such a code; keep the table defined anyway
        for (unsigned k = 0; k < (1u << tableBits); ++k) table[k] = 1;
        if (lengths && m == 1) lengths[0] = 1;
        return;
    }
    SortByFrequency(freq, m, sorted);
    CountLengths(freq, sorted, m, count);

    // Leaf depths never increase along the sorted order: hand out the
    // lengths longest first.
    unsigned i = 0;
    for (unsigned l = kMaxCodewordLength; l >= 1; --l)
        for (unsigned c = 0; c < count[l] && i < m; ++c) len[sorted[i++]] = static_cast<std::uint8_t>(l);
    while (i < m) len[sorted[i++]] = kMaxCodewordLength;
    if (lengths) std::memcpy(lengths, len, m);

    // Canonical order: by length, then by symbol.
    unsigned offset[kMaxCodewordLength + 2] = {};
    for (unsigned s = 0; s < m; ++s) ++offset[len[s] + 1];
    for (unsigned l = 1; l <= kMaxCodewordLength + 1; ++l) offset[l] += offset[l - 1];
    std::uint16_t order[kMaxAlphabet];
    for (unsigned s = 0; s < m; ++s) order[offset[len[s]]++] = static_cast<std::uint16_t>(s);

    // Canonical codewords take consecutive ranges of the 15-bit code space,
    // so the table fills front to back; codewords longer than tableBits go to
    // subtables that also follow one another.
    const unsigned subBits = kMaxCodewordLength - tableBits;
    const std::uint32_t subMask = (1u << subBits) - 1;
    std::uint32_t pos = 0;  // start of the next codeword in 15-bit code space
    unsigned subtables = 0;
    std::uint16_t* sub = table + (1u << tableBits);
    for (unsigned k = 0; k < m; ++k) {
        const unsigned s = order[k];
        const unsigned l = len[s];
        const std::uint32_t span = 1u << (kMaxCodewordLength - l);
        if (pos + span > (1u << kMaxCodewordLength)) break;  // cannot happen: the code is complete
        if (l <= tableBits) {
            const std::uint16_t entry = static_cast<std::uint16_t>((s << 4) | l);
            std::uint16_t* p = table + (pos >> subBits);
            for (std::uint32_t n = span >> subBits; n != 0; --n) *p++ = entry;
        } else {
            if ((pos & subMask) == 0) {
                table[pos >> subBits] = static_cast<std::uint16_t>(subtables << 4);
                sub = table + (1u << tableBits) + (subtables << subBits);
                ++subtables;
            }
            const std::uint16_t entry = static_cast<std::uint16_t>((s << 4) | (l - tableBits));
            std::uint16_t* p = sub + (pos & subMask);
            for (std::uint32_t n = span; n != 0; --n) *p++ = entry;
        }
        pos += span;
    }
}

}  // namespace lzms::detail
