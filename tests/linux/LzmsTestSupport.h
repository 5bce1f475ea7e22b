// Shared by the LZMS tests: test data of many kinds, wimlib's compressor and
// decompressor as the reference, buffer framing by hand, and a small
// item-level LZMS encoder for streams that the reference encoder never
// writes (exact limits of the validity checks).
#pragma once

#include <wimlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "lzms/HuffmanCode.h"
#include "lzms/Lzms.h"
#include "lzms/RangeDecoder.h"
#include "lzms/SlotTables.h"
#include "tests/linux/Bytes.h"

namespace qvtest {

// ---- Test data ----------------------------------------------------------------

inline Bytes Text(std::size_t size, unsigned seed = 1) {
    static const char* const kWords[] = {"the ",    "quick ", "brown ", "fox ",     "jumps ",  "over ",
                                         "lazy ",   "dog ",   "\n",     "install ", "bundle ", "plug-in ",
                                         "return ", "int ",   "const ", "{\n",      "}\n",     "0x1F, "};
    std::mt19937 rng(seed);
    Bytes out;
    while (out.size() < size) {
        const char* w = kWords[rng() % (sizeof kWords / sizeof *kWords)];
        out.insert(out.end(), w, w + std::strlen(w));
    }
    out.resize(size);
    return out;
}

inline Bytes Random(std::size_t size, unsigned seed = 2) {
    std::mt19937_64 rng(seed);
    Bytes out(size);
    for (auto& b : out) b = static_cast<std::uint8_t>(rng());
    return out;
}

// Stereo 16-bit samples: what delta matches are made for.
inline Bytes Samples(std::size_t size, unsigned seed = 3) {
    std::mt19937 rng(seed);
    Bytes out(size);
    for (std::size_t i = 0; i + 4 <= size; i += 4) {
        const double t = static_cast<double>(i / 4);
        const auto l = static_cast<std::int16_t>(9000 * std::sin(t * 0.011) + static_cast<int>(rng() % 32) - 16);
        const auto r = static_cast<std::int16_t>(6000 * std::sin(t * 0.017 + 1.0));
        std::memcpy(&out[i], &l, 2);
        std::memcpy(&out[i + 2], &r, 2);
    }
    return out;
}

// Increasing 32-bit integers with changing steps, and an RGB gradient.
inline Bytes Ramps(std::size_t size) {
    Bytes out(size);
    std::uint32_t v = 1000;
    for (std::size_t i = 0; i + 4 <= size / 2; i += 4) {
        v += 3 + static_cast<std::uint32_t>(i / 4096);
        std::memcpy(&out[i], &v, 4);
    }
    for (std::size_t i = size / 2 / 3 * 3; i + 3 <= size; i += 3) {
        const std::size_t k = i / 3;
        out[i] = static_cast<std::uint8_t>(k);
        out[i + 1] = static_cast<std::uint8_t>(k / 3);
        out[i + 2] = static_cast<std::uint8_t>(255 - k / 7);
    }
    return out;
}

inline Bytes Repeated(std::size_t size, const std::string& pattern) {
    Bytes out(size);
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(pattern[i % pattern.size()]);
    return out;
}

// x86-64 calls, loads and jumps with small relative targets reused often,
// so that the encoder's x86 filter translates many of them.
inline Bytes SyntheticCode(std::size_t size, unsigned seed = 4) {
    std::mt19937 rng(seed);
    Bytes out;
    std::vector<std::int32_t> targets;
    for (int k = 0; k < 40; ++k) targets.push_back(static_cast<std::int32_t>(rng() % 200000));
    while (out.size() < size) {
        const std::int32_t rel = targets[rng() % targets.size()] - static_cast<std::int32_t>(out.size());
        const unsigned kind = rng() % 8;
        static const std::uint8_t kPrefixes[][3] = {{0xE8},
                                                    {0xE9},
                                                    {0xFF, 0x15},
                                                    {0x48, 0x8B, 0x05},
                                                    {0x48, 0x8D, 0x0D},
                                                    {0x4C, 0x8D, 0x05},
                                                    {0xF0, 0x83, 0x05},
                                                    {0x48, 0x8B, 0x0D}};
        static const unsigned kLen[] = {1, 1, 2, 3, 3, 3, 3, 3};
        out.insert(out.end(), kPrefixes[kind], kPrefixes[kind] + kLen[kind]);
        for (int b = 0; b < 4; ++b)
            out.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(rel) >> (8 * b)));
        if (kind == 6) out.push_back(1);
        for (unsigned pad = rng() % 6; pad != 0; --pad) out.push_back(static_cast<std::uint8_t>(0x90 + rng() % 8));
    }
    out.resize(size);
    return out;
}

