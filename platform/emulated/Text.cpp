// Text: ordinal upper-casing (the one table, common/OrdinalCase.h), UTF-8 and UTF-16 conversions, the strict
// MultiByteToWideChar, CompareStringOrdinal.
#include "common/OrdinalCase.h"
#include "common/Utf8.h"
#include "platform/emulated/EmulatedState.h"

namespace emulated::detail {

// Maps one UTF-16 unit to exactly one unit. Upper therefore keeps a string's length, and
// EqualNoCase can reject strings of different sizes before comparing any unit.
char16_t UpperUnit(char16_t c) { return qv::OrdinalUpper(c); }

std::u16string Upper(std::u16string text) {
    for (char16_t& c : text) c = UpperUnit(c);
    return text;
}

bool EqualNoCase(const std::u16string& a, const std::u16string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (UpperUnit(a[i]) != UpperUnit(b[i])) return false;
    }
    return true;
}

// Null becomes an empty string; after this the two can no longer be told apart.
std::u16string FromPtr(const char16_t* text) { return text ? std::u16string(text) : std::u16string(); }

std::string ToFs(const std::u16string& text) { return qv::Utf16ToUtf8(text); }

std::u16string FromFs(const std::string& name) { return qv::Utf8ToUtf16Lenient(name); }

}  // namespace emulated::detail

namespace emulated {

std::u16string U16(const std::string& utf8) { return detail::FromFs(utf8); }
std::string U8(const std::u16string& utf16) { return detail::ToFs(utf16); }

}  // namespace emulated

namespace plat {

using namespace emulated::detail;

// Decodes the whole input into a local string before touching the caller's buffer, so a call that
// fails writes nothing to it. Zero is returned only for failure, with the reason in the last
// error.
int MultiByteToWideChar(UINT codePage, DWORD flags, const char* multiByte, int multiByteLength, LPWSTR wide,
                        int wideLength) {
    if (InjectedFailure("MultiByteToWideChar")) return 0;
    if (codePage != CP_UTF8) return Fail(ERROR_INVALID_PARAMETER, 0);
    if ((flags & ~MB_ERR_INVALID_CHARS) != 0) return Fail(ERROR_INVALID_FLAGS, 0);
    // A length of zero is an error, not an empty result. A null output is accepted only with
    // wideLength 0, the size query, and input and output may not be the same buffer.
    if (multiByte == nullptr || multiByteLength == 0 || multiByteLength < -1 || wideLength < 0 ||
        (wide == nullptr && wideLength != 0) ||
        (wide != nullptr && wideLength != 0 && static_cast<const void*>(wide) == static_cast<const void*>(multiByte))) {
        return Fail(ERROR_INVALID_PARAMETER, 0);
    }
    // With -1 the terminating null is counted and converted too: "ab" returns 3. With a length of
    // 2 it returns 2 and the output gets no terminator.
    std::size_t size = multiByteLength == -1 ? std::char_traits<char>::length(multiByte) + 1
                                             : static_cast<std::size_t>(multiByteLength);
    const auto* in = reinterpret_cast<const unsigned char*>(multiByte);
    std::u16string out;
    for (std::size_t i = 0; i < size;) {
        std::uint32_t c;
        int n = qv::DecodeUtf8Sequence(in, size, i, &c, false);
        // n is the number of bytes the sequence takes, or 0 when it is invalid. The strict flag
        // then fails the whole call; without it each invalid stretch becomes a single U+FFFD. Both
        // branches must move i forward or the loop would not end.
        if (n == 0) {
            if (flags & MB_ERR_INVALID_CHARS) return Fail(ERROR_NO_UNICODE_TRANSLATION, 0);
            out += char16_t(0xFFFD);
            i += qv::InvalidUtf8Stretch(in, size, i);
        } else {
            // A character above U+FFFF adds two units: U+1F600 takes four bytes in and gives a
            // surrogate pair out.
            qv::AppendUtf16(out, c);
            i += n;
        }
    }
    // The size query comes after decoding, so it also reports invalid input under the strict flag,
    // and its count is exactly what the second call needs.
    if (wideLength == 0) return static_cast<int>(out.size());
    if (out.size() > static_cast<std::size_t>(wideLength)) return Fail(ERROR_INSUFFICIENT_BUFFER, 0);
    std::copy(out.begin(), out.end(), wide);
    return static_cast<int>(out.size());
}

// The reverse conversion, with the same scheme: convert everything, then answer the size query or
// copy. The order of the checks decides which error a call with several bad arguments gets.
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int wideLength, char* multiByte, int multiByteLength,
                        const char* defaultChar, BOOL* usedDefaultChar) {
    if (InjectedFailure("WideCharToMultiByte")) return 0;
    if (codePage != CP_UTF8) return Fail(ERROR_INVALID_PARAMETER, 0);
    // For UTF-8 Windows takes no flag but WC_ERR_INVALID_CHARS, and no default character at all.
    if (flags != 0) return Fail(ERROR_INVALID_FLAGS, 0);
    if (defaultChar != nullptr || usedDefaultChar != nullptr) return Fail(ERROR_INVALID_PARAMETER, 0);
    if (wide == nullptr || wideLength == 0 || wideLength < -1 || multiByteLength < 0 ||
        (multiByte == nullptr && multiByteLength != 0)) {
        return Fail(ERROR_INVALID_PARAMETER, 0);
    }
    const std::size_t size =
        wideLength == -1 ? std::char_traits<char16_t>::length(wide) + 1 : static_cast<std::size_t>(wideLength);
    // A lone surrogate becomes U+FFFD, as Windows does without WC_ERR_INVALID_CHARS.
    std::u16string units(wide, size);
    // A high surrogate followed by a low one is skipped as a pair; any other surrogate is replaced
    // in place. D83D DE00 stays, while D83D 0041 becomes FFFD 0041. The converter below thus sees
    // only well-formed UTF-16.
    for (std::size_t i = 0; i < units.size(); ++i) {
        const bool high = units[i] >= 0xD800 && units[i] <= 0xDBFF;
        const bool low = units[i] >= 0xDC00 && units[i] <= 0xDFFF;
        if (high && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            ++i;
        } else if (high || low) {
            units[i] = 0xFFFD;
        }
    }
    const std::string out = qv::Utf16ToUtf8(units);
    // The count is in bytes, not characters: a replaced surrogate takes three.
    if (multiByteLength == 0) return static_cast<int>(out.size());
    if (out.size() > static_cast<std::size_t>(multiByteLength)) return Fail(ERROR_INSUFFICIENT_BUFFER, 0);
    std::copy(out.begin(), out.end(), multiByte);
    return static_cast<int>(out.size());
}

