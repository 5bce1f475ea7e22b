// The process's exit codes, shared by every layer that ends a run.
#pragma once

namespace qv {

enum ExitCode : int {
    ExitDone = 0,       // the install or removal ran to its end
    ExitCancelled = 1,  // the user said no, or there was nothing to remove
    ExitFailed = 2,     // it failed (or, quiet, DaVinci Resolve was running)
};

}  // namespace qv
