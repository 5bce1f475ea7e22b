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
#include "common/OrdinalCase.h"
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

std::u16string FoldNameCase(const std::u16string& name) { return OrdinalUpperText(name); }

bool CarriesFile(const Payload& payload, const std::u16string& path) {
    const std::u16string wanted = FoldNameCase(path);
    for (const PayloadEntry& entry : payload.entries) {
        if (FoldNameCase(entry.path) == wanted) return true;
    }
    return false;
}

}  // namespace qv