// Returns CSTR_LESS_THAN, CSTR_EQUAL or CSTR_GREATER_THAN, which are 1, 2 and 3, so 0 is left for
// failure. ignoreCase must be exactly TRUE or FALSE; another nonzero value is refused.
int CompareStringOrdinal(LPCWSTR string1, int count1, LPCWSTR string2, int count2, BOOL ignoreCase) {
    if (InjectedFailure("CompareStringOrdinal")) return 0;
    if (string1 == nullptr || string2 == nullptr || count1 < -1 || count2 < -1 ||
        (ignoreCase != TRUE && ignoreCase != FALSE)) {
        return Fail(ERROR_INVALID_PARAMETER, 0);
    }
    // Here -1 leaves the terminator out, unlike in the conversions above, and a count of 0 is
    // valid and means an empty string.
    std::size_t n1 = count1 == -1 ? std::char_traits<char16_t>::length(string1) : std::size_t(count1);
    std::size_t n2 = count2 == -1 ? std::char_traits<char16_t>::length(string2) : std::size_t(count2);
    for (std::size_t i = 0; i < n1 && i < n2; ++i) {
        // Upper-casing affects the order as well as equality: "a" sorts after "_" by plain value
        // (61 and 5F hex), but before it when case is ignored, as "A" is 41.
        char16_t a = ignoreCase ? UpperUnit(string1[i]) : string1[i];
        char16_t b = ignoreCase ? UpperUnit(string2[i]) : string2[i];
        if (a != b) return a < b ? CSTR_LESS_THAN : CSTR_GREATER_THAN;
    }
    // All shared units are equal here, so the shorter string comes first: "ab" is less than "abc".
    if (n1 == n2) return CSTR_EQUAL;
    return n1 < n2 ? CSTR_LESS_THAN : CSTR_GREATER_THAN;
}

}  // namespace plat
