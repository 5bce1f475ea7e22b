// Keeps the transactions away from the bundle while DaVinci Resolve runs.
#pragma once

#include <functional>
#include <string>

namespace qv {

// Whether a process whose whole image name equals `imageName` (ASCII case folded) is running.
bool ProcessRunning(const std::u16string& imageName);
// Waits until neither DaVinci Resolve nor the voice process runs. Each time
// one of them is seen, `tryAgain` (the flow's question, or its console line
// in quiet mode) decides whether to look again. True: go on. False: a watched
// process still runs and the run gave up.
bool WaitForHostClosed(const std::function<bool()>& tryAgain);

}  // namespace qv
