// Text: ordinal upper-casing, UTF-8 and UTF-16 conversions, the strict
// MultiByteToWideChar, CompareStringOrdinal.
#include "platform/host/HostState.h"

namespace host::detail {

// Case-folds single UTF-16 units and converts between UTF-8 and UTF-16, once leniently for file
// names and once under the Windows API's rules. DecodeUtf8 takes one sequence at a time; when it
// refuses one, InvalidStretch says how many bytes a single U+FFFD stands for, and AppendUtf16
// writes the decoded result. FromFs and MultiByteToWideChar share that loop and differ in whether
// encoded surrogates pass. Upper, EqualNoCase and CompareStringOrdinal share UpperUnit, which maps
// one unit to one unit, so folding never changes a length.
char16_t UpperUnit(char16_t c) {
    if (c < 0x80) return (c >= u'a' && c <= u'z') ? char16_t(c - 0x20) : c;
    // 0xF7 is the division sign inside the lower-case letter range; subtracting 0x20 would turn it
    // into the multiplication sign 0xD7.
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return char16_t(c - 0x20);  // Latin-1
    if (c == 0xFF) return 0x178;
    if (c == 0xB5) return 0x39C;     // micro sign
    if (c >= 0x100 && c <= 0x17F) {  // Latin Extended-A: pairs
        // These have no partner beside them in this block. Without the early return the parity
        // rule below would turn 0x131 into 0x130, 0x138 into 0x137 and 0x178 into 0x177.
        if (c == 0x130 || c == 0x131 || c == 0x138 || c == 0x149 || c == 0x178) return c;
        if (c == 0x17F) return u'S';
        // The upper/lower alternation changes phase at 0x139 and again at 0x14A and 0x179. So
        // 0x101 (odd) becomes 0x100, while 0x13A (even) becomes 0x139.
        bool oddIsLower = (c < 0x138) || (c >= 0x14A && c < 0x178);
        if (oddIsLower) return (c & 1) ? char16_t(c - 1) : c;
        return (c & 1) ? c : char16_t(c - 1);  // 0x139..0x148 and 0x179..0x17E: even is lower
    }
    if (c >= 0x3B1 && c <= 0x3CB && c != 0x3C2) return char16_t(c - 0x20);  // Greek
    // Final sigma shares its capital with 0x3C3. The plain offset of 0x20 would give 0x3A2, which
    // is not a letter, hence its exclusion from the range above.
    if (c == 0x3C2) return 0x3A3;
    if (c == 0x3AC) return 0x386;
    // The accented vowels sit at other distances from their capitals than the plain letters do:
    // 0x3AD becomes 0x388 and 0x3AF becomes 0x38A.
    if (c >= 0x3AD && c <= 0x3AF) return char16_t(c - 0x25);
    if (c == 0x3CC) return 0x38C;
    if (c == 0x3CD || c == 0x3CE) return char16_t(c - 0x3F);
    if (c >= 0x430 && c <= 0x44F) return char16_t(c - 0x20);  // Cyrillic
    if (c >= 0x450 && c <= 0x45F) return char16_t(c - 0x50);
    if (c >= 0x460 && c <= 0x481 && (c & 1)) return char16_t(c - 1);
    if (c >= 0x48A && c <= 0x4BF && (c & 1)) return char16_t(c - 1);
    if (c >= 0x561 && c <= 0x586) return char16_t(c - 0x30);            // Armenian
    if (c >= 0x1E00 && c <= 0x1E95 && (c & 1)) return char16_t(c - 1);  // Latin Extended Additional
    if (c >= 0x1EA0 && c <= 0x1EFF && (c & 1)) return char16_t(c - 1);
    if (c >= 0x2170 && c <= 0x217F) return char16_t(c - 0x10);  // Roman numerals
    if (c >= 0x24D0 && c <= 0x24E9) return char16_t(c - 0x1A);  // circled letters
    if (c >= 0xFF41 && c <= 0xFF5A) return char16_t(c - 0x20);  // full-width Latin
    return c;
}

std::u16string Upper(std::u16string text) {
    for (char16_t& c : text) c = UpperUnit(c);
    return text;
}

// Comparing sizes first is valid because folding is unit for unit. Surrogates come out of
// UpperUnit unchanged, so characters above U+FFFF match only when identical.
bool EqualNoCase(const std::u16string& a, const std::u16string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (UpperUnit(a[i]) != UpperUnit(b[i])) return false;
    }
    return true;
}

