// Asks the real CompareStringOrdinal, ignoring case, about every code unit
// that the one upper-case table (common/OrdinalCase.cpp, compiled in) changes:
// the unit and its upper-case form must compare equal, and the unit must not
// compare equal to a letter of another fold ("A", or "B" for the a's), so
// that an answer of "equal" to everything cannot pass. Prints one line per disagreement,
// "U+xxxx U+yyyy result", then "checked N", and ends with 1 if any disagreed.
#include <windows.h>

#include <cstdio>

#include "common/OrdinalCase.h"

namespace {

int Compare(wchar_t a, wchar_t b) { return CompareStringOrdinal(&a, 1, &b, 1, TRUE); }

}  // namespace

int main() {
    int checked = 0;
    int disagreed = 0;
    for (unsigned unit = 0; unit <= 0xFFFF; ++unit) {
        const char16_t c = static_cast<char16_t>(unit);
        const char16_t upper = qv::OrdinalUpper(c);
        if (upper == c) continue;
        ++checked;
        const int equal = Compare(static_cast<wchar_t>(c), static_cast<wchar_t>(upper));
        const int other = Compare(static_cast<wchar_t>(c), upper == u'A' ? L'B' : L'A');
        if (equal != CSTR_EQUAL || other == CSTR_EQUAL) {
            std::printf("U+%04X U+%04X %d %d\n", unit, static_cast<unsigned>(upper), equal, other);
            ++disagreed;
        }
    }
    std::printf("checked %d\n", checked);
    return disagreed == 0 ? 0 : 1;
}
