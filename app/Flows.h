// The entry point and the two top-level flows it hands control to.
#pragma once

#include <string>
#include <vector>

#include "common/ExitCode.h"
#include "common/RunSettings.h"
#include "transactions/TransactionLock.h"
#include "transactions/Transactions.h"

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
    if (ThisRun().quiet) return {ExitFailed, EndDetail::Busy};
    return ExitCancelled;
}
RunResult RunUninstaller();

// Whether a person can see this process's dialogs (a window station that
// the system cannot tell about counts as visible).
bool DesktopVisible();
// True when this run would put a question where no one sees it: not quiet,
// and the desktop is not visible. Asked just before the first question.
bool NoOneWouldSeeAQuestion();
// The end of such a run: its line to the console and the log, exit code 2.
RunResult RefuseUnseenQuestion();

// How this run's lock waits reach the user: quiet, one console line and then
// the rest of the limit; interactive, "try again?" after each spell.
LockWaitTalk LockWaitOfThisRun();
// The guard's question while DaVinci Resolve runs: quiet, its console line
// and no; interactive, "try again?".
bool TryAgainWhileHostRuns();
// WaitForHostClosed, asking this run's way.
bool HostClosed();
// The failure report of a lock that was not taken (nothing for a cancelled
// wait), and its exit code.
RunResult ReportLockEnd(const std::u16string& failedInstruction, const LockAttempt& attempt);
// The console lines and the closing report of each way a transaction ends,
// and the run's result. A removal's delayed delete starts after its report.
RunResult ReportInstall(const InstallOutcome& outcome, const std::u16string& pluginsDir, const std::u16string& version);
RunResult ReportRemoval(const RemovalOutcome& outcome, const std::u16string& bundlePath);
// The transaction, with this run's lock wait, and its report.
RunResult InstallAndReport(const std::u16string& pluginsDir, const std::u16string& version);
RunResult RemoveAndReport(const std::u16string& bundlePath, const std::u16string& selfPath);

// The usage: to the parent's console when there is one, else in a dialog
// with one OK when `dialogAllowed` (not quiet, and someone sees the desktop).
void ShowUsage(const std::u16string& ownVersion, bool dialogAllowed);

}  // namespace qv
