// Composing paths. The backslash is the only separator known here; nothing is
// normalised and nothing is tested for existence.
#pragma once

#include <string>

// Its users compare names with EqualsAsciiNoCase and StartsWithAsciiNoCase, the one ASCII fold.
#include "common/AsciiCase.h"

namespace qv {

// base + "\" + name, without doubling a trailing backslash of base; an empty base gives name.
std::u16string JoinPath(const std::u16string& base, const std::u16string& name);
// The text before the last backslash; empty when there is none.
std::u16string ParentPath(const std::u16string& path);
// A path that names the same place whatever the current directory: a drive
// letter, a colon and a separator ("C:\...", "C:/..."), or a UNC path
// ("\\server\...", "//server/..."); Windows takes either separator.
// "C:qv" (relative to drive C's current directory), "\qv" (relative to the
// current drive) and "qv" are not.
bool IsFullPath(const std::u16string& path);
// Whether a component after the root of a full path is one that Windows
// would drop or change: empty (two separators in a row), ".", "..", or
// ending in a full stop or a space ("C:\x " is made as "C:\x"). A trailing
// separator is no component.
bool HasAlteredComponent(const std::u16string& fullPath);
// "<process id>-<tick count>", decimal: makes staging and temporary names unique.
std::u16string UniqueSuffix();
// Whether `text` is a text UniqueSuffix can make: a 32-bit and a 64-bit
// number in decimal, joined by a hyphen, each without a sign, a leading zero
// (0 itself is "0") or grouping. Only names with such a text are this
// program's own: anything else beside the bundle is the user's.
bool IsUniqueSuffix(const std::u16string& text);

// Whole-text comparison with the platform's ordinal case-insensitive comparison.
bool SamePath(const std::u16string& a, const std::u16string& b);

}  // namespace qv
