#include "common/ExitCode.h"
#include "common/RunSettings.h"
#include "ui/Texts.h"
#include "ui/Ui.h"

namespace qv {

// Both reports hand their line to ConsoleLine before looking at the mode:
// ConsoleLine itself drops it in interactive mode.

ExitCode ReportFailure(const std::u16string& instruction, const std::u16string& content) {
    ConsoleLine(instruction + kFailureLineSeparator + content);
    if (ThisRun().quiet) return ExitFailed;
    AskChoice(instruction, content, {kOkButton}, kErrorIcon);
    return ExitFailed;
}

void ReportSuccess(const std::u16string& instruction, const std::u16string& content) {
    ConsoleLine(instruction + kSuccessLineSeparator + content);
    if (ThisRun().quiet) return;
    AskChoice(instruction, content, {kDoneButton}, kOwnIcon);
}

}  // namespace qv