// The first existing file of x86-64 machine code among the usual places of
// the MinGW-w64 and Debian toolchains, or empty.
inline Bytes MachineCode(std::size_t limit) {
    namespace fs = std::filesystem;
    std::vector<fs::path> candidates;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/usr/lib/gcc/x86_64-w64-mingw32", ec))
        candidates.push_back(e.path() / "libstdc++-6.dll");
    candidates.push_back("/usr/x86_64-w64-mingw32/lib/libwinpthread-1.dll");
    candidates.push_back("/usr/lib/x86_64-linux-gnu/libstdc++.so.6");
    for (const auto& p : candidates) {
        std::ifstream f(p, std::ios::binary);
        if (!f) continue;
        Bytes out(limit);
        f.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(limit));
        out.resize(static_cast<std::size_t>(f.gcount()));
        if (!out.empty()) return out;
    }
    return {};
}

inline Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// ---- The reference: wimlib ------------------------------------------------------

// One raw block compressed by wimlib, or empty when it does not get smaller
// (then the block is stored).
inline Bytes WimlibCompress(const std::uint8_t* data, std::size_t n, unsigned level) {
    if (n < 2) return {};
    wimlib_compressor* c = nullptr;
    if (wimlib_create_compressor(WIMLIB_COMPRESSION_TYPE_LZMS, n, level, &c) != 0) return {};
    Bytes out(n - 1);
    const std::size_t size = wimlib_compress(data, n, out.data(), n - 1, c);
    wimlib_free_compressor(c);
    out.resize(size);
    return out;
}

inline Bytes WimlibCompress(const Bytes& data, unsigned level) {
    return WimlibCompress(data.data(), data.size(), level);
}

inline bool WimlibDecompress(const Bytes& block, Bytes& out) {
    wimlib_decompressor* d = nullptr;
    if (wimlib_create_decompressor(WIMLIB_COMPRESSION_TYPE_LZMS, std::max<std::size_t>(out.size(), 1), &d) != 0)
        return false;
    const bool ok = wimlib_decompress(block.data(), block.size(), out.data(), out.size(), d) == 0;
    wimlib_free_decompressor(d);
    return ok;
}

// Our decoder on one raw block.
inline bool Decode(const Bytes& block, std::size_t n, Bytes& out) {
    out.assign(n, 0);
    lzms::BlockDecoderPtr d = lzms::CreateBlockDecoder();
    return d && lzms::DecodeBlock(*d, block.data(), block.size(), out.data(), n);
}

// ---- Buffers by hand --------------------------------------------------------------

// A header with every field chosen by the caller; the check byte is right
// unless `checkByte` is given.
inline Bytes Header(std::uint64_t total, std::uint32_t blockSize, std::uint16_t flags = 0,
                    std::uint16_t headerSize = 24, std::uint8_t algorithm = 5, int checkByte = -1,
                    std::uint16_t reserved = 0) {
    Bytes h;
    PutLe(h, lzms::kBufferSignature, 4);
    PutLe(h, headerSize, 2);
    h.push_back(0);
    h.push_back(algorithm);
    PutLe(h, total, 8);
    PutLe(h, blockSize, 4);
    PutLe(h, flags, 2);
    PutLe(h, reserved, 2);
    h.resize(std::max<std::size_t>(h.size(), headerSize), 0);
    h[6] = checkByte >= 0 ? static_cast<std::uint8_t>(checkByte) : lzms::HeaderCheckByte(h.data(), h.size());
    return h;
}

