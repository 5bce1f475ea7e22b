// The entry point and the two top-level flows it hands control to.
#pragma once

#include <string>
#include <vector>

#include "common/ExitCode.h"
#include "common/RunSettings.h"

namespace qv {

// The options that the command line sets.
struct CommandLineOptions {
    bool quiet = false;
    bool removeRequested = false;
    bool usage = false;                      // /?, /help, -?, -h, --help
    bool msiExitCodes = false;               // /exitcodes=msi
    bool logRequested = false;               // /log=FILE
    std::u16string logPath;                  // FILE, as given (the last /log= wins)
    std::vector<std::u16string> recognised;  // the options given, for the log
};
// Reads the options from arguments 1 .. n-1 (argument 0 is the program).
CommandLineOptions ParseOptions(const std::vector<std::u16string>& arguments);

// The body of the entry point: settings, COM, mode decision, flow, exit code.
int wWinMain(void* instance, void* previousInstance, char16_t* commandLine, int showCommand);

RunResult RunInstaller(bool removeRequested);
// The end of a run whose guard gave up: quiet, DaVinci Resolve is running
// and no one can be asked, a failure that tools retry later; interactive,
// the user gave up.
inline RunResult HostStillRunning() {
    if (runSettings.quiet) return {ExitFailed, EndDetail::Busy};
    return ExitCancelled;
}
RunResult RunUninstaller();

// The usage: to the parent's console when there is one, else in a dialog
// with one OK, unless no one sees the desktop.
void ShowUsage(const std::u16string& ownVersion, bool desktopVisible);

}  // namespace qv
