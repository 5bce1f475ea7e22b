// The installer's own name rule (payload/NameRules.cpp), told in words: what
// the packer refuses is exactly what the installer would refuse.
#include "tools/WindowsNames.h"

#include "payload/Payload.h"

namespace qvpack {

// Puts the verdict of qv::ProblemOfComponent into words and decides nothing itself, so a change to
// the rule belongs there. A verdict without a case here still comes out as a refusal, through the
// general text at the end.
std::string WindowsNameProblem(const std::u16string& component) {
    switch (qv::ProblemOfComponent(component)) {
        case qv::ComponentProblem::None:
            return std::string();
        case qv::ComponentProblem::Empty:
            return "empty name";
        case qv::ComponentProblem::TooLong:
            return "longer than 255 UTF-16 units";
        case qv::ComponentProblem::ControlCharacter:
            return "contains a control character";
        case qv::ComponentProblem::ReservedCharacter:
            for (char16_t c : component) {
                if (qv::IsReservedCharacter(c)) {
                    // Names the first reserved character only. The cast to char keeps a single
                    // byte, so the message shows the right character only while the reserved ones
                    // are ASCII.
                    return std::string("contains the character ") + static_cast<char>(c) + " which Windows refuses";
                }
            }
            // Leaves the switch for the general text, since an empty result would pass the name as
            // good.
            break;
        case qv::ComponentProblem::TrailingDot:
            return "ends with a full stop, which Windows drops";
        case qv::ComponentProblem::TrailingSpace:
            return "ends with a space, which Windows drops";
        case qv::ComponentProblem::DeviceName:
            return "is a reserved device name on Windows";
    }
    return "is a name Windows refuses";
}

std::u16string FoldCase(const std::u16string& name) { return qv::FoldNameCase(name); }

}  // namespace qvpack
