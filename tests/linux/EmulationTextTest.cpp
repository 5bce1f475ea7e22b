// Text calls of the emulation: command-line splitting, strict UTF-8,
// ordinal comparison, system message texts (one for every code the program
// can meet).
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "EmulationTesting.h"
#include "ui/Texts.h"
#include "ui/Ui.h"

namespace qvtest {
namespace {

using namespace plat;

class EmulationTextTest : public EmulationTest {};

// FormatMessageW's last error when it has no text for a code (ERROR_MR_MID_NOT_FOUND).
constexpr DWORD kNoMessageText = 317;

std::vector<std::u16string> Split(const std::u16string& line) {
    int count = -1;
    LPWSTR* argv = CommandLineToArgvW(line.c_str(), &count);
    std::vector<std::u16string> args;
    if (argv == nullptr) return args;
    for (int i = 0; i < count; ++i) args.emplace_back(argv[i]);
    EXPECT_EQ(argv[count], nullptr);
    EXPECT_EQ(LocalFree(argv), nullptr);
    return args;
}

TEST_F(EmulationTextTest, CommandLineToArgvFollowsTheWindowsRules) {
    struct Case {
        const char16_t* line;
        std::vector<std::u16string> args;
    };
    const std::vector<Case> cases = {
        {u"prog", {u"prog"}},
        {u"\"C:\\Program Files\\x.exe\" /quiet", {u"C:\\Program Files\\x.exe", u"/quiet"}},
        // Argument 0: no backslash processing, up to the closing quote.
        {u"\"C:\\dir\\\" a", {u"C:\\dir\\", u"a"}},
        {u"C:\\a\\\"b c", {u"C:\\a\\\"b", u"c"}},
        {u"\"a b\"c d", {u"a b", u"c", u"d"}},
        // Later arguments.
        {u"p a\tb   c  ", {u"p", u"a", u"b", u"c"}},
        {u"p \"a b c\" d e", {u"p", u"a b c", u"d", u"e"}},
        {u"p \"ab\\\"c\" \"\\\\\" d", {u"p", u"ab\"c", u"\\", u"d"}},
        {u"p a\\\\\\b d\"e f\"g h", {u"p", u"a\\\\\\b", u"de fg", u"h"}},
        {u"p a\\\\\\\"b c d", {u"p", u"a\\\"b", u"c", u"d"}},
        {u"p a\\\\\\\\\"b c\" d e", {u"p", u"a\\\\b c", u"d", u"e"}},
        // "" inside quotes: a literal quote, and quoting goes on.
        {u"p a\"b\"\" c d", {u"p", u"ab\" c d"}},
        {u"p \"\"\"a\"\"\"", {u"p", u"\"a\""}},
        {u"p \"\"", {u"p", u""}},
        {u"p a\"\"b", {u"p", u"ab"}},
        {u"p \"C:\\temp\\\" x y", {u"p", u"C:\\temp\" x y"}},
        // Leading blanks make argument 0 empty.
        {u" p q", {u"", u"p", u"q"}},
        {u"p /REMOVE /Quiet", {u"p", u"/REMOVE", u"/Quiet"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Split(c.line), c.args) << emulated::U8(c.line);
    }
    EXPECT_EQ(emulated::OpenHandleCount(), 0);
}

TEST_F(EmulationTextTest, AnEmptyCommandLineGivesTheModulePath) {
    emulated::SetModulePath(u"C:\\Somewhere\\setup.exe");
    EXPECT_EQ(Split(u""), (std::vector<std::u16string>{u"C:\\Somewhere\\setup.exe"}));
    emulated::SetCommandLine(u"\"C:\\x.exe\" /quiet");
    EXPECT_EQ(std::u16string(GetCommandLineW()), u"\"C:\\x.exe\" /quiet");
    int count = 0;
    auto [argv, error] = WithError([] { return CommandLineToArgvW(u"x", nullptr); });
    EXPECT_EQ(argv, nullptr);
    EXPECT_EQ(error, ERROR_INVALID_PARAMETER);
    emulated::FailFunction("CommandLineToArgvW", ERROR_NOT_ENOUGH_MEMORY, 1);
    EXPECT_EQ(CommandLineToArgvW(u"x", &count), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
}

TEST_F(EmulationTextTest, Utf8IsConvertedStrictly) {
    struct Case {
        std::string bytes;
        std::u16string wide;  // empty with valid == false: rejected
        bool valid;
    };
    const std::vector<Case> cases = {
        {"plain", u"plain", true},
        {"\xC3\xA9t\xC3\xA9", u"\u00E9t\u00E9", true},
        {"\xE2\x82\xAC", u"\u20AC", true},
        {"\xF0\x9F\x98\x80", u"\U0001F600", true},
        {"\xEF\xBF\xBF", u"\uFFFF", true},
        {"\xF4\x8F\xBF\xBF", u"\U0010FFFF", true},
        {std::string("a\0b", 3), std::u16string(u"a\0b", 3), true},
        {"\xC0\xAF", u"", false},          // overlong '/'
        {"\xC0\x80", u"", false},          // overlong NUL
        {"\xE0\x80\xAF", u"", false},      // overlong, three bytes
        {"\xF0\x80\x80\xAF", u"", false},  // overlong, four bytes
        {"\xED\xA0\x80", u"", false},      // U+D800
        {"\xED\xBF\xBF", u"", false},      // U+DFFF
        {"\xF4\x90\x80\x80", u"", false},  // above U+10FFFF
        {"\xF5\x80\x80\x80", u"", false},
        {"\x80", u"", false},  // lone continuation byte
        {"a\xBF", u"", false},
        {"\xC3", u"", false},  // truncated
        {"\xE2\x82", u"", false},
        {"\xF0\x9F\x98", u"", false},
        {"\xFE", u"", false},
        {"\xC3\x28", u"", false},  // continuation missing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.bytes));
        const int length = static_cast<int>(c.bytes.size());
        auto [needed, error] = WithError(
            [&] { return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, c.bytes.data(), length, nullptr, 0); });
        if (!c.valid) {
            EXPECT_EQ(needed, 0);
            EXPECT_EQ(error, ERROR_NO_UNICODE_TRANSLATION);
            continue;
        }
        ASSERT_EQ(needed, static_cast<int>(c.wide.size()));
        std::u16string out(static_cast<std::size_t>(needed), u'?');
        EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, c.bytes.data(), length, out.data(), needed),
                  needed);
        EXPECT_EQ(out, c.wide);
    }
}

TEST_F(EmulationTextTest, Utf8ParameterRules) {
    auto [zero, zeroError] =
        WithError([] { return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "x", 0, nullptr, 0); });
    EXPECT_EQ(zero, 0);
    EXPECT_EQ(zeroError, ERROR_INVALID_PARAMETER);
    // -1: zero-terminated, the terminator counted.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "ab", -1, nullptr, 0), 3);
    char16_t small[2];
    auto [tooSmall, smallError] =
        WithError([&] { return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "abc", 3, small, 2); });
    EXPECT_EQ(tooSmall, 0);
    EXPECT_EQ(smallError, ERROR_INSUFFICIENT_BUFFER);
    // Without the strict flag an invalid sequence becomes U+FFFD.
    char16_t out[4] = {};
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "a\x80z", 3, out, 4), 3);
    EXPECT_EQ(std::u16string(out, 3), u"a\uFFFDz");
}

