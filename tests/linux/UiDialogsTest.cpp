// AskChoice: the task dialog configuration, and how answers become indices.
#include <climits>
#include <ostream>
#include <string>
#include <vector>

#include "FreshMachine.h"
#include "ui/Texts.h"
#include "ui/Ui.h"

namespace {

using qvtest::FreshMachineParamTest;
using qvtest::FreshMachineTest;

// Checks qv::AskChoice from both ends: the configuration it hands to the task dialog, and the
// index it makes of the answer. Each test scripts the answers first, then calls AskChoice, then
// reads the recorded dialogs. Button ids start at 100 in label order, so an index is the pressed
// id minus 100. A failed call, or an id that belongs to no label, gives -1. One table varies
// labels and icon, the other the answers, and the remaining tests cover repeated calls, a missing
// script and quiet mode.
struct DialogShape {
    const char* name;
    std::vector<std::u16string> labels;
    std::uintptr_t icon;
    std::uintptr_t expectedIconId;
    int pressedId;
    int expectedResult;
};
// Parameters show up in test names and failure messages by their name.
void PrintTo(const DialogShape& c, std::ostream* os) { *os << c.name; }

class AskChoiceShapes : public FreshMachineParamTest<DialogShape> {};

TEST_P(AskChoiceShapes, FillsEveryFieldOfTheConfiguration) {
    const DialogShape& shape = GetParam();
    qvtest::ChangeRunSettings(
        [&](qv::RunSettings& settings) { settings.windowTitle = u"Quorvel for DaVinci Resolve (test copy)"; });
    // One scripted answer: the call's result, the id of the pressed button, and an empty callback
    // for the time the dialog is open.
    emulated::ScriptDialogs({{plat::S_OK, shape.pressedId, {}}});

    const int result = qv::AskChoice(u"Main instruction", u"Content text", shape.labels, shape.icon);

    EXPECT_EQ(result, shape.expectedResult);
    // Asserted rather than expected, because the next line takes a reference to the first record.
    ASSERT_EQ(emulated::Dialogs().size(), 1u);
    const emulated::DialogRecord& d = emulated::Dialogs()[0];
    EXPECT_EQ(d.cbSize, sizeof(plat::TASKDIALOGCONFIG));
    EXPECT_EQ(d.hwndParent, nullptr);
    EXPECT_EQ(d.hInstance, plat::GetModuleHandleW(nullptr));
    // Rules out a pass in which both sides of the comparison above are null.
    EXPECT_NE(d.hInstance, nullptr);
    // Compared as a whole, so an extra flag fails the test just as a missing one does.
    EXPECT_EQ(d.dwFlags, 0x01000008);
    EXPECT_EQ(d.dwCommonButtons, 0);
    EXPECT_EQ(d.windowTitle, u"Quorvel for DaVinci Resolve (test copy)");
    EXPECT_EQ(d.mainIconId, shape.expectedIconId);
    EXPECT_EQ(d.mainInstruction, u"Main instruction");
    EXPECT_EQ(d.content, u"Content text");
    // The loop below indexes both lists, so a differing count must stop the test here.
    ASSERT_EQ(d.buttons.size(), shape.labels.size());
    for (std::size_t i = 0; i < shape.labels.size(); ++i) {
        // With three labels the ids are 100, 101 and 102.
        EXPECT_EQ(d.buttons[i].first, 100 + static_cast<int>(i));
        EXPECT_EQ(d.buttons[i].second, shape.labels[i]);
    }
    // The default is the first label, whichever button the script presses.
    EXPECT_EQ(d.nDefaultButton, 100);
    EXPECT_TRUE(d.otherFieldsZero);
    EXPECT_FALSE(d.radioOut);
    EXPECT_FALSE(d.verificationOut);
    EXPECT_EQ(d.presetButton, 0);
}

// The pressed id differs between rows so that a constant result cannot pass: with three labels,
// 101 must give 1 and 102 must give 2.
INSTANTIATE_TEST_SUITE_P(
    OneTwoThreeLabels, AskChoiceShapes,
    ::testing::Values(DialogShape{"OneLabelErrorIcon", {u"OK"}, qv::kErrorIcon, 0xFFFE, 100, 0},
                      DialogShape{"OneLabelOwnIcon", {u"Done"}, qv::kOwnIcon, 1, 100, 0},
                      DialogShape{"TwoLabels", {u"Try again", u"Cancel"}, qv::kOwnIcon, 1, 101, 1},
                      DialogShape{"ThreeLabels", {u"Install", u"Remove", u"Cancel"}, qv::kOwnIcon, 1, 101, 1},
                      DialogShape{"ThreeLabelsLast", {u"Install", u"Remove", u"Cancel"}, qv::kOwnIcon, 1, 102, 2}),
    [](const ::testing::TestParamInfo<DialogShape>& info) { return std::string(info.param.name); });

// One answer from the system and the index expected for it. The result code and the button id are
// set separately, so a row can pair a failure with an id that would otherwise be valid.
struct Answer {
    const char* name;
    plat::HRESULT hr;
    int buttonId;
    int expected;
};
// Parameters show up in test names and failure messages by their name.
void PrintTo(const Answer& c, std::ostream* os) { *os << c.name; }

class AskChoiceAnswers : public FreshMachineParamTest<Answer> {};

TEST_P(AskChoiceAnswers, MapsTheAnswerToAnIndexOrMinusOne) {
    const Answer& a = GetParam();
    emulated::ScriptDialogs({{a.hr, a.buttonId, {}}});
    // Three labels in each row make 100 to 102 the only ids that map to an index.
    EXPECT_EQ(qv::AskChoice(u"i", u"c", {u"Install", u"Remove", u"Cancel"}, qv::kOwnIcon), a.expected);
    EXPECT_EQ(emulated::Dialogs().size(), 1u);
}

// The failing rows carry ids 101 and 100, which would give 1 and 0 if the result code were not
// looked at. Id 99 would be index -1 by plain subtraction, whereas INT_MIN needs a range check
// before 100 is taken away, since the subtraction would overflow.
INSTANTIATE_TEST_SUITE_P(Table, AskChoiceAnswers,
                         ::testing::Values(Answer{"FirstButton", plat::S_OK, 100, 0},
                                           Answer{"SecondButton", plat::S_OK, 101, 1},
                                           Answer{"ThirdButton", plat::S_OK, 102, 2},
                                           // Esc, Alt+F4 and the close box all report IDCANCEL.
                                           Answer{"DismissedWithIdCancel", plat::S_OK, plat::IDCANCEL, -1},
                                           Answer{"IdJustBelowTheFirst", plat::S_OK, 99, -1},
                                           // Compared as a signed int: a negative id is not a huge index.
                                           Answer{"NegativeId", plat::S_OK, INT_MIN, -1},
                                           Answer{"FailedCallEvenWithAnId", plat::E_FAIL, 101, -1},
                                           Answer{"OutOfMemory", plat::E_OUTOFMEMORY, 100, -1}),
                         [](const ::testing::TestParamInfo<Answer>& info) { return std::string(info.param.name); });

class AskChoiceTest : public FreshMachineTest {};

TEST_F(AskChoiceTest, UnansweredDialogFailsAndGivesMinusOne) {
    // The emulation answers an unscripted dialog with E_FAIL.
    EXPECT_EQ(qv::AskChoice(u"i", u"c", {u"OK"}, qv::kErrorIcon), -1);
}

TEST_F(AskChoiceTest, EachCallFillsItsOwnConfiguration) {
    // Answers are used up in order: 101 goes to the first dialog and 100 to the second.
    emulated::ScriptDialogs({{plat::S_OK, 101, {}}, {plat::S_OK, 100, {}}});
    EXPECT_EQ(qv::AskChoice(u"first", u"one", {u"Install", u"Remove", u"Cancel"}, qv::kOwnIcon), 1);
    EXPECT_EQ(qv::AskChoice(u"second", u"two", {u"OK"}, qv::kErrorIcon), 0);
    ASSERT_EQ(emulated::Dialogs().size(), 2u);
    const emulated::DialogRecord& second = emulated::Dialogs()[1];
    EXPECT_EQ(second.mainInstruction, u"second");
    // The first dialog had three buttons, so a button list carried over between calls would show
    // up here.
    ASSERT_EQ(second.buttons.size(), 1u);
    EXPECT_EQ(second.buttons[0].first, 100);
    EXPECT_EQ(second.buttons[0].second, u"OK");
    EXPECT_EQ(second.mainIconId, 0xFFFEu);
    EXPECT_EQ(second.presetButton, 0);
    EXPECT_TRUE(second.otherFieldsZero);
}

TEST_F(AskChoiceTest, DoesNotLookAtQuietMode) {
    // Callers decide without asking in quiet mode; AskChoice itself always shows the dialog.
    qvtest::ChangeRunSettings([&](qv::RunSettings& settings) { settings.quiet = true; });
    // A console is on offer, so the empty list of writes below shows that AskChoice did not use
    // it.
    emulated::SetConsole(true);
    emulated::ScriptDialogs({{plat::S_OK, 100, {}}});
    EXPECT_EQ(qv::AskChoice(u"i", u"c", {u"OK"}, qv::kOwnIcon), 0);
    EXPECT_EQ(emulated::Dialogs().size(), 1u);
    EXPECT_TRUE(emulated::ConsoleWrites().empty());
}

}  // namespace
