// Every text the program shows: the task dialogs (instruction, content,
// buttons) and the console lines of quiet mode, each whole and in one place.
// A text that carries a value names it in braces, "{version}"; FillText
// (ui/FillText.h) puts the values in.
#pragma once

namespace qv {

// ---- Button labels ------------------------------------------------------------
inline constexpr char16_t kInstallButton[] = u"Install";
inline constexpr char16_t kRemoveButton[] = u"Remove";
inline constexpr char16_t kCancelButton[] = u"Cancel";
inline constexpr char16_t kTryAgainButton[] = u"Try again";
inline constexpr char16_t kOkButton[] = u"OK";
inline constexpr char16_t kDoneButton[] = u"Done";

// ---- The installer's question, nothing installed yet (Install, Cancel) ----------
inline constexpr char16_t kInstallQuestionInstruction[] = u"Install Quorvel for DaVinci Resolve";
inline constexpr char16_t kInstallQuestionContent[] = u"Adds Quorvel {version} to DaVinci Resolve on this PC.";

// ---- The installer's question, a bundle installed (Install, Remove, Cancel) -----
// The instruction is the product name, always without the test-copy suffix
// (only the caption carries that).
inline constexpr char16_t kInstalledQuestionInstruction[] = u"Quorvel for DaVinci Resolve";
// {version} is the installer's own version, {installed} the installed one.
inline constexpr char16_t kSameVersionInstalledContent[] =
    u"Quorvel {version} is already installed. Install it again, or remove it.";
inline constexpr char16_t kOtherVersionInstalledContent[] =
    u"Quorvel {installed} is installed. Replace it with {version}, or remove it.";
inline constexpr char16_t kUnknownVersionInstalledContent[] =
    u"An older Quorvel is installed. Replace it with {version}, or remove it.";

// ---- The removal question (Remove, Cancel) --------------------------------------
inline constexpr char16_t kRemoveQuestionInstruction[] = u"Remove Quorvel from DaVinci Resolve?";
inline constexpr char16_t kRemoveQuestionContent[] = u"DaVinci Resolve will no longer show Quorvel's effects.";

// ---- DaVinci Resolve is running (Try again, Cancel) -----------------------------
inline constexpr char16_t kHostOpenInstruction[] = u"Quit DaVinci Resolve first";
inline constexpr char16_t kHostOpenContent[] = u"Quorvel can't change its files while DaVinci Resolve is open.";

// ---- Failure reports (OK, error icon) -------------------------------------------
inline constexpr char16_t kInstallFailedInstruction[] = u"Quorvel could not be installed";
inline constexpr char16_t kRemoveFailedInstruction[] = u"Quorvel could not be removed";
// The payload is missing or damaged. {site} is kProductWebHost (common/Product.h).
inline constexpr char16_t kIncompleteInstallerContent[] =
    u"This installer is incomplete. Download it again from {site}.";
// The bundle could not be moved aside, on install or on removal. Any other
// failure's content is SystemErrorText of the failing call's code.
inline constexpr char16_t kInUseContent[] =
    u"Some of Quorvel's files are in use. Quit DaVinci Resolve and any other app that uses OpenFX plugins, then try "
    u"again.";

// The bundle path is a link (a junction or a symbolic link, typically to a
// developer's working copy): neither an install nor a removal changes what it
// points to, and a link that cannot be removed as a link is left to the user.
inline constexpr char16_t kBundleIsLinkContent[] =
    u"Quorvel.ofx.bundle in the OpenFX plugins folder is a link to another folder, which Quorvel leaves as it is. "
    u"Remove the link, then try again.";

// ---- Success reports (Done) -------------------------------------------------------
inline constexpr char16_t kInstalledInstruction[] = u"Quorvel is installed";
inline constexpr char16_t kInstalledContent[] =
    u"Open DaVinci Resolve. Quorvel is in the Effects library, under OpenFX.";
inline constexpr char16_t kRemovedInstruction[] = u"Quorvel is removed";
inline constexpr char16_t kRemovedContent[] = u"DaVinci Resolve no longer shows it.";
inline constexpr char16_t kRemovedRestartContent[] =
    u"DaVinci Resolve no longer shows it. Restart this PC to clear the last of its files.";

// ---- Another run is changing Quorvel's files ---------------------------------------
// Shown while this run waits for it (Try again, Cancel).
inline constexpr char16_t kOtherRunInstruction[] = u"Another installation of Quorvel is running";
inline constexpr char16_t kOtherRunContent[] = u"Quorvel can change its files once it has finished.";
// The content of the failure report when the wait gives up (after the install
// or the removal failure instruction).
inline constexpr char16_t kOtherRunStillRunningContent[] =
    u"Another installation of Quorvel is still running. Let it finish, then try again.";

// ---- The log file (/log=FILE) could not be opened or written (OK, error icon) -----------
inline constexpr char16_t kLogFailedInstruction[] = u"Quorvel could not write its log";
// {path} is the log file as given, {error} the system's text.
inline constexpr char16_t kLogFailedContent[] = u"{path}: {error}";
// A line could not be written later in the run: the log ends there. Told
// after the result, as the last console line (with /quiet) or as the last
// paragraph of the closing report; the exit code stays the run's own.
inline constexpr char16_t kLogIncompleteLine[] = u"Quorvel's log is incomplete: {path}: {error}";

// ---- The usage (/?, /help), to the parent's console or in a dialog (OK) ------------------
inline constexpr char16_t kUsageInstruction[] = u"Quorvel for DaVinci Resolve: command line";
// {version} is this copy's own version. Lines end in LF: the console gets
// one line per LF, the dialog shows it as it is. No columns: the dialog's
// font is proportional.
inline constexpr char16_t kUsageText[] =
    u"Quorvel for DaVinci Resolve {version}\n"
    u"The installer puts Quorvel.ofx.bundle into the OpenFX plugins folder; the copy inside the bundle, "
    u"Contents\\Win64\\Uninstall Quorvel.exe, removes it. Without options each asks before it changes anything.\n"
    u"\n"
    u"Options (in any letter case):\n"
    u"  /quiet: no dialogs; one-line results to the console that started it\n"
    u"  /remove: the installer removes the installed bundle instead of installing\n"
    u"  /log=FILE: append a log of the run to FILE (UTF-8); quote it when the path has spaces: "
    u"\"/log=C:\\Logs\\Quorvel install.log\"\n"
    u"  /exitcodes=msi: end with the exit codes of Windows Installer, which deployment tools act on\n"
    u"  /?, /help: this text; nothing else happens\n"
    u"\n"
    u"Exit codes (without, then with /exitcodes=msi):\n"
    u"  0, 0: done\n"
    u"  0, 3010: done, but some files go only at the next restart\n"
    u"  1, 1602: cancelled by the user\n"
    u"  1, 1605: /remove found nothing installed\n"
    u"  2, 1618: another run holds the machine, or (with /quiet) DaVinci Resolve is open; try again later\n"
    u"  2, 1603: any other failure\n"
    u"\n"
    u"Environment:\n"
    u"  QUORVEL_INSTALL_DIR=DIR: use DIR instead of the OpenFX plugins folder; nothing is listed in Settings > Apps\n"
    u"\n"
    u"The guide, with deployment through Intune, Configuration Manager and winget: {guide}";

// ---- The text of a Win32 error code the system has no message for -------------------
inline constexpr char16_t kUnknownErrorText[] = u"Windows refused the change.";

// ---- A report as one console line: instruction, separator, content ------------------
inline constexpr char16_t kFailureLineSeparator[] = u": ";
inline constexpr char16_t kSuccessLineSeparator[] = u" ";

// ---- Console lines of quiet mode ---------------------------------------------------------
// /remove given and nothing installed; {directory} is the plug-ins directory.
inline constexpr char16_t kNotInstalledLine[] = u"Quorvel is not installed in {directory}";
// DaVinci Resolve (or the voice process) is running.
inline constexpr char16_t kHostOpenLine[] = u"DaVinci Resolve is open: quit it, then run this again.";
// Another run holds the transaction lock beyond the quiet spell: this run waits.
inline constexpr char16_t kWaitingForOtherRunLine[] = u"Waiting for another installation of Quorvel to finish.";
// Writing the uninstall entry failed.
inline constexpr char16_t kSettingsAppsFailedLine[] = u"Settings > Apps could not list it.";
// A run without /quiet whose desktop no one sees (a service, a deployment
// agent running as LocalSystem): it would wait for ever for an answer.
inline constexpr char16_t kNoVisibleDesktopLine[] =
    u"Quorvel cannot ask its questions here: no one can see this session's desktop. Run it with /quiet.";
// After an install; {directory} is the plug-ins directory.
inline constexpr char16_t kInstalledLine[] = u"installed {version} in {directory}";
// After a removal of a present bundle; {directory} is the directory that held it.
inline constexpr char16_t kRemovedLine[] = u"removed from {directory}";

}  // namespace qv
