// UTF-8 and UTF-16 conversions as pure functions of their input: no platform
// call, no state. The emulation builds its MultiByteToWideChar and its
// file-name mapping on them; the packager uses them where the product itself
// asks the platform, so that it needs no platform at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qv {

// Decodes the one UTF-8 sequence at in[i] (i < size). Returns the number of
// bytes it takes and stores the code point in *code, or returns 0 when the
// sequence is invalid: a stray continuation byte, a truncated or overlong
// form, a value above U+10FFFF, or (unless allowSurrogates, as WTF-8 file
// names need) an encoded surrogate.
int DecodeUtf8Sequence(const unsigned char* in, std::size_t size, std::size_t i, std::uint32_t* code,
                       bool allowSurrogates);

// The length of the invalid stretch at in[i] that one U+FFFD replaces: the
// longest prefix of a well-formed sequence, at least one byte.
std::size_t InvalidUtf8Stretch(const unsigned char* in, std::size_t size, std::size_t i);

// Appends code point c (at most U+10FFFF) as one or two UTF-16 units.
void AppendUtf16(std::u16string& out, std::uint32_t c);

// Strict UTF-8 to UTF-16, with the rules of MultiByteToWideChar(CP_UTF8,
// MB_ERR_INVALID_CHARS): false, and `out` empty, when any sequence is invalid
// or encodes a surrogate.
bool Utf8ToUtf16Strict(const char* bytes, std::size_t size, std::u16string& out);

// Lenient UTF-8 to UTF-16 for names that come from a Linux file system:
// encoded surrogates are kept (WTF-8), each invalid stretch becomes U+FFFD.
std::u16string Utf8ToUtf16Lenient(const std::string& bytes);

// UTF-16 to UTF-8; a surrogate pair becomes one four-byte sequence and a lone
// surrogate is encoded as it is (WTF-8), so no unit is lost.
std::string Utf16ToUtf8(const std::u16string& text);

}  // namespace qv
