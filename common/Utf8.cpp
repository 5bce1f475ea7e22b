/*
 * Converts between UTF-8 and UTF-16. Both readers walk the bytes with DecodeUtf8Sequence, which
 * returns the sequence length or 0, and hand each code point to AppendUtf16. The strict reader
 * gives up at the first 0; the lenient one writes U+FFFD and lets InvalidUtf8Stretch say how far
 * to skip. Lone surrogates survive a trip through Utf16ToUtf8 and the lenient reader, while the
 * strict one refuses them.
 */
#include "common/Utf8.h"

namespace qv {

// The caller must ensure i < size. *code is set only when the result is nonzero.
int DecodeUtf8Sequence(const unsigned char* in, std::size_t size, std::size_t i, std::uint32_t* code,
                       bool allowSurrogates) {
    const unsigned char b = in[i];
    if (b < 0x80) {
        *code = b;
        return 1;
    }
    int length;
    std::uint32_t c, minimum;
    if (b >= 0xC2 && b <= 0xDF) {
        length = 2, c = b & 0x1F, minimum = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
        length = 3, c = b & 0x0F, minimum = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
        length = 4, c = b & 0x07, minimum = 0x10000;
    } else {
        // Continuation bytes, C0, C1 and F5 to FF cannot start a sequence.
        return 0;
    }
    if (i + length > size) return 0;
    for (int k = 1; k < length; ++k) {
        const unsigned char next = in[i + k];
        if ((next & 0xC0) != 0x80) return 0;
        c = (c << 6) | (next & 0x3F);
    }
    // Refuses overlong forms, such as E0 80 80 for 0, and values past the Unicode range, such as
    // F4 90 80 80 for 0x110000.
    if (c < minimum || c > 0x10FFFF) return 0;
    if (!allowSurrogates && c >= 0xD800 && c <= 0xDFFF) return 0;
    *code = c;
    return length;
}

// Returns at least 1, so the lenient loop moves on. E2 82 41 gives 2: the cut-off sequence becomes
// one U+FFFD and the 41 is read again as a letter.
std::size_t InvalidUtf8Stretch(const unsigned char* in, std::size_t size, std::size_t i) {
    const unsigned char b = in[i];
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (b >= 0xC2 && b <= 0xDF)
        length = 2;
    else if (b >= 0xE0 && b <= 0xEF)
        length = 3, low = (b == 0xE0 ? 0xA0 : 0x80), high = (b == 0xED ? 0x9F : 0xBF);
    else if (b >= 0xF0 && b <= 0xF4)
        length = 4, low = (b == 0xF0 ? 0x90 : 0x80), high = (b == 0xF4 ? 0x8F : 0xBF);
    else
        return 1;
    std::size_t taken = 1;
    while (taken < length && i + taken < size) {
        const unsigned char next = in[i + taken];
        if (taken == 1 ? (next < low || next > high) : ((next & 0xC0) != 0x80)) break;
        ++taken;
    }
    return taken;
}

void AppendUtf16(std::u16string& out, std::uint32_t c) {
    if (c >= 0x10000) {
        // U+1F600 leaves 0xF600 here, which splits into D83D and DE00.
        c -= 0x10000;
        out += char16_t(0xD800 + (c >> 10));
        out += char16_t(0xDC00 + (c & 0x3FF));
    } else {
        out += char16_t(c);
    }
}

bool Utf8ToUtf16Strict(const char* bytes, std::size_t size, std::u16string& out) {
    out.clear();
    const auto* in = reinterpret_cast<const unsigned char*>(bytes);
    for (std::size_t i = 0; i < size;) {
        std::uint32_t c;
        const int n = DecodeUtf8Sequence(in, size, i, &c, false);
        if (n == 0) {
            out.clear();
            return false;
        }
        AppendUtf16(out, c);
        i += static_cast<std::size_t>(n);
    }
    return true;
}

std::u16string Utf8ToUtf16Lenient(const std::string& bytes) {
    std::u16string out;
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    for (std::size_t i = 0; i < bytes.size();) {
        std::uint32_t c;
        const int n = DecodeUtf8Sequence(in, bytes.size(), i, &c, true);
        if (n == 0) {
            out += char16_t(0xFFFD);
            i += InvalidUtf8Stretch(in, bytes.size(), i);
        } else {
            AppendUtf16(out, c);
            i += static_cast<std::size_t>(n);
        }
    }
    return out;
}

std::string Utf16ToUtf8(const std::u16string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::uint32_t c = text[i];
        // A surrogate without its partner is not joined and takes the three-byte branch below:
        // D800 becomes ED A0 80.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

}  // namespace qv
