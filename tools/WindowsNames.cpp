// Windows refuses device names (in any case, with or without an extension),
// names ending in a full stop or a space, the characters < > : " / \ | ? * and
// control characters, and components longer than 255 UTF-16 units.
#include "tools/WindowsNames.h"

#include <cwctype>

#include "payload/Payload.h"

namespace qvpack {

std::string WindowsNameProblem(const std::u16string& component) {
    if (component.empty()) return "empty name";
    if (component.size() > 255) return "longer than 255 UTF-16 units";
    for (char16_t c : component) {
        if (c < 0x20) return "contains a control character";
        switch (c) {
            case u'<':
            case u'>':
            case u':':
            case u'"':
            case u'/':
            case u'\\':
            case u'|':
            case u'?':
            case u'*':
                return std::string("contains the character ") + static_cast<char>(c) + " which Windows refuses";
            default:
                break;
        }
    }
    if (component.back() == u'.') return "ends with a full stop, which Windows drops";
    if (component.back() == u' ') return "ends with a space, which Windows drops";
    if (qv::IsDeviceName(component)) return "is a reserved device name on Windows";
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
