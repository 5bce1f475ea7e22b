// Every text the program shows: the task dialogs (instruction, content,
// buttons) and the console lines of quiet mode. Composed texts are given as
// their fixed pieces, joined by the caller with the values named beside them.
#pragma once

namespace qv {

// ---- Button labels ------------------------------------------------------------
inline constexpr char16_t kInstallButton[] = u"Install";
inline constexpr char16_t kRemoveButton[] = u"Remove";
inline constexpr char16_t kCancelButton[] = u"Cancel";
inline constexpr char16_t kTryAgainButton[] = u"Try again";
inline constexpr char16_t kOkButton[] = u"OK";
inline constexpr char16_t kDoneButton[] = u"Done";

// ---- Row 1: nothing installed, install requested ----------------------------------
// Buttons: Install, Cancel.
inline constexpr char16_t kInstallQuestionInstruction[] = u"Install Quorvel for DaVinci Resolve";
// kInstallQuestionContentBefore + version + kInstallQuestionContentAfter
inline constexpr char16_t kInstallQuestionContentBefore[] = u"Adds Quorvel ";
inline constexpr char16_t kInstallQuestionContentAfter[] = u" to DaVinci Resolve on this PC.";

// ---- Row 2: a bundle is installed, install requested ------------------------------
// Buttons: Install, Remove, Cancel. The instruction is kProductName, always
// without the test-copy suffix (only the caption carries that).
inline constexpr char16_t kInstalledQuestionInstruction[] = u"Quorvel for DaVinci Resolve";
// 2a, same version: kSameVersionContentBefore + version + kSameVersionContentAfter
inline constexpr char16_t kSameVersionContentBefore[] = u"Quorvel ";
inline constexpr char16_t kSameVersionContentAfter[] = u" is already installed. Install it again, or remove it.";
// 2b, another known version:
// kOtherVersionContentBefore + installed version + kOtherVersionContentMiddle + version + kReplaceContentAfter
inline constexpr char16_t kOtherVersionContentBefore[] = u"Quorvel ";
inline constexpr char16_t kOtherVersionContentMiddle[] = u" is installed. Replace it with ";
// 2c, unknown installed version: kOlderVersionContentBefore + version + kReplaceContentAfter
inline constexpr char16_t kOlderVersionContentBefore[] = u"An older Quorvel is installed. Replace it with ";
inline constexpr char16_t kReplaceContentAfter[] = u", or remove it.";

// ---- Row 3: removal question ------------------------------------------------------
// Buttons: Remove, Cancel.
inline constexpr char16_t kRemoveQuestionInstruction[] = u"Remove Quorvel from DaVinci Resolve?";
inline constexpr char16_t kRemoveQuestionContent[] = u"DaVinci Resolve will no longer show Quorvel's effects.";

// ---- Row 4: host application running ------------------------------------------------
// Buttons: Try again, Cancel.
inline constexpr char16_t kHostOpenInstruction[] = u"Quit DaVinci Resolve first";
inline constexpr char16_t kHostOpenContent[] = u"Quorvel can't change its files while DaVinci Resolve is open.";

// ---- Rows 5 to 7: install failures (button OK, error icon) -------------------------
inline constexpr char16_t kInstallFailedInstruction[] = u"Quorvel could not be installed";
// kIncompleteInstallerBefore + kProductWebHost (system/Product.h) + kIncompleteInstallerAfter
inline constexpr char16_t kIncompleteInstallerBefore[] = u"This installer is incomplete. Download it again from ";
inline constexpr char16_t kIncompleteInstallerAfter[] = u".";
// Row 6's content is SystemErrorText of the failing call's code.
// Rows 7 and 8: the bundle could not be moved aside.
inline constexpr char16_t kInUseContent[] =
    u"Some of Quorvel's files are in use. Quit DaVinci Resolve and any other app that uses OpenFX plugins, then try "
    u"again.";

// ---- Row 8: removal failure (button OK, error icon; content kInUseContent) ---------
inline constexpr char16_t kRemoveFailedInstruction[] = u"Quorvel could not be removed";

// ---- Row 9: install complete (button Done) ------------------------------------------
inline constexpr char16_t kInstalledInstruction[] = u"Quorvel is installed";
inline constexpr char16_t kInstalledContent[] = u"Open DaVinci Resolve. Quorvel is in the Effects library, under OpenFX.";

// ---- Rows 10 and 11: removal complete (button Done) --------------------------------
inline constexpr char16_t kRemovedInstruction[] = u"Quorvel is removed";
inline constexpr char16_t kRemovedContent[] = u"DaVinci Resolve no longer shows it.";
inline constexpr char16_t kRemovedRestartContent[] =
    u"DaVinci Resolve no longer shows it. Restart this PC to clear the last of its files.";

// ---- Row 12: another run is changing Quorvel's files ----------------------------------
// Shown while this run waits for it. Buttons: Try again, Cancel.
inline constexpr char16_t kOtherRunInstruction[] = u"Another installation of Quorvel is running";
inline constexpr char16_t kOtherRunContent[] = u"Quorvel can change its files once it has finished.";
// The content of the failure report when the wait gives up (instruction of row 5 or 8).
inline constexpr char16_t kOtherRunStillRunningContent[] =
    u"Another installation of Quorvel is still running. Let it finish, then try again.";

// ---- Fallback text of a Win32 error code the system has no message for -------------
inline constexpr char16_t kUnknownErrorText[] = u"Windows refused the change.";

// ---- Joining a report's instruction and content on the console ---------------------
inline constexpr char16_t kFailureLineSeparator[] = u": ";
inline constexpr char16_t kSuccessLineSeparator[] = u" ";

// ---- Console lines written directly (quiet mode) -------------------------------------
// /remove given and nothing installed: kNotInstalledLineBefore + plug-ins directory
inline constexpr char16_t kNotInstalledLineBefore[] = u"Quorvel is not installed in ";
// The guard's refusal in quiet mode.
inline constexpr char16_t kHostOpenLine[] = u"DaVinci Resolve is open: quit it, then run this again.";
// Another run holds the transaction lock beyond the quiet spell: this run waits.
inline constexpr char16_t kWaitingForOtherRunLine[] = u"Waiting for another installation of Quorvel to finish.";
// Writing the uninstall entry failed.
inline constexpr char16_t kSettingsAppsFailedLine[] = u"Settings > Apps could not list it.";
// After an install: kInstalledLineBefore + version + kInstalledLineMiddle + plug-ins directory
inline constexpr char16_t kInstalledLineBefore[] = u"installed ";
inline constexpr char16_t kInstalledLineMiddle[] = u" in ";
// After a removal of a present bundle: kRemovedLineBefore + the directory that held it
inline constexpr char16_t kRemovedLineBefore[] = u"removed from ";

}  // namespace qv
