/*
 * Composes and takes apart paths as plain text, and makes and recognises the suffix of the
 * program's own names. Joining and splitting work at the backslash alone, while the checks on full
 * paths accept either separator. UniqueSuffix and IsUniqueSuffix must keep to one form.
 */
#include "fs/Paths.h"

#include <string>

#include "common/DecimalText.h"
#include "platform/Platform.h"

namespace qv {

std::u16string JoinPath(const std::u16string& base, const std::u16string& name) {
    if (base.empty() || base.back() == u'\\') return base + name;
    return base + u'\\' + name;
}

std::u16string ParentPath(const std::u16string& path) {
    // The backslash itself goes too, so "C:\qv" gives "C:", which IsFullPath does not accept.
    const auto last = path.rfind(u'\\');
    if (last == std::u16string::npos) return {};
    return path.substr(0, last);
}

namespace {
// Windows takes either separator in a path.
bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }
}  // namespace

bool IsFullPath(const std::u16string& path) {
    if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) return true;
    if (path.size() < 3) return false;
    const char16_t drive = path[0];
    const bool letter = (drive >= u'A' && drive <= u'Z') || (drive >= u'a' && drive <= u'z');
    return letter && path[1] == u':' && IsSeparator(path[2]);
}

bool HasAlteredComponent(const std::u16string& fullPath) {
    // The root: "C:\" or "\\server\share\".
    std::size_t start = 3;
    if (fullPath.size() >= 2 && IsSeparator(fullPath[0]) && IsSeparator(fullPath[1])) {
        int separators = 0;
        // In "\\a\b\c" the separators at 3 and 5 are counted and start stops at 6, the "c".
        for (start = 2; start < fullPath.size() && separators < 2; ++start) separators += IsSeparator(fullPath[start]);
    }
    while (start < fullPath.size()) {
        std::size_t end = start;
        while (end < fullPath.size() && !IsSeparator(fullPath[end])) ++end;
        const bool last = end >= fullPath.size() - 1;
        if (end == start) {
            if (!last) return true;
        } else if (fullPath[end - 1] == u'.' || fullPath[end - 1] == u' ') {
            // "." and ".." end in a full stop, so this test catches them as well.
            return true;
        }
        start = end + 1;
    }
    return false;
}

std::u16string UniqueSuffix() {
    const plat::ULONGLONG ticks = plat::GetTickCount64();
    const plat::DWORD pid = plat::GetCurrentProcessId();
    return DecimalText(pid) + u"-" + DecimalText(ticks);
}

namespace {
// A decimal number as DecimalText writes it, no greater than `largest` (the
// largest value of its type, in the same form).
bool IsPlainDecimal(const std::u16string& text, const std::u16string& largest) {
    // With leading zeros refused below, a longer text is a greater number, so nothing is converted
    // and nothing can overflow.
    if (text.empty() || text.size() > largest.size()) return false;
    for (char16_t c : text) {
        if (c < u'0' || c > u'9') return false;
    }
    if (text.size() > 1 && text[0] == u'0') return false;
    // Equal lengths compare as numbers when compared as texts.
    return text.size() < largest.size() || text <= largest;
}
}  // namespace

bool IsUniqueSuffix(const std::u16string& text) {
    // Splits at the first hyphen: "12-3400" passes, but "12-3400-uninstaller" leaves
    // "3400-uninstaller" as the second number and fails, so such a tail must be cut off
    // beforehand.
    const std::size_t hyphen = text.find(u'-');
    if (hyphen == std::u16string::npos) return false;
    return IsPlainDecimal(text.substr(0, hyphen), u"4294967295") &&
           IsPlainDecimal(text.substr(hyphen + 1), u"18446744073709551615");
}

bool SamePath(const std::u16string& a, const std::u16string& b) {
    // A failed comparison returns 0, which is not CSTR_EQUAL, so it counts as different paths.
    return plat::CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, plat::TRUE) == plat::CSTR_EQUAL;
}

}  // namespace qv