TEST_F(EmulationTextTest, CompareStringOrdinalUpperCasesWhenAskedTo) {
    struct Case {
        const char16_t* a;
        const char16_t* b;
        BOOL ignoreCase;
        int result;
    };
    const Case cases[] = {
        {u"C:\\Program Files\\x", u"c:\\program files\\X", TRUE, CSTR_EQUAL},
        {u"C:\\Program Files\\x", u"c:\\program files\\X", FALSE, CSTR_LESS_THAN},
        {u"\u00E9t\u00E9", u"\u00C9T\u00C9", TRUE, CSTR_EQUAL},
        {u"\u0434\u043E\u043C", u"\u0414\u041E\u041C", TRUE, CSTR_EQUAL},
        {u"a", u"ab", TRUE, CSTR_LESS_THAN},
        {u"b", u"A", TRUE, CSTR_GREATER_THAN},
        {u"_", u"a", TRUE, CSTR_GREATER_THAN},  // '_' 0x5F against 'A' 0x41
        {u"", u"", FALSE, CSTR_EQUAL},
        {u"stra\u00DFe", u"STRASSE", TRUE, CSTR_GREATER_THAN},  // no expansion in ordinal comparison
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CompareStringOrdinal(c.a, -1, c.b, -1, c.ignoreCase), c.result)
            << emulated::U8(c.a) << " / " << emulated::U8(c.b);
    }
    EXPECT_EQ(CompareStringOrdinal(u"abcX", 3, u"ABCY", 3, TRUE), CSTR_EQUAL);
    auto [invalid, error] = WithError([] { return CompareStringOrdinal(nullptr, -1, u"a", -1, TRUE); });
    EXPECT_EQ(invalid, 0);
    EXPECT_EQ(error, ERROR_INVALID_PARAMETER);
}

