// The guard that keeps the transactions away while DaVinci Resolve runs.
#include <ostream>
#include <string>
#include <vector>

#include "FreshMachine.h"
#include "app/Flows.h"
#include "system/HostGuard.h"
#include "ui/Texts.h"

namespace {

using qvtest::FreshMachineParamTest;
using qvtest::FreshMachineTest;

// Base for the unparameterised tests: each one also fails if the guard leaves a handle open, for
// example a process snapshot.
class HostGuardTest : public FreshMachineTest {
protected:
    void TearDown() override {
        // Counted before the base class drops the emulated machine, while the count still belongs
        // to this test.
        EXPECT_EQ(emulated::OpenHandleCount(), 0);
        FreshMachineTest::TearDown();
    }
};

// One row of the name table: matches says whether a process with this image name must hold the
// transaction back.
struct ImageCase {
    // Becomes part of the test name, so it must be unique and use only letters, digits or
    // underscores.
    const char* name;
    const char16_t* image;
    bool matches;
};
// Parameters show up in test names and failure messages by their name.
void PrintTo(const ImageCase& c, std::ostream* os) { *os << c.name; }

// Does not derive from HostGuardTest, so its test has to check the open handles itself.
class HostImageNames : public FreshMachineParamTest<ImageCase> {};

TEST_P(HostImageNames, MatchesWholeNamesFoldingAsciiOnly) {
    const ImageCase& c = GetParam();
    // The name under test stands between unrelated processes, so the scan has to pass over entries
    // that do not match and cannot rely on the first or last place.
    emulated::SetProcesses({u"System", u"explorer.exe", c.image, u"svchost.exe"});
    // In quiet mode a refusal shows up as one console line and the guard returns without waiting
    // for an answer.
    qvtest::ChangeRunSettings([&](qv::RunSettings& settings) { settings.quiet = true; });
    emulated::SetConsole(true);

    // True means that no watched process was seen and the transaction may go on, hence the
    // negation.
    EXPECT_EQ(qv::HostClosed(), !c.matches);
    EXPECT_EQ(emulated::ConsoleWrites().size(), c.matches ? 1u : 0u);
    EXPECT_TRUE(emulated::Dialogs().empty());
    EXPECT_EQ(emulated::OpenHandleCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, HostImageNames,
    ::testing::Values(
        ImageCase{"Exact", u"Resolve.exe", true}, ImageCase{"UpperCase", u"RESOLVE.EXE", true},
        ImageCase{"LowerCase", u"resolve.exe", true}, ImageCase{"Voice", u"quorvel-voice.exe", true},
        ImageCase{"VoiceUpperCase", u"QUORVEL-VOICE.EXE", true}, ImageCase{"LongerName", u"Resolve.exe.old", false},
        ImageCase{"Prefixed", u"MyResolve.exe", false}, ImageCase{"OneLetterBefore", u"xResolve.exe", false},
        ImageCase{"Shorter", u"Resolve.ex", false}, ImageCase{"TrailingSpace", u"Resolve.exe ", false},
        ImageCase{"NoExtension", u"Resolve", false}, ImageCase{"VoiceNoExtension", u"quorvel-voice", false},
        // Only A-Z fold: a long s (which Unicode folds to s) or a
        // fullwidth E is another character.
        ImageCase{"LongS", u"Re\u017Folve.exe", false}, ImageCase{"FullwidthE", u"Resolve.\uFF25XE", false}),
    [](const ::testing::TestParamInfo<ImageCase>& info) { return std::string(info.param.name); });

TEST_F(HostGuardTest, NothingRunningGoesOnAtOnce) {
    emulated::SetProcesses({u"explorer.exe", u"Fusion.exe"});
    // With a console present, the empty list of writes below shows that the guard stayed silent,
    // not that it had nowhere to write.
    emulated::SetConsole(true);
    EXPECT_TRUE(qv::HostClosed());
    EXPECT_TRUE(emulated::Dialogs().empty());
    EXPECT_TRUE(emulated::ConsoleWrites().empty());
    // One snapshot per watched name.
    EXPECT_EQ(emulated::SnapshotCalls(), 2);
}

TEST_F(HostGuardTest, QuietRefusalWritesOneLineAndShowsNothing) {
    qvtest::ChangeRunSettings([&](qv::RunSettings& settings) { settings.quiet = true; });
    emulated::SetConsole(true);
    // Both watched processes run, yet one line is expected: the guard stops at the first it finds.
    emulated::SetProcesses({u"Resolve.exe", u"quorvel-voice.exe"});

    EXPECT_FALSE(qv::HostClosed());

    EXPECT_EQ(emulated::ConsoleWrites(),
              std::vector<std::u16string>{u"DaVinci Resolve is open: quit it, then run this again.\r\n"});
    EXPECT_TRUE(emulated::Dialogs().empty());
    // Resolve was seen: the voice process is not looked for.
    EXPECT_EQ(emulated::SnapshotCalls(), 1);
}

TEST_F(HostGuardTest, OnlyTheVoiceProcessGetsTheSameLine) {
    qvtest::ChangeRunSettings([&](qv::RunSettings& settings) { settings.quiet = true; });
    emulated::SetConsole(true);
    emulated::SetProcesses({u"quorvel-voice.exe"});
    EXPECT_FALSE(qv::HostClosed());
    EXPECT_EQ(emulated::ConsoleWrites(),
              std::vector<std::u16string>{u"DaVinci Resolve is open: quit it, then run this again.\r\n"});
    // The first look, for Resolve, finds nothing; the second finds the voice process.
    EXPECT_EQ(emulated::SnapshotCalls(), 2);
}

TEST_F(HostGuardTest, AsksToQuitAndLooksAgainAfterTryAgain) {
    emulated::SetProcesses({u"Resolve.exe"});
    // Answer 100 is the Try again button. The callback attached to it swaps the process list, as
    // if the user had quit the program while the dialog was open.
    emulated::ScriptDialogs({{plat::S_OK, 100, [] { emulated::SetProcesses({u"explorer.exe"}); }}});

    EXPECT_TRUE(qv::HostClosed());

    // Stops the test here on a wrong count, because the next line takes the first record.
    ASSERT_EQ(emulated::Dialogs().size(), 1u);
    const emulated::DialogRecord& d = emulated::Dialogs()[0];
    EXPECT_EQ(d.mainInstruction, u"Quit DaVinci Resolve first");
    EXPECT_EQ(d.content, u"Quorvel can't change its files while DaVinci Resolve is open.");
    const std::vector<std::pair<int, std::u16string>> buttons = {{100, u"Try again"}, {101, u"Cancel"}};
    EXPECT_EQ(d.buttons, buttons);
    EXPECT_EQ(d.mainIconId, 1u);
    // First pass: one look (Resolve found). Second pass: two fresh looks.
    EXPECT_EQ(emulated::SnapshotCalls(), 3);
    EXPECT_TRUE(emulated::ConsoleWrites().empty());
}

TEST_F(HostGuardTest, TryAgainWhileStillRunningAsksAgainEachTime) {
    emulated::SetProcesses({u"quorvel-voice.exe"});
    // Two answers of Try again, then Cancel (101), which ends the loop with a refusal.
    emulated::ScriptDialogs({{plat::S_OK, 100, {}}, {plat::S_OK, 100, {}}, {plat::S_OK, 101, {}}});
    EXPECT_FALSE(qv::HostClosed());
    EXPECT_EQ(emulated::Dialogs().size(), 3u);
    // Three passes of two looks each: Resolve is not found, then the voice process is.
    EXPECT_EQ(emulated::SnapshotCalls(), 6);
}

TEST_F(HostGuardTest, HostQuitButVoiceStillRunningAsksAgain) {
    emulated::SetProcesses({u"Resolve.exe", u"quorvel-voice.exe"});
    // The first answer removes only Resolve, the second removes the voice process too, so the
    // guard must look for both names afresh after each answer.
    emulated::ScriptDialogs({{plat::S_OK, 100, [] { emulated::SetProcesses({u"quorvel-voice.exe"}); }},
                             {plat::S_OK, 100, [] { emulated::SetProcesses({}); }}});
    EXPECT_TRUE(qv::HostClosed());
    EXPECT_EQ(emulated::Dialogs().size(), 2u);
    // First pass: Resolve found at once, 1 look. Second: Resolve gone, voice found, 2 looks.
    // Third: neither found, 2 looks.
    EXPECT_EQ(emulated::SnapshotCalls(), 1 + 2 + 2);
}

// One way a dialog can end without consent to try again: the result of the dialog call and the
// button id it reports.
struct GiveUp {
    const char* name;
    plat::HRESULT hr;
    int buttonId;
};
// Parameters show up in test names and failure messages by their name.
void PrintTo(const GiveUp& c, std::ostream* os) { *os << c.name; }

class HostGuardGivesUp : public FreshMachineParamTest<GiveUp> {};

TEST_P(HostGuardGivesUp, AnythingButTryAgainGivesUp) {
    const GiveUp& c = GetParam();
    emulated::SetProcesses({u"Resolve.exe"});
    // A second answer in reserve: a guard that wrongly asked again would end on it, not loop.
    emulated::ScriptDialogs({{c.hr, c.buttonId, {}}, {plat::S_OK, 101, {}}});
    EXPECT_FALSE(qv::HostClosed());
    // Exactly one dialog: the guard took the first answer as final and left the reserve unused.
    EXPECT_EQ(emulated::Dialogs().size(), 1u);
    EXPECT_EQ(emulated::OpenHandleCount(), 0);
}

// Esc reports IDCANCEL, not the Cancel button's own 101, and both must give up. The failed dialog
// carries 100 on purpose: a guard that looked only at the button id would take it for Try again.
INSTANTIATE_TEST_SUITE_P(Answers, HostGuardGivesUp,
                         ::testing::Values(GiveUp{"Cancel", plat::S_OK, 101}, GiveUp{"Esc", plat::S_OK, plat::IDCANCEL},
                                           GiveUp{"DialogFailed", plat::E_FAIL, 100}),
                         [](const ::testing::TestParamInfo<GiveUp>& info) { return std::string(info.param.name); });

TEST_F(HostGuardTest, ProcessListThatCannotBeTakenCountsAsNotRunning) {
    // The second argument makes taking the snapshot fail, although Resolve is in the list.
    emulated::SetProcesses({u"Resolve.exe"}, true);
    EXPECT_TRUE(qv::HostClosed());
    EXPECT_TRUE(emulated::Dialogs().empty());
    // The failure of the first look does not end the pass; the second name is still looked for.
    EXPECT_EQ(emulated::SnapshotCalls(), 2);
}

TEST_F(HostGuardTest, FirstEntryThatCannotBeReadCountsAsNotRunning) {
    emulated::SetProcesses({u"Resolve.exe", u"quorvel-voice.exe"});
    // Here the snapshot is taken but reading its first entry fails. The snapshot handle must be
    // closed on this path too, which the fixture checks at the end.
    emulated::FailFunction("Process32FirstW", plat::ERROR_NO_MORE_FILES);
    EXPECT_TRUE(qv::HostClosed());
    EXPECT_TRUE(emulated::Dialogs().empty());
}

TEST_F(HostGuardTest, EmptyProcessListCountsAsNotRunning) {
    // No entries at all, unlike the cases above where the list could not be taken or read.
    emulated::SetProcesses({});
    EXPECT_TRUE(qv::HostClosed());
    EXPECT_TRUE(emulated::Dialogs().empty());
}

TEST_F(HostGuardTest, LastProcessInTheListIsSeen) {
    // Resolve comes last, so a scan that stopped before comparing the final entry would miss it.
    emulated::SetProcesses({u"a.exe", u"b.exe", u"c.exe", u"Resolve.exe"});
    EXPECT_TRUE(qv::ProcessRunning(u"Resolve.exe"));
    // Searches the whole list without a match, so reaching its end must give false.
    EXPECT_FALSE(qv::ProcessRunning(u"quorvel-voice.exe"));
}

}  // namespace