// One block of the fixed form: its compressed size, then its bytes (the raw
// bytes when `compressed` is empty: a stored block).
inline Bytes FixedBlock(const Bytes& raw, const Bytes& compressed) {
    const Bytes& bytes = compressed.empty() ? raw : compressed;
    Bytes out;
    PutLe(out, bytes.size(), 4);
    out.insert(out.end(), bytes.begin(), bytes.end());
    return out;
}

inline Bytes FixedBlock(const Bytes& raw) { return FixedBlock(raw, WimlibCompress(raw, 50)); }

// A fixed-block-size buffer of `data`, each block compressed by wimlib.
inline Bytes Frame(const Bytes& data, std::uint32_t blockSize, unsigned level = 50) {
    Bytes out = Header(data.size(), blockSize);
    for (std::size_t start = 0; start < data.size(); start += blockSize) {
        const std::size_t n = std::min<std::size_t>(blockSize, data.size() - start);
        Bytes c = WimlibCompress(data.data() + start, n, level);
        if (c.empty())
            c.assign(data.begin() + static_cast<std::ptrdiff_t>(start),
                     data.begin() + static_cast<std::ptrdiff_t>(start + n));
        PutLe(out, c.size(), 4);
        out.insert(out.end(), c.begin(), c.end());
    }
    return out;
}

// ---- An item-level encoder ------------------------------------------------------

// What a block is made of, item by item. Repeat items name a queue slot.
struct Item {
    enum Kind { Literal, Lz, LzRepeat, Delta, DeltaRepeat } kind;
    std::uint32_t value = 0;   // literal byte, LZ offset, or delta raw offset
    std::uint32_t length = 0;  // match length
    unsigned power = 0;        // delta power
    unsigned slot = 0;         // repeat slot 0..2
};

inline Item Lit(std::uint8_t b) { return {Item::Literal, b, 0, 0, 0}; }
inline Item LzMatch(std::uint32_t offset, std::uint32_t length) { return {Item::Lz, offset, length, 0, 0}; }
inline Item LzRep(unsigned slot, std::uint32_t length) { return {Item::LzRepeat, 0, length, 0, slot}; }
inline Item DeltaMatch(unsigned power, std::uint32_t raw, std::uint32_t length) {
    return {Item::Delta, raw, length, power, 0};
}
inline Item DeltaRep(unsigned slot, std::uint32_t length) { return {Item::DeltaRepeat, 0, length, 0, slot}; }

// Writes the items as a raw block for an output of n bytes, mirroring the
// decoder's models. It does not apply the x86 filter: callers use bytes that
// the filter leaves alone. The result has the reference encoder's layout:
// forward words, one zero word, backward words.
class ItemEncoder {
public:
    explicit ItemEncoder(std::size_t n) {
        for (auto* c : {&lzRep0_, &lzRep1_, &deltaRep0_, &deltaRep1_, &lz_, &delta_}) c->Reset();
        main_.Reset();
        match_.Reset();
        const unsigned slots = lzms::detail::NumOffsetSlots(n);
        literal_.Reset(256, 1024);
        lzOffset_.Reset(slots, 1024);
        length_.Reset(lzms::detail::kNumLengthSlots, 512);
        deltaOffset_.Reset(slots, 1024);
        power_.Reset(8, 512);
    }

    void Add(const Item& item) {
        using K = Item::Kind;
        if (item.kind == K::Literal) {
            Bit(main_, 0);
            Symbol(literal_, item.value);
            return;
        }
        Bit(main_, 1);
        const bool lz = item.kind == K::Lz || item.kind == K::LzRepeat;
        Bit(match_, lz ? 0 : 1);
        if (item.kind == K::Lz || item.kind == K::Delta) {
            Bit(lz ? lz_ : delta_, 0);
            if (!lz) Symbol(power_, item.power);
            Value(lz ? lzOffset_ : deltaOffset_, lzms::detail::kOffsetSlots.base, lzms::detail::kOffsetSlots.extra,
                  lzms::detail::kNumOffsetSlots, item.value);
        } else {
            Bit(lz ? lz_ : delta_, 1);
            Bit(lz ? lzRep0_ : deltaRep0_, item.slot != 0);
            if (item.slot != 0) Bit(lz ? lzRep1_ : deltaRep1_, item.slot == 2);
        }
        Value(length_, lzms::detail::kLengthSlots.base, lzms::detail::kLengthSlots.extra, lzms::detail::kNumLengthSlots,
              item.length);
    }

