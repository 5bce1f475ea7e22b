// The one ASCII case fold: only the letters A-Z and a-z are folded, every
// other unit (accented letters, the Kelvin sign, full-width Latin) compares
// as it stands. Names that the program and its tools match this way are
// ASCII by definition: command-line switches, the product's own file and
// process names, resource and version-resource keys. A wider, locale-like
// fold would make those matches depend on tables that differ between
// Windows versions; this one cannot.
#pragma once

#include <string_view>

namespace qv {

template <typename Char>
constexpr Char AsciiUpper(Char c) {
    return (c >= Char('a') && c <= Char('z')) ? static_cast<Char>(c - Char('a') + Char('A')) : c;
}

template <typename Char>
constexpr Char AsciiLower(Char c) {
    return (c >= Char('A') && c <= Char('Z')) ? static_cast<Char>(c - Char('A') + Char('a')) : c;
}

// Whole texts equal when only ASCII letters are folded.
inline bool EqualsAsciiNoCase(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
    }
    return true;
}

// Whether `text` starts with `prefix`, folding only ASCII letters.
inline bool StartsWithAsciiNoCase(std::u16string_view text, std::u16string_view prefix) {
    return text.size() >= prefix.size() && EqualsAsciiNoCase(text.substr(0, prefix.size()), prefix);
}

}  // namespace qv
