// Keeps the transactions away from the bundle while DaVinci Resolve runs.
#pragma once

#include <string>

namespace qv {

// Whether a process whose whole image name equals `imageName` (ASCII case folded) is running.
bool ProcessRunning(const std::u16string& imageName);
// True: go on. False: a watched process still runs and the run gave up.
bool WaitForHostClosed();

}  // namespace qv