    // The block in the reference encoder's layout: exactly the F forward
    // words that the decoder reads, one zero word, and the backward words,
    // so that F + R == W.
    Bytes Finish() {
        for (int k = 0; k < 4; ++k) ShiftLow();
        forward_.resize(2 + normalizations_);
        if (bitCount_ != 0) {
            backward_.push_back(static_cast<std::uint16_t>(bitBuf_ << (16 - bitCount_)));
            bitCount_ = 0;
        }
        Bytes out;
        for (std::uint16_t w : forward_) PutLe(out, w, 2);
        PutLe(out, 0, 2);
        for (auto it = backward_.rbegin(); it != backward_.rend(); ++it) PutLe(out, *it, 2);
        return out;
    }

private:
    struct Code {
        std::vector<std::uint16_t> freq;
        std::vector<std::uint32_t> codeword;
        std::vector<std::uint8_t> len;
        unsigned period = 0, counter = 0;

        void Reset(unsigned m, unsigned p) {
            freq.assign(m, 1);
            period = p;
            counter = 0;
            Build();
        }
        void Build() {
            const unsigned m = static_cast<unsigned>(freq.size());
            std::vector<std::uint16_t> table((1u << 15) + (m << 0));
            len.assign(m, 0);
            lzms::detail::BuildDecodeTable(freq.data(), m, 15, table.data(), len.data());
            // Canonical codewords: by length, then by symbol.
            codeword.assign(m, 0);
            std::uint32_t code = 0;
            for (unsigned l = 1; l <= 15; ++l) {
                for (unsigned s = 0; s < m; ++s)
                    if (len[s] == l) codeword[s] = code++;
                code <<= 1;
            }
        }
    };

    template <unsigned N>
    void Bit(lzms::detail::DecisionClass<N>& c, unsigned bit) {
        // The decoder normalizes before a bit, the encoder after one: count
        // those that a later bit makes the decoder perform too.
        if (normalizedLast_) ++normalizations_;
        normalizedLast_ = false;
        lzms::detail::Probability& p = c.probs[c.state];
        std::uint32_t prob = p.zeros == 0 ? 1 : p.zeros == 64 ? 63 : p.zeros;
        const std::uint32_t bound = (range_ >> 6) * prob;
        if (bit == 0) {
            range_ = bound;
        } else {
            low_ += bound;
            range_ -= bound;
        }
        p.zeros = p.zeros + static_cast<std::uint32_t>(p.bits >> 63) - bit;
        p.bits = (p.bits << 1) | bit;
        c.state = ((c.state << 1) | bit) & (N - 1);
        if (range_ <= 0xFFFF) {
            range_ <<= 16;
            ShiftLow();
            normalizedLast_ = true;
        }
    }

    void ShiftLow() {
        if (static_cast<std::uint32_t>(low_) < 0xFFFF0000u || (low_ >> 32) != 0) {
            const auto carry = static_cast<std::uint16_t>(low_ >> 32);
            std::uint16_t word = cache_;
            do {
                if (first_)
                    first_ = false;  // the range decoder starts with the two words after it
                else
                    forward_.push_back(static_cast<std::uint16_t>(word + carry));
                word = 0xFFFF;
            } while (--cacheSize_ != 0);
            cache_ = static_cast<std::uint16_t>(static_cast<std::uint32_t>(low_) >> 16);
        }
        ++cacheSize_;
        low_ = (low_ & 0xFFFF) << 16;
    }

    void Bits(std::uint32_t v, unsigned n) {
        for (unsigned k = n; k-- > 0;) {
            bitBuf_ = (bitBuf_ << 1) | ((v >> k) & 1);
            if (++bitCount_ == 16) {
                backward_.push_back(static_cast<std::uint16_t>(bitBuf_));
                bitBuf_ = 0;
                bitCount_ = 0;
            }
        }
    }

