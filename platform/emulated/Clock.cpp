// Time as the test sets it: the tick count, which advances by a set step at
// each reading, and the local time.
#include "platform/emulated/EmulatedState.h"

namespace emulated {

using namespace detail;

void SetTickCount(plat::ULONGLONG ticks) {
    Guard guard(StateLock());
    M().ticks = ticks;
}

void SetTickStep(plat::ULONGLONG step) {
    Guard guard(StateLock());
    M().tickStep = step;
}

}  // namespace emulated

namespace plat {

using namespace emulated::detail;

ULONGLONG GetTickCount64() {
    Gate gate = Enter("GetTickCount64");
    if (gate.fail) return 0;  // cannot fail on Windows; an injected failure answers 0
    Guard guard(StateLock());
    ULONGLONG now = M().ticks;
    M().ticks += M().tickStep;
    return now;
}

void GetLocalTime(SYSTEMTIME* time) {
    Gate gate = Enter("GetLocalTime");
    if (gate.fail || time == nullptr) return;
    Guard guard(StateLock());
    *time = M().answers.localTime;
}

}  // namespace plat
