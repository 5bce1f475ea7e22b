// The run's result and the process's exit codes. The flows of app/ (and the
// closing reports of ui/) end a run with one; the lock and the transactions
// return their own outcomes, which app/ turns into one of these.
#pragma once

namespace qv {

enum ExitCode : int {
    ExitDone = 0,       // the install or removal ran to its end, or the usage was shown
    ExitCancelled = 1,  // the user said no or gave up, or /remove found nothing installed
    ExitFailed = 2,     // it failed, or could not go on (busy, no log, no one to ask)
};

// What the three codes leave together and deployment tools act on apart
// (with /exitcodes=msi): a restart still to come, nothing to remove, and
// "busy", which such tools retry later.
enum class EndDetail {
    None,
    RestartNeeded,     // done, but some files go only at the next restart
    NothingInstalled,  // /remove found nothing installed
    Busy,              // another run held the lock past the wait, or (quiet) DaVinci Resolve runs
};

// How a run ended: its exit code and what the default set leaves together.
// It stands for its exit code of the default set wherever an int is wanted,
// so that code set stays exactly what it always was.
struct RunResult {
    ExitCode code = ExitFailed;
    EndDetail detail = EndDetail::None;

    RunResult() = default;
    RunResult(ExitCode exitCode, EndDetail endDetail = EndDetail::None) : code(exitCode), detail(endDetail) {}
    operator int() const { return code; }
};

// The exit codes of Windows Installer, which deployment tools know.
inline constexpr int kMsiSuccess = 0;
inline constexpr int kMsiRestartRequired = 3010;  // ERROR_SUCCESS_REBOOT_REQUIRED
inline constexpr int kMsiUserExit = 1602;         // ERROR_INSTALL_USEREXIT
inline constexpr int kMsiAlreadyRunning = 1618;   // ERROR_INSTALL_ALREADY_RUNNING
inline constexpr int kMsiUnknownProduct = 1605;   // ERROR_UNKNOWN_PRODUCT
inline constexpr int kMsiFailure = 1603;          // ERROR_INSTALL_FAILURE

inline int MsiExitCode(const RunResult& result) {
    switch (result.code) {
        case ExitDone:
            return result.detail == EndDetail::RestartNeeded ? kMsiRestartRequired : kMsiSuccess;
        case ExitCancelled:
            return result.detail == EndDetail::NothingInstalled ? kMsiUnknownProduct : kMsiUserExit;
        case ExitFailed:
            break;
    }
    return result.detail == EndDetail::Busy ? kMsiAlreadyRunning : kMsiFailure;
}

}  // namespace qv
