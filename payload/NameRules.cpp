// The one rule for the names a payload may carry, shared by the loader, the
// packer and its inspection: what Windows would refuse, drop or open as a
// device, and when two names are one file to Windows.
//
// Windows refuses the characters < > : " / \ | ? * and the control
// characters in a name, drops a trailing full stop or space (so "a." would be
// installed as "a"), opens device names instead of files, and takes no
// component longer than 255 UTF-16 units. An empty component or "." names the
// directory above it.
#include "common/DeviceNames.h"
#include "payload/Payload.h"

namespace qv {

ComponentProblem ProblemOfComponent(const std::u16string& component) {
    if (component.empty()) return ComponentProblem::Empty;
    if (component.size() > kMaxComponentLength) return ComponentProblem::TooLong;
    for (char16_t c : component) {
        if (c < 0x20) return ComponentProblem::ControlCharacter;
        if (IsReservedCharacter(c)) return ComponentProblem::ReservedCharacter;
    }
    if (component.back() == u'.') return ComponentProblem::TrailingDot;
    if (component.back() == u' ') return ComponentProblem::TrailingSpace;
    if (IsDeviceName(component)) return ComponentProblem::DeviceName;
    return ComponentProblem::None;
}

bool IsReservedCharacter(char16_t c) {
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
            return true;
        default:
            return false;
    }
}

namespace {

// The lower-case letters of the alphabets a bundle's file names are likely
// to use, with their upper-case forms: Latin (ASCII, Latin-1, Latin
// Extended-A), Greek and Cyrillic. The same table on every build, so that
// the packer and the installer call the same two names one.
char16_t UpperCase(char16_t c) {
    if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - 0x20);
    if (c < 0x80) return c;
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<char16_t>(c - 0x20);
    if (c == 0xFF) return 0x178;
    // Latin Extended-A pairs: upper case even, lower case odd, but for the
    // stretch from U+0139 to U+0148 and from U+0179 to U+017E, where it is the
    // other way round, and a few letters without a pair.
    if (c >= 0x100 && c <= 0x17F) {
        if (c == 0x130 || c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F) return c;
        const bool oddIsUpper = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
        const bool odd = (c & 1) != 0;
        if (odd != oddIsUpper) return static_cast<char16_t>(c - 1);  // the lower-case one of its pair
        return c;
    }
    if (c == 0x3C2) return 0x3A3;  // final sigma
    if (c >= 0x3B1 && c <= 0x3C9) return static_cast<char16_t>(c - 0x20);
    if (c >= 0x430 && c <= 0x44F) return static_cast<char16_t>(c - 0x20);
    if (c >= 0x450 && c <= 0x45F) return static_cast<char16_t>(c - 0x50);
    return c;
}

}  // namespace

std::u16string FoldNameCase(const std::u16string& name) {
    std::u16string folded = name;
    for (char16_t& c : folded) c = UpperCase(c);
    return folded;
}

bool CarriesFile(const Payload& payload, const std::u16string& path) {
    const std::u16string wanted = FoldNameCase(path);
    for (const PayloadEntry& entry : payload.entries) {
        if (FoldNameCase(entry.path) == wanted) return true;
    }
    return false;
}

}  // namespace qv
