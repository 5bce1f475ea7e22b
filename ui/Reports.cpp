#include "common/ExitCode.h"
#include "common/RunSettings.h"
#include "log/RunLog.h"
#include "ui/FillText.h"
#include "ui/Texts.h"
#include "ui/Ui.h"

namespace qv {

// Both reports hand their line to ConsoleLine before looking at the mode:
// ConsoleLine itself drops it in interactive mode.

namespace {

// The dialog's content, and after it, when the log has stopped, why. A quiet
// run tells it on the console instead, after its last line (IncompleteLogLine).
std::u16string WithLogState(const std::u16string& content) {
    const std::u16string gap = IncompleteLogLine();
    return gap.empty() ? content : content + u"\n\n" + gap;
}

}  // namespace

ExitCode ReportFailure(const std::u16string& instruction, const std::u16string& content) {
    ConsoleLine(instruction + kFailureLineSeparator + content);
    if (ThisRun().quiet) return ExitFailed;
    AskChoice(instruction, WithLogState(content), {kOkButton}, kErrorIcon);
    return ExitFailed;
}

void ReportSuccess(const std::u16string& instruction, const std::u16string& content) {
    ConsoleLine(instruction + kSuccessLineSeparator + content);
    if (ThisRun().quiet) return;
    AskChoice(instruction, WithLogState(content), {kDoneButton}, kOwnIcon);
}

std::u16string IncompleteLogLine() {
    const RunLogGap gap = IncompleteRunLog();
    if (gap.error == 0) return {};
    return FillText(kLogIncompleteLine, {{u"path", gap.path}, {u"error", SystemErrorText(gap.error)}});
}

}  // namespace qv
