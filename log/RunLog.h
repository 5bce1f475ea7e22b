// The run's log (/log=FILE): one line per event, appended to a file that
// deployment tools and administrators read after the run. Any layer above
// the platform records what it did here; with no log open every call does
// nothing. The log is for other people to read: no secret goes into it.
#pragma once

#include <cstdint>
#include <string>

#include "common/DecimalText.h"
#include "platform/Platform.h"

namespace qv {

// Opens `path` for appending (creating it when missing) and writes
// `firstLine`. 0 when both worked, else the Win32 code of the failed call;
// then no log is open.
plat::DWORD OpenRunLog(const std::u16string& path, const std::u16string& firstLine);
// One event: the local time, the process id in brackets, the text, CR LF, as
// UTF-8 ("2026-03-14 09:26:53.589 [4242] transaction lock taken"). A failed
// write does not stop the run it records; no later line is written, and
// IncompleteRunLog tells it.
void LogLine(const std::u16string& text);
// A failed call: "<what>: error <code>: <the system's text for the code>".
void LogError(const std::u16string& what, plat::DWORD code);
// The text that LogError writes after the code.
std::u16string LogErrorText(plat::DWORD code);
// Closes the log; later lines go nowhere.
void CloseRunLog();

// A log that a line could not be written to (a full disk, a lost share): it
// ends where the write failed, and the run tells the user so.
struct RunLogGap {
    std::u16string path;    // the log as given
    plat::DWORD error = 0;  // the first failed write's code; 0: every line got in
};
// The gap of the log opened last, also after it is closed.
RunLogGap IncompleteRunLog();

}  // namespace qv