// The Win32 codes the program can meet, by the names the sources use: those
// its own failure paths name (the product's folders), those the emulated
// calls fail with (platform/emulated) and those the tests make calls fail with
// (tests/linux), and the codes the tests give FailFunction and FailCall as
// plain numbers. Read from the sources when the test runs, so a code that a
// new failure path or test brings in is checked without a list to keep.
std::string ReadSource(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A comment may name a code the program never reports (the exit codes of
// Windows Installer are named after ERROR_ constants): only code counts.
std::string WithoutLineComments(const std::string& text) {
    static const std::regex comment(R"(//[^\n]*)");
    return std::regex_replace(text, comment, "");
}

std::vector<std::string> SourcesUnder(const std::vector<std::string>& folders) {
    std::vector<std::string> texts;
    for (const std::string& folder : folders) {
        for (const auto& entry :
             std::filesystem::recursive_directory_iterator(std::string(QV_SOURCE_DIR) + "/" + folder)) {
            const std::string extension = entry.path().extension().string();
            if (entry.is_regular_file() && (extension == ".cpp" || extension == ".h"))
                texts.push_back(WithoutLineComments(ReadSource(entry.path())));
        }
    }
    return texts;
}

// The values of the ERROR_ constants that the platform header and the emulation define.
std::map<std::string, DWORD> ErrorConstants() {
    std::map<std::string, DWORD> values;
    const std::regex definition(R"(constexpr\s+DWORD\s+(ERROR_[A-Z0-9_]+)\s*=\s*(\d+)\s*;)");
    for (const char* header : {"/platform/Platform.h", "/platform/emulated/EmulatedState.h"}) {
        const std::string text = ReadSource(std::string(QV_SOURCE_DIR) + header);
        for (std::sregex_iterator it(text.begin(), text.end(), definition), end; it != end; ++it) {
            values[(*it)[1]] = static_cast<DWORD>(std::stoul((*it)[2]));
        }
    }
    return values;
}

std::map<DWORD, std::string> CodesTheProgramCanMeet() {
    const std::map<std::string, DWORD> values = ErrorConstants();
    std::map<DWORD, std::string> codes;
    const std::regex name(R"(\bERROR_[A-Z0-9_]+)");
    const std::regex injected(R"(Fail(?:Function|Call)\([^,;]+,\s*(\d+)u?\s*[,)])");
    for (const std::string& text : SourcesUnder(
             {"app", "ui", "payload", "fs", "transactions", "system", "common", "platform/emulated", "tests/linux"})) {
        for (std::sregex_iterator it(text.begin(), text.end(), name), end; it != end; ++it) {
            const auto value = values.find(it->str());
            // A name without a value here is a code this test cannot check: that is a failure of its own.
            EXPECT_NE(value, values.end()) << it->str() << " is not defined in Platform.h or EmulatedState.h";
            if (value != values.end()) codes.emplace(value->second, it->str());
        }
        for (std::sregex_iterator it(text.begin(), text.end(), injected), end; it != end; ++it) {
            codes.emplace(static_cast<DWORD>(std::stoul((*it)[1])), "injected as " + (*it)[1].str());
        }
    }
    // FormatMessageW's own answer when it has no text for a code: it reaches no report.
    codes.erase(kNoMessageText);
    return codes;
}

TEST_F(EmulationTextTest, EveryCodeTheProgramCanMeetHasASystemText) {
    const std::map<DWORD, std::string> codes = CodesTheProgramCanMeet();
    // The scan must see the codes the removal and the install are known to report.
    for (DWORD known : {ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION, ERROR_DISK_FULL, ERROR_WRITE_PROTECT}) {
        EXPECT_EQ(codes.count(known), 1u) << known;
    }
    for (const auto& [code, name] : codes) {
        SCOPED_TRACE(name + " (" + std::to_string(code) + ")");
        const std::u16string text = qv::SystemErrorText(code);
        EXPECT_NE(text, qv::kUnknownErrorText) << "the report would say only that Windows refused the change";
        EXPECT_FALSE(text.empty());
        EXPECT_EQ(emulated::OpenHandleCount(), 0);
    }
}

TEST_F(EmulationTextTest, FormatMessageHandsOutItsBufferAndFailsForAnUnknownCode) {
    const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM;
    ASSERT_EQ(flags, 0x1300u);
    {
        LPWSTR text = nullptr;
        DWORD length =
            FormatMessageW(flags, nullptr, ERROR_ACCESS_DENIED, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(std::u16string(text), u"Access is denied.\r\n");
        EXPECT_EQ(length, 19u);
        EXPECT_EQ(emulated::OpenHandleCount(), 1) << "the buffer is the program's until LocalFree";
        EXPECT_EQ(LocalFree(text), nullptr);
    }
    LPWSTR text = nullptr;
    auto [length, error] = WithError(
        [&] { return FormatMessageW(flags, nullptr, 0xDEAD, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr); });
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(error, kNoMessageText);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(emulated::OpenHandleCount(), 0);
    int foreign = 0;
    EXPECT_EQ(LocalFree(&foreign), &foreign) << "memory the system did not hand out is refused";
}

}  // namespace
}  // namespace qvtest
