// The conversation with the user: task dialogs in interactive mode, one-line
// results on the parent's console in quiet mode.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/ExitCode.h"

namespace qv {

// Icon argument of AskChoice: 0 is the program's own icon (group 1).
inline constexpr std::uintptr_t kOwnIcon = 0;
inline constexpr std::uintptr_t kErrorIcon = 0xFFFE;  // TD_ERROR_ICON

// Shows a modal task dialog; the 0-based index of the pressed label, or -1
// when the dialog was dismissed or could not be shown.
int AskChoice(const std::u16string& instruction, const std::u16string& content,
              const std::vector<std::u16string>& labels, std::uintptr_t icon);
// The closing failure report; always returns ExitFailed.
ExitCode ReportFailure(const std::u16string& instruction, const std::u16string& content);
// The closing success report.
void ReportSuccess(const std::u16string& instruction, const std::u16string& content);
// The line that says the run's log stopped at a failed write, and why; empty
// while every line got in. Both reports' dialogs end with it.
std::u16string IncompleteLogLine();
// One line to the parent's console in quiet mode; nothing otherwise. The
// run's log records it in either mode.
void ConsoleLine(const std::u16string& text);
// One line to the parent's console whatever the mode (the usage, and a run
// that must not wait for an answer); false when there is no console.
bool ParentConsoleLine(const std::u16string& text);
// The system's text for a Win32 error code, trailing CR, LF and spaces removed.
std::u16string SystemErrorText(std::uint32_t code);

}  // namespace qv
