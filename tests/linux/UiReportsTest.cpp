// The closing reports in both channels, and the console lines behind them.
#include <string>

#include "FreshMachine.h"
#include "common/Product.h"
#include "common/RunSettings.h"
#include "ui/FillText.h"
#include "ui/Texts.h"
#include "ui/Ui.h"

namespace {

using qvtest::FreshMachineTest;

// Checks how qv::ReportSuccess and qv::ReportFailure present the end of a run. Quiet mode turns
// instruction and content into one console line; interactive mode shows them in a dialog with a
// single button. Failure returns 2 in either mode, whatever becomes of the line or the dialog.
// Most tests set up the channel that should stay unused as well, so that its silence means
// something.
class ReportsTest : public FreshMachineTest {};

TEST_F(ReportsTest, QuietFailureWritesOneLineAndShowsNoDialog) {
    qvtest::ChangeRunSettings([&](qv::RunSettings& settings) { settings.quiet = true; });
    emulated::SetConsole(true);
    // The host comes from the product constant, while the expected line below spells it out, so a
    // changed constant fails this test.
    const std::u16string content = qv::FillText(qv::kIncompleteInstallerContent, {{u"site", qv::kProductWebHost}});

    EXPECT_EQ(qv::ReportFailure(qv::kInstallFailedInstruction, content), 2);

    ASSERT_EQ(emulated::ConsoleWrites().size(), 1u);
    // A failure joins instruction and content with a colon and a space.
    EXPECT_EQ(emulated::ConsoleWrites()[0],
              u"Quorvel could not be installed: This installer is incomplete. Download it again from quorvel.com.\r\n");
    EXPECT_TRUE(emulated::Dialogs().empty());
}

TEST_F(ReportsTest, QuietSuccessJoinsWithOneSpace) {
    qvtest::ChangeRunSettings([&](qv::RunSettings& settings) { settings.quiet = true; });
    emulated::SetConsole(true);

    qv::ReportSuccess(qv::kInstalledInstruction, qv::kInstalledContent);

    ASSERT_EQ(emulated::ConsoleWrites().size(), 1u);
    // A success has no colon: a single space follows "installed", although the instruction ends
    // without a full stop.
    EXPECT_EQ(emulated::ConsoleWrites()[0],
              u"Quorvel is installed Open DaVinci Resolve. Quorvel is in the Effects library, under OpenFX.\r\n");
    EXPECT_TRUE(emulated::Dialogs().empty());
}

TEST_F(ReportsTest, InteractiveFailureShowsTheErrorDialogAndWritesNothing) {
    // With a console available, the missing writes below come from the mode and not from a failed
    // attach.
    emulated::SetConsole(true);
    emulated::ScriptDialogs({{plat::S_OK, 100, {}}});

    EXPECT_EQ(qv::ReportFailure(qv::kRemoveFailedInstruction, qv::kInUseContent), 2);

    ASSERT_EQ(emulated::Dialogs().size(), 1u);
    const emulated::DialogRecord& d = emulated::Dialogs()[0];
    EXPECT_EQ(d.mainInstruction, u"Quorvel could not be removed");
    EXPECT_EQ(d.content,
              u"Some of Quorvel's files are in use. Quit DaVinci Resolve and any other app that uses OpenFX plugins, "
              u"then try again.");
    ASSERT_EQ(d.buttons.size(), 1u);
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(d.buttons[0], (std::pair<int, std::u16string>{100, u"OK"}));
    EXPECT_EQ(d.mainIconId, 0xFFFEu);
    EXPECT_TRUE(emulated::ConsoleWrites().empty());
    // An interactive run never even attaches to a console.
    EXPECT_EQ(emulated::AttachCalls(), 0);
}

TEST_F(ReportsTest, InteractiveFailureReturnsTwoWhateverTheDialogDoes) {
    // The first dialog is dismissed and the second fails to show. AskChoice gives -1 for both, and
    // that must not leak into the exit code.
    emulated::ScriptDialogs({{plat::S_OK, plat::IDCANCEL, {}}, {plat::E_FAIL, 0, {}}});
    EXPECT_EQ(qv::ReportFailure(qv::kInstallFailedInstruction, u"x"), 2);
    EXPECT_EQ(qv::ReportFailure(qv::kInstallFailedInstruction, u"x"), 2);
    EXPECT_EQ(emulated::Dialogs().size(), 2u);
}

TEST_F(ReportsTest, InteractiveSuccessShowsTheOwnIconAndDone) {
    emulated::SetConsole(true);
    emulated::ScriptDialogs({{plat::S_OK, 100, {}}});

    qv::ReportSuccess(qv::kRemovedInstruction, qv::kRemovedRestartContent);

    ASSERT_EQ(emulated::Dialogs().size(), 1u);
    const emulated::DialogRecord& d = emulated::Dialogs()[0];
    EXPECT_EQ(d.mainInstruction, u"Quorvel is removed");
    EXPECT_EQ(d.content, u"DaVinci Resolve no longer shows it. Restart this PC to clear the last of its files.");
    ASSERT_EQ(d.buttons.size(), 1u);
    // Success differs from failure in the label and the icon; the button id is 100 in both.
    EXPECT_EQ(d.buttons[0], (std::pair<int, std::u16string>{100, u"Done"}));
    EXPECT_EQ(d.mainIconId, 1u);
    EXPECT_TRUE(emulated::ConsoleWrites().empty());
    EXPECT_EQ(emulated::AttachCalls(), 0);
}

TEST_F(ReportsTest, QuietWithoutParentConsoleWritesNothingAndStillReturnsTwo) {
    qvtest::ChangeRunSettings([&](qv::RunSettings& settings) { settings.quiet = true; });
    emulated::SetConsole(false);
    EXPECT_EQ(qv::ReportFailure(qv::kInstallFailedInstruction, u"x"), 2);
    qv::ReportSuccess(qv::kRemovedInstruction, qv::kRemovedContent);
    EXPECT_TRUE(emulated::ConsoleWrites().empty());
    // A lost console line is not made up for with a dialog, which would hold up an unattended run.
    EXPECT_TRUE(emulated::Dialogs().empty());
    // Two reports share the one failed attempt.
    EXPECT_EQ(emulated::AttachCalls(), 1);
}

}  // namespace