// Null becomes the empty string; any other pointer must lead to zero-terminated text.
std::u16string FromPtr(const char16_t* text) { return text ? std::u16string(text) : std::u16string(); }

std::string ToFs(const std::u16string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::uint32_t c = text[i];
        // A high surrogate is joined only with a low one directly after it. D83D DE00 gives
        // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and the extra increment skips the second half.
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
            // An unpaired surrogate also lands here and is encoded like any other unit: D800
            // becomes ED A0 80. FromFs accepts that form, so such a file name survives the round
            // trip.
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

namespace {

// Decodes one UTF-8 sequence at `in[i]`. Returns the number of bytes taken
// and the code point, or 0 when the sequence is invalid. `allowSurrogates`
// accepts encoded surrogates (WTF-8, for file names).
int DecodeUtf8(const unsigned char* in, std::size_t size, std::size_t i, std::uint32_t* code, bool allowSurrogates) {
    unsigned char b = in[i];
    if (b < 0x80) {
        *code = b;
        return 1;
    }
    int length;
    std::uint32_t c, minimum;
    // C0 and C1 are left out because they could only start overlong forms of ASCII, and bytes
    // above F4 because they would exceed U+10FFFF.
    if (b >= 0xC2 && b <= 0xDF) {
        length = 2, c = b & 0x1F, minimum = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
        length = 3, c = b & 0x0F, minimum = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
        length = 4, c = b & 0x07, minimum = 0x10000;
    } else {
        return 0;
    }
    // Checked before the loop reads ahead, so a sequence cut off by the end of the input is
    // invalid and is not read past `size`.
    if (i + length > size) return 0;
    for (int k = 1; k < length; ++k) {
        unsigned char next = in[i + k];
        if ((next & 0xC0) != 0x80) return 0;
        c = (c << 6) | (next & 0x3F);
    }
    // `minimum` rejects overlong forms: E0 80 80 decodes to 0, below 0x800. The upper bound
    // catches F4 90 80 80, which decodes to 0x110000.
    if (c < minimum || c > 0x10FFFF) return 0;
    if (!allowSurrogates && c >= 0xD800 && c <= 0xDFFF) return 0;
    *code = c;
    return length;
}

// The length of the invalid stretch at `in[i]` that one U+FFFD replaces: the
// longest prefix of a well-formed sequence, at least one byte.
std::size_t InvalidStretch(const unsigned char* in, std::size_t size, std::size_t i) {
    unsigned char b = in[i];
    std::size_t length = 0;
    // Limits for the second byte, narrowed below for E0, ED, F0 and F4. They exclude overlong
    // forms, surrogates and values above U+10FFFF as soon as the second byte is seen.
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
    // For E2 82 41 the stretch is 2 bytes, and 41 is then decoded as a letter of its own. For ED
    // A0 80 the second byte is above 9F, so the stretch is 1 and the strict conversion yields
    // three U+FFFD.
    while (taken < length && i + taken < size) {
        unsigned char next = in[i + taken];
        if (taken == 1 ? (next < low || next > high) : ((next & 0xC0) != 0x80)) break;
        ++taken;
    }
    return taken;
}

// Splits U+1F600 by taking 0xF600 and writing D800 + 0x3D and DC00 + 0x200. Smaller values, lone
// surrogates included, are appended as they are.
void AppendUtf16(std::u16string& out, std::uint32_t c) {
    if (c >= 0x10000) {
        c -= 0x10000;
        out += char16_t(0xD800 + (c >> 10));
        out += char16_t(0xDC00 + (c & 0x3FF));
    } else {
        out += char16_t(c);
    }
}

}  // namespace

std::u16string FromFs(const std::string& name) {
    std::u16string out;
    const auto* in = reinterpret_cast<const unsigned char*>(name.data());
    for (std::size_t i = 0; i < name.size();) {
        std::uint32_t c;
        int n = DecodeUtf8(in, name.size(), i, &c, true);
        if (n == 0) {
            out += char16_t(0xFFFD);
            // At least 1 is returned, so the loop advances on bad input too. The original bytes
            // are lost here: such a name does not convert back to itself.
            i += InvalidStretch(in, name.size(), i);
        } else {
            AppendUtf16(out, c);
            i += n;
        }
    }
    return out;
}

}  // namespace host::detail

