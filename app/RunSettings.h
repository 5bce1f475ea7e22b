// The process-wide run settings, fixed by the entry point before any flow runs
// and read-only afterwards.
#pragma once

#include <string>

namespace qv {

inline constexpr char16_t kProductName[] = u"Quorvel for DaVinci Resolve";
inline constexpr char16_t kTestCopySuffix[] = u" (test copy)";

struct RunSettings {
    bool quiet = false;                       // /quiet: no dialogs, console lines instead
    std::u16string windowTitle = kProductName;  // caption of every task dialog
};

extern RunSettings runSettings;

// Exit codes of the process.
enum ExitCode : int {
    ExitDone = 0,
    ExitCancelled = 1,
    ExitFailed = 2,
};

}  // namespace qv
