// SystemErrorText: the system's sentence for a code, without its line end.
#include <ostream>
#include <string>

#include "FreshMachine.h"
#include "ui/MessageTrim.h"
#include "ui/Ui.h"

namespace {

using qvtest::FreshMachineParamTest;
using qvtest::FreshMachineTest;

// Checks qv::SystemErrorText, which looks up the system's message for a code, and
// qv::TrimMessageEnd, which strips the end of such a message. A lookup that finds nothing gives a
// fixed sentence, so callers get text for unknown codes too. The lookup tests run on the emulated
// machine, where calls can be counted and made to fail. The trimming tests are a plain table of
// text in and text out.
struct ErrorCase {
    const char* name;
    // Unsigned, since a value such as 0xDEADBEEF does not fit a signed 32-bit integer.
    std::uint32_t code;
    std::u16string expected;
};
// Parameters show up in test names and failure messages by their name.
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class SystemErrorTextTable : public FreshMachineParamTest<ErrorCase> {};

TEST_P(SystemErrorTextTable, GivesTheSystemSentence) {
    const ErrorCase& c = GetParam();
    EXPECT_EQ(qv::SystemErrorText(c.code), c.expected);
    // The system's buffer is released, whether or not there was one.
    EXPECT_EQ(emulated::OpenHandleCount(), 0);
}

// The expected sentences have no line end. A large and a small unknown code both lead to the same
// fallback.
INSTANTIATE_TEST_SUITE_P(
    Table, SystemErrorTextTable,
    ::testing::Values(ErrorCase{"AccessDenied", 5, u"Access is denied."},
                      ErrorCase{"DiskFull", 112, u"There is not enough space on the disk."},
                      ErrorCase{"SharingViolation", 32,
                                u"The process cannot access the file because it is being used by another process."},
                      ErrorCase{"UnknownCode", 0xDEADBEEFu, u"Windows refused the change."},
                      ErrorCase{"UnknownSmallCode", 9999, u"Windows refused the change."}),
    [](const ::testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

class SystemErrorTextTest : public FreshMachineTest {};

TEST_F(SystemErrorTextTest, FailedLookupGivesTheFallback) {
    // Only one call fails, so the second lookup of the same code must succeed: the fallback is not
    // remembered.
    emulated::FailFunction("FormatMessageW", 317, 1);  // ERROR_MR_MID_NOT_FOUND
    EXPECT_EQ(qv::SystemErrorText(5), u"Windows refused the change.");
    EXPECT_EQ(qv::SystemErrorText(5), u"Access is denied.");
}

TEST_F(SystemErrorTextTest, AsksTheSystemOnceAndFreesItsBuffer) {
    EXPECT_EQ(qv::SystemErrorText(2), u"The system cannot find the file specified.");
    // The whole log is compared, so a retry or a second release would fail. LocalFree comes last
    // because the text has to be taken out of the system's buffer first.
    EXPECT_EQ(emulated::CallLog(), (std::vector<std::string>{"FormatMessageW", "LocalFree"}));
}

struct TrimCase {
    const char* name;
    std::u16string text;
    std::u16string expected;
};
// Parameters show up in test names and failure messages by their name.
void PrintTo(const TrimCase& c, std::ostream* os) { *os << c.name; }

// Needs no emulated machine, because the function under test works on its argument alone.
class MessageEndTable : public ::testing::TestWithParam<TrimCase> {};

TEST_P(MessageEndTable, RemovesOnlyTrailingLineEndsAndSpaces) {
    EXPECT_EQ(qv::TrimMessageEnd(GetParam().text), GetParam().expected);
}

// Trimming goes back from the end and stops at the first character that is not a carriage return,
// a line feed or a space. "Text.\t\r\n" therefore loses two characters and keeps its tab, and the
// line break between two sentences survives. A text made only of such characters becomes empty.
INSTANTIATE_TEST_SUITE_P(Table, MessageEndTable,
                         ::testing::Values(TrimCase{"CrLf", u"Access is denied.\r\n", u"Access is denied."},
                                           TrimCase{"SpaceBeforeCrLf", u"The wait operation timed out. \r\n",
                                                    u"The wait operation timed out."},
                                           TrimCase{"AnyMix", u"Text.\n \r\r\n  \n", u"Text."},
                                           TrimCase{"InsertKept", u"%1 is not a valid Win32 application.\r\n",
                                                    u"%1 is not a valid Win32 application."},
                                           TrimCase{"InsideAndStartUntouched", u" \r\nLine one.\r\nLine  two.\r\n",
                                                    u" \r\nLine one.\r\nLine  two."},
                                           TrimCase{"TabIsNotTrimmed", u"Text.\t\r\n", u"Text.\t"},
                                           TrimCase{"NonBreakingSpaceIsNotTrimmed", u"Text.\u00a0\r\n", u"Text.\u00a0"},
                                           TrimCase{"OnlyLineEnds", u" \r\n ", u""}, TrimCase{"Empty", u"", u""},
                                           TrimCase{"NothingToTrim", u"Done.", u"Done."}),
                         [](const ::testing::TestParamInfo<TrimCase>& info) { return std::string(info.param.name); });

}  // namespace
