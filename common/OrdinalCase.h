// The one upper-case table: how Windows' ordinal comparison that ignores case
// (CompareStringOrdinal with bIgnoreCase TRUE, and the file system's names)
// upper-cases one UTF-16 code unit, for the alphabets a bundle's names are
// likely to use. The payload's name rule, the packer and the emulation all
// fold with it, so that a case clash the packer refuses is one the installer
// and the Linux tests see too.
//
// Every mapping in the table is one Windows makes (tests/wine/test_case_table.py
// asks CompareStringOrdinal under Wine for each changed unit). Windows folds a
// few scripts more (Georgian, Glagolitic, Coptic, Deseret, ...); the table
// leaves them as they stand, as it does every surrogate.
#pragma once

#include <string>

namespace qv {

// The upper-case form of `c`, or `c` when the table does not change it.
char16_t OrdinalUpper(char16_t c);

// The text with every code unit upper-cased by OrdinalUpper: two texts equal
// after it are equal to the ordinal comparison that ignores case.
std::u16string OrdinalUpperText(std::u16string text);

}  // namespace qv