    void Symbol(Code& c, unsigned s) {
        Bits(c.codeword[s], c.len[s]);
        ++c.freq[s];
        if (++c.counter == c.period) {
            c.Build();
            for (auto& f : c.freq) f = static_cast<std::uint16_t>((f >> 1) + 1);
            c.counter = 0;
        }
    }

    void Value(Code& c, const std::uint32_t* base, const std::uint8_t* extra, unsigned slots, std::uint32_t v) {
        unsigned s = 0;
        while (s + 1 < slots && base[s + 1] <= v) ++s;
        s = std::min<unsigned>(s, static_cast<unsigned>(c.freq.size()) - 1);
        Symbol(c, s);
        Bits(v - base[s], extra[s]);
    }

    lzms::detail::DecisionClass<16> main_;
    lzms::detail::DecisionClass<32> match_;
    lzms::detail::DecisionClass<64> lz_, lzRep0_, lzRep1_, delta_, deltaRep0_, deltaRep1_;
    Code literal_, lzOffset_, length_, deltaOffset_, power_;

    std::uint64_t low_ = 0;
    std::uint32_t range_ = 0xFFFFFFFFu;
    std::uint16_t cache_ = 0;
    std::uint64_t cacheSize_ = 1;
    bool first_ = true;
    bool normalizedLast_ = false;
    std::size_t normalizations_ = 0;
    std::vector<std::uint16_t> forward_;

    std::uint32_t bitBuf_ = 0;
    unsigned bitCount_ = 0;
    std::vector<std::uint16_t> backward_;
};

inline Bytes EncodeItems(const std::vector<Item>& items, std::size_t n) {
    ItemEncoder e(n);
    for (const Item& item : items) e.Add(item);
    return e.Finish();
}

// What the items produce, written from the format's rules with its own
// queues (pending form), independently of the decoder. False when an item
// reaches outside the block.
inline bool ApplyItems(const std::vector<Item>& items, Bytes& out) {
    std::uint64_t lzq[4] = {1, 2, 3, 4}, dq[4] = {1, 2, 3, 4};  // delta: (power << 32) | raw
    bool lzPending = false, dPending = false;
    std::uint64_t lzPend = 0, dPend = 0;
    std::size_t pos = 0;
    const auto take = [](std::uint64_t* q, unsigned j) {
        const std::uint64_t v = q[j];
        for (unsigned k = j; k < 3; ++k) q[k] = q[k + 1];
        return v;
    };
    const auto insert = [](std::uint64_t* q, bool& pending, std::uint64_t v) {
        if (!pending) return;
        q[3] = q[2];
        q[2] = q[1];
        q[1] = q[0];
        q[0] = v;
        pending = false;
    };
    for (const Item& item : items) {
        bool newLz = false, newDelta = false;
        std::uint64_t src = 0;
        if (item.kind == Item::Literal) {
            if (pos >= out.size()) return false;
            out[pos++] = static_cast<std::uint8_t>(item.value);
        } else if (item.kind == Item::Lz || item.kind == Item::LzRepeat) {
            src = item.kind == Item::Lz ? item.value : take(lzq, item.slot);
            if (src > pos || item.length > out.size() - pos) return false;
            for (std::uint32_t k = 0; k < item.length; ++k, ++pos) out[pos] = out[pos - src];
            newLz = true;
        } else {
            src = item.kind == Item::Delta ? (std::uint64_t{item.power} << 32) | item.value : take(dq, item.slot);
            const std::uint64_t span = std::uint64_t{1} << (src >> 32);
            const std::uint64_t dist = (src & 0xFFFFFFFFu) * span;
            if (dist + span > pos || item.length > out.size() - pos) return false;
            for (std::uint32_t k = 0; k < item.length; ++k, ++pos)
                out[pos] = static_cast<std::uint8_t>(out[pos - span] + out[pos - dist] - out[pos - dist - span]);
            newDelta = true;
        }
        insert(lzq, lzPending, lzPend);
        insert(dq, dPending, dPend);
        if (newLz) lzPending = true, lzPend = src;
        if (newDelta) dPending = true, dPend = src;
    }
    return pos == out.size();
}

}  // namespace qvtest
