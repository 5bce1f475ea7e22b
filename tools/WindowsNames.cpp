// Windows refuses device names (in any case, with or without an extension),
// names ending in a full stop or a space, the characters < > : " / \ | ? * and
// control characters, and components longer than 255 UTF-16 units.
#include "tools/WindowsNames.h"

#include <cwctype>

namespace qvpack {

namespace {

char16_t AsciiUpper(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - u'a' + u'A') : c; }

bool IsReservedDeviceName(const std::u16string& component) {
    // The device is the part before the first full stop, without trailing spaces.
    std::u16string base = component.substr(0, component.find(u'.'));
    while (!base.empty() && base.back() == u' ') base.pop_back();
    for (char16_t& c : base) c = AsciiUpper(c);
    if (base == u"CON" || base == u"PRN" || base == u"AUX" || base == u"NUL") return true;
    if (base.size() == 4 && (base.compare(0, 3, u"COM") == 0 || base.compare(0, 3, u"LPT") == 0)) {
        const char16_t digit = base[3];
        // Windows reserves the superscript digits one to three as well.
        return (digit >= u'1' && digit <= u'9') || digit == u'\u00B9' || digit == u'\u00B2' || digit == u'\u00B3';
    }
    return false;
}

}  // namespace

std::string WindowsNameProblem(const std::u16string& component) {
    if (component.empty()) return "empty name";
    if (component.size() > 255) return "longer than 255 UTF-16 units";
    for (char16_t c : component) {
        if (c < 0x20) return "contains a control character";
        switch (c) {
            case u'<': case u'>': case u':': case u'"': case u'/': case u'\\': case u'|': case u'?': case u'*':
                return std::string("contains the character ") + static_cast<char>(c) + " which Windows refuses";
            default:
                break;
        }
    }
    if (component.back() == u'.') return "ends with a full stop, which Windows drops";
    if (component.back() == u' ') return "ends with a space, which Windows drops";
    if (IsReservedDeviceName(component)) return "is a reserved device name on Windows";
    return std::string();
}

std::u16string FoldCase(const std::u16string& name) {
    std::u16string folded = name;
    for (char16_t& c : folded) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;  // halves of a pair are compared as they stand
        const std::wint_t upper = std::towupper(static_cast<std::wint_t>(c));
        if (upper <= 0xFFFF) c = static_cast<char16_t>(upper);
    }
    return folded;
}

}  // namespace qvpack
