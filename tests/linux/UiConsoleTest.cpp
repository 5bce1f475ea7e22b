// Quiet-mode console lines: one attachment per process, CONOUT$ per line.
#include <string>

#include "FreshMachine.h"
#include "ui/Ui.h"

namespace {

using qvtest::FreshMachineTest;

// Runs qv::ConsoleLine against the emulated console and checks what reaches it. SetUp turns quiet
// mode on, because in interactive mode the function returns without a single platform call. The
// first quiet line tries to attach to the console, and the outcome, good or bad, is kept for the
// lines that follow. Each line then opens the console, writes and closes it again, so a failure
// there costs one line and not the next. ResetConsoleAttachmentForTests clears the kept outcome.
class ConsoleTest : public FreshMachineTest {
protected:
    void SetUp() override {
        FreshMachineTest::SetUp();
        qvtest::ChangeRunSettings([&](qv::RunSettings& settings) { settings.quiet = true; });
    }
};

TEST_F(ConsoleTest, InteractiveModeNeverTouchesTheConsole) {
    qvtest::ChangeRunSettings([&](qv::RunSettings& settings) { settings.quiet = false; });
    emulated::SetConsole(true);
    qv::ConsoleLine(u"hello");
    EXPECT_EQ(emulated::AttachCalls(), 0);
    EXPECT_TRUE(emulated::ConsoleWrites().empty());
    // Stricter than the two checks above: no counted platform call of another kind may happen
    // either.
    EXPECT_EQ(emulated::CallCount(), 0u);
}

TEST_F(ConsoleTest, EachLineEndsInCrLfAndTheConsoleIsClosedAfterIt) {
    emulated::SetConsole(true);
    qv::ConsoleLine(u"first");
    qv::ConsoleLine(u"");
    qv::ConsoleLine(u"third");
    ASSERT_EQ(emulated::ConsoleWrites().size(), 3u);
    EXPECT_EQ(emulated::ConsoleWrites()[0], u"first\r\n");
    EXPECT_EQ(emulated::ConsoleWrites()[1], u"\r\n");
    EXPECT_EQ(emulated::ConsoleWrites()[2], u"third\r\n");
    // Three lines share one attachment, while the handle is opened and closed per line.
    EXPECT_EQ(emulated::AttachCalls(), 1);
    EXPECT_EQ(emulated::OpenHandleCount(), 0);
}

TEST_F(ConsoleTest, AttachIsTriedOnceEvenAfterItFailed) {
    emulated::SetConsole(false);
    qv::ConsoleLine(u"lost");
    qv::ConsoleLine(u"lost too");
    EXPECT_EQ(emulated::AttachCalls(), 1);
    EXPECT_TRUE(emulated::ConsoleWrites().empty());
    // A failed attach leaves nothing to open.
    int creates = 0;
    // The comparison adds 1 for a match and 0 otherwise.
    for (const std::string& call : emulated::CallLog()) creates += call == "CreateFileW";
    EXPECT_EQ(creates, 0);
}

TEST_F(ConsoleTest, ConsoleThatCannotBeOpenedLosesOnlyThatLine) {
    emulated::SetConsole(true);
    // The last argument limits the failure to one call, so the second line opens the console
    // normally.
    emulated::FailFunction("CreateFileW", plat::ERROR_ACCESS_DENIED, 1);
    qv::ConsoleLine(u"lost");
    qv::ConsoleLine(u"kept");
    ASSERT_EQ(emulated::ConsoleWrites().size(), 1u);
    EXPECT_EQ(emulated::ConsoleWrites()[0], u"kept\r\n");
    EXPECT_EQ(emulated::AttachCalls(), 1);
    EXPECT_EQ(emulated::OpenHandleCount(), 0);
}

TEST_F(ConsoleTest, ConoutThatNeverOpensWritesNothing) {
    emulated::SetConsole(true, false);
    qv::ConsoleLine(u"lost");
    EXPECT_TRUE(emulated::ConsoleWrites().empty());
    EXPECT_EQ(emulated::OpenHandleCount(), 0);
}

TEST_F(ConsoleTest, FailedWriteIsIgnoredAndTheHandleStillClosed) {
    emulated::SetConsole(true);
    emulated::FailFunction("WriteConsoleW", plat::ERROR_INVALID_HANDLE, 1);
    qv::ConsoleLine(u"dropped");
    qv::ConsoleLine(u"next");
    EXPECT_EQ(emulated::OpenHandleCount(), 0);
    // Only the last write is compared, so the test holds whether or not the emulation records the
    // failed one.
    ASSERT_FALSE(emulated::ConsoleWrites().empty());
    EXPECT_EQ(emulated::ConsoleWrites().back(), u"next\r\n");
}

TEST_F(ConsoleTest, NonAsciiTextIsWrittenUnchanged) {
    emulated::SetConsole(true);
    // The final character lies outside the 16-bit range and takes two char16_t units, so a length
    // counted in characters would cut the text short.
    const std::u16string text = u"installed 1.0 in C:\\Programme\\Gemeinsame Dateien \u00e9\u65e5\u672c \U0001F3AC";
    qv::ConsoleLine(text);
    ASSERT_EQ(emulated::ConsoleWrites().size(), 1u);
    EXPECT_EQ(emulated::ConsoleWrites()[0], text + u"\r\n");
}

TEST_F(ConsoleTest, ResettingForTestsMakesTheNextLineAttachAgain) {
    emulated::SetConsole(false);
    qv::ConsoleLine(u"lost");
    // Without this reset the failed attach would still count and "written" would be lost too.
    qv::ResetConsoleAttachmentForTests();
    emulated::SetConsole(true);
    qv::ConsoleLine(u"written");
    ASSERT_EQ(emulated::ConsoleWrites().size(), 1u);
    EXPECT_EQ(emulated::ConsoleWrites()[0], u"written\r\n");
}

}  // namespace
