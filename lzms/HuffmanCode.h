// The adaptive Huffman codes of LZMS. Neither side ever transmits a code:
// both rebuild it from the same symbol frequencies at the same moments, so
// the construction must match the encoder's bit for bit.
#pragma once

#include <cstdint>
#include <cstring>

#include "lzms/Bytes.h"

namespace lzms::detail {

inline constexpr unsigned kMaxCodewordLength = 15;
inline constexpr unsigned kMaxAlphabet = 799;
// A table entry is (symbol << 4) | length in 16 bits.
static_assert(kMaxCodewordLength < 16, "a length must fit in the entry's 4 low bits");
static_assert((kMaxAlphabet << 4) <= 0xFFFF, "a symbol must fit in the entry's 12 high bits");

// Builds the canonical code for the frequencies freq[0, m) (each at least 1
// and below 4096, 2 <= m <= kMaxAlphabet) and its decode table: 2^tableBits
// primary entries, then subtables of 2^subBits entries, where subBits (the
// result) is the longest codeword's length minus tableBits, or 0. An entry is
// (symbol << 4) | length for a codeword of at most tableBits bits. A primary
// entry with length 0 names a subtable (its number in the symbol field),
// indexed by the next subBits bits, whose entries hold
// (symbol << 4) | (length - tableBits). `table` must hold
// 2^tableBits + (m << (15 - tableBits)) entries. When `lengths` is not null
// it receives every symbol's codeword length.
unsigned BuildDecodeTable(const std::uint16_t* freq, unsigned m, unsigned tableBits, std::uint16_t* table,
                          std::uint8_t* lengths = nullptr);

// One adaptive code: its frequencies, its rebuild counter and its table.
template <unsigned MaxSymbols, unsigned TableBits, unsigned Period>
struct AdaptiveCode {
    static constexpr unsigned kTableBits = TableBits;
    static constexpr unsigned kTableSize = (1u << TableBits) + (MaxSymbols << (kMaxCodewordLength - TableBits));

    std::uint16_t table[kTableSize] = {};
    std::uint16_t freq[MaxSymbols] = {};
    unsigned numSymbols = 0;
    unsigned counter = 0;
    unsigned subBits = 0;  // index bits of the subtables
    // The code of equal frequencies, which every block starts with, is kept
    // for the last alphabet size seen. Its codewords have at most
    // ceil(log2(799)) = 10 bits, so it lives in the primary table alone.
    std::uint16_t initial[1u << TableBits] = {};
    unsigned initialSymbols = 0;

    // The state at the start of a block: every frequency 1.
    void Reset(unsigned symbols) {
        numSymbols = symbols;
        counter = 0;
        for (unsigned s = 0; s < symbols; ++s) freq[s] = 1;
        if (initialSymbols == symbols) {
            std::memcpy(table, initial, sizeof initial);
            subBits = 0;
        } else {
            subBits = BuildDecodeTable(freq, numSymbols, TableBits, table);
            std::memcpy(initial, table, sizeof initial);
            initialSymbols = symbols;
        }
    }

    // Counts a decoded symbol; after every Period symbols the code is rebuilt
    // from the counts (the symbol just decoded included) and the counts are
    // halved, keeping every symbol at least 1.
    LZMS_INLINE void Count(unsigned symbol) {
        ++freq[symbol];
        if (LZMS_UNLIKELY(++counter == Period)) Rebuild();
    }

    LZMS_NOINLINE void Rebuild() {
        subBits = BuildDecodeTable(freq, numSymbols, TableBits, table);
        for (unsigned s = 0; s < numSymbols; ++s) freq[s] = static_cast<std::uint16_t>((freq[s] >> 1) + 1);
        counter = 0;
    }
};

}  // namespace lzms::detail
