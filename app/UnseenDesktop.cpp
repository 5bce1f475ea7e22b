// A run without /quiet in a window station that no one sees (a service, a
// deployment agent running as LocalSystem) would wait for ever for an answer
// to its first question. It refuses there, and only there: a run that asks
// nothing (/remove with nothing installed) ends as it would anywhere.
#include "app/Flows.h"
#include "log/RunLog.h"
#include "platform/Platform.h"
#include "ui/Texts.h"
#include "ui/Ui.h"

namespace qv {

bool DesktopVisible() {
    plat::USEROBJECTFLAGS flags{};
    plat::DWORD needed = 0;
    const plat::HWINSTA station = plat::GetProcessWindowStation();
    // When the system cannot say, it counts as visible, as it always did.
    if (station == nullptr) return true;
    if (!plat::GetUserObjectInformationW(station, plat::UOI_FLAGS, &flags, sizeof(flags), &needed)) return true;
    return (flags.dwFlags & plat::WSF_VISIBLE) != 0;
}

bool NoOneWouldSeeAQuestion() { return !ThisRun().quiet && !DesktopVisible(); }

RunResult RefuseUnseenQuestion() {
    LogLine(kNoVisibleDesktopLine);
    ParentConsoleLine(kNoVisibleDesktopLine);
    return ExitFailed;
}

}  // namespace qv