namespace host {

std::u16string U16(const std::string& utf8) { return detail::FromFs(utf8); }
std::string U8(const std::u16string& utf16) { return detail::ToFs(utf16); }

}  // namespace host

namespace plat {

using namespace host::detail;

// Returns the number of UTF-16 units, or 0 with the last error set. The gate comes first, so a
// failure it reports wins over any argument error.
int MultiByteToWideChar(UINT codePage, DWORD flags, const char* multiByte, int multiByteLength, LPWSTR wide,
                        int wideLength) {
    Gate gate = Enter("MultiByteToWideChar");
    if (gate.fail) {
        host::detail::SetLastError(gate.error);
        return 0;
    }
    if (codePage != CP_UTF8) {
        host::detail::SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if ((flags & ~MB_ERR_INVALID_CHARS) != 0) {
        host::detail::SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    // A length of -1 means zero-terminated; 0 and other negative lengths are errors. A null output
    // is accepted only with a length of 0, and input and output may not start at the same address.
    if (multiByte == nullptr || multiByteLength == 0 || multiByteLength < -1 || wideLength < 0 ||
        (wide == nullptr && wideLength != 0) ||
        (wide != nullptr && wideLength != 0 && static_cast<const void*>(wide) == static_cast<const void*>(multiByte))) {
        host::detail::SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // With -1 the terminator is converted and counted too, so "ab" returns 3. With an explicit
    // length nothing is added, and the output has a terminator only if the input bytes include
    // one.
    std::size_t size = multiByteLength == -1 ? std::char_traits<char>::length(multiByte) + 1
                                             : static_cast<std::size_t>(multiByteLength);
    const auto* in = reinterpret_cast<const unsigned char*>(multiByte);
    std::u16string out;
    for (std::size_t i = 0; i < size;) {
        std::uint32_t c;
        int n = DecodeUtf8(in, size, i, &c, false);
        if (n == 0) {
            if (flags & MB_ERR_INVALID_CHARS) {
                host::detail::SetLastError(ERROR_NO_UNICODE_TRANSLATION);
                return 0;
            }
            out += char16_t(0xFFFD);
            i += InvalidStretch(in, size, i);
        } else {
            AppendUtf16(out, c);
            i += n;
        }
    }
    // A zero output length asks for the needed size. The text has been decoded by now, so invalid
    // input under MB_ERR_INVALID_CHARS fails in this mode as well.
    if (wideLength == 0) return static_cast<int>(out.size());
    // The result is built aside and checked before copying, so a buffer that is too small is left
    // untouched.
    if (out.size() > static_cast<std::size_t>(wideLength)) {
        host::detail::SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::copy(out.begin(), out.end(), wide);
    return static_cast<int>(out.size());
}

// Success is one of the nonzero CSTR_ values, equality included; 0 means failure, so the result
// cannot be used as a plain sign.
int CompareStringOrdinal(LPCWSTR string1, int count1, LPCWSTR string2, int count2, BOOL ignoreCase) {
    Gate gate = Enter("CompareStringOrdinal");
    if (gate.fail) {
        host::detail::SetLastError(gate.error);
        return 0;
    }
    if (string1 == nullptr || string2 == nullptr || count1 < -1 || count2 < -1 ||
        (ignoreCase != TRUE && ignoreCase != FALSE)) {
        host::detail::SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Unlike the conversion above, -1 here leaves the terminator out of the length.
    std::size_t n1 = count1 == -1 ? std::char_traits<char16_t>::length(string1) : std::size_t(count1);
    std::size_t n2 = count2 == -1 ? std::char_traits<char16_t>::length(string2) : std::size_t(count2);
    for (std::size_t i = 0; i < n1 && i < n2; ++i) {
        // Folding to upper case affects order as well as equality: 'a' sorts after 'B' as 0x61
        // against 0x42, but before it when case is ignored, as 0x41 against 0x42.
        char16_t a = ignoreCase ? UpperUnit(string1[i]) : string1[i];
        char16_t b = ignoreCase ? UpperUnit(string2[i]) : string2[i];
        if (a != b) return a < b ? CSTR_LESS_THAN : CSTR_GREATER_THAN;
    }
    // The common part is equal, so the shorter string sorts first: "ab" is less than "abc".
    if (n1 == n2) return CSTR_EQUAL;
    return n1 < n2 ? CSTR_LESS_THAN : CSTR_GREATER_THAN;
}

}  // namespace plat
