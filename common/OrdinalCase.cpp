#include "common/OrdinalCase.h"

namespace qv {

// Windows folds a letter only to the one upper-case letter whose lower-case
// form it is: the micro sign, the long s and the final sigma stay as they
// are (CompareStringOrdinal under Wine says so), though Unicode maps them to
// capital mu, S and capital sigma.
char16_t OrdinalUpper(char16_t c) {
    if (c < 0x80) return (c >= u'a' && c <= u'z') ? char16_t(c - 0x20) : c;
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return char16_t(c - 0x20);  // Latin-1
    if (c == 0xFF) return 0x178;
    // Latin Extended-A: pairs, the upper-case letter first, from U+0100 to
    // U+0137 and from U+014A to U+0177 on an even unit, from U+0139 to U+0148
    // and from U+0179 to U+017E on an odd one; a few letters have no pair.
    if (c >= 0x100 && c <= 0x17F) {
        if (c == 0x130 || c == 0x131 || c == 0x138 || c == 0x149 || c == 0x178 || c == 0x17F) return c;
        const bool oddIsLower = (c < 0x138) || (c >= 0x14A && c < 0x178);
        if (oddIsLower) return (c & 1) ? char16_t(c - 1) : c;
        return (c & 1) ? c : char16_t(c - 1);
    }
    if (c >= 0x3B1 && c <= 0x3CB && c != 0x3C2) return char16_t(c - 0x20);  // Greek
    if (c == 0x3AC) return 0x386;                                           // Greek with tonos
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

std::u16string OrdinalUpperText(std::u16string text) {
    for (char16_t& c : text) c = OrdinalUpper(c);
    return text;
}

}  // namespace qv
