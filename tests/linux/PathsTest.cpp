/*
 * Checks the path and name helpers in qv against literal inputs and results. The join, parent and
 * folding cases compare strings only, so their rows are independent of each other. The suffix case
 * depends on a process id and a tick count, which it sets on the emulated platform, once a sandbox
 * is in place, so that the expected text is fixed.
 */
#include <gtest/gtest.h>

#include "fs/Names.h"
#include "fs/Paths.h"
#include "platform/emulated/EmulatedPlatform.h"
#include "tests/linux/Sandbox.h"

namespace {

using qv::JoinPath;
using qv::ParentPath;

struct JoinCase {
    std::u16string base, name, expected;
};

// A backslash is added unless the base is empty or already ends in one; a forward slash does not
// count as an ending.
TEST(JoinPath, JoinsWithOneBackslash) {
    const JoinCase cases[] = {
        {u"C:\\Data", u"x", u"C:\\Data\\x"},
        {u"C:\\", u"x", u"C:\\x"},
        {u"", u"x", u"x"},
        {u"C:\\Data/", u"x", u"C:\\Data/\\x"},
        {u"C:\\Data", u"\\x", u"C:\\Data\\\\x"},
        {u"C:\\Data", u"", u"C:\\Data\\"},
        {u"D:\\Test\\", qv::kBundleName, u"D:\\Test\\Quorvel.ofx.bundle"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(JoinPath(c.base, c.name), c.expected) << emulated::U8(c.base) << " + " << emulated::U8(c.name);
    }
}

// Only a backslash separates, so C:/a/b has no parent.
TEST(ParentPath, CutsAtTheLastBackslash) {
    const std::pair<std::u16string, std::u16string> cases[] = {
        {u"C:\\a\\b", u"C:\\a"}, {u"C:\\a\\", u"C:\\a"}, {u"C:\\", u"C:"}, {u"a", u""}, {u"\\a", u""}, {u"", u""},
        {u"C:/a/b", u""},
    };
    for (const auto& [path, parent] : cases) EXPECT_EQ(ParentPath(path), parent) << emulated::U8(path);
}

TEST(ParentPath, ThreeStepsFromTheInstalledUninstallerGiveTheBundle) {
    const std::u16string bundle = u"C:\\Program Files\\Common Files\\OFX\\Plugins\\Quorvel.ofx.bundle";
    const std::u16string uninstaller = JoinPath(bundle, qv::kUninstallerRelPath);
    EXPECT_EQ(ParentPath(ParentPath(ParentPath(uninstaller))), bundle);
}

TEST(UniqueSuffix, IsProcessIdDashTickCount) {
    qvtest::FreshMachineScope sandbox;
    emulated::SetProcessId(612);
    // A step of 0 keeps the tick count at the value set below.
    emulated::SetTickStep(0);
    emulated::SetTickCount(905);
    EXPECT_EQ(qv::UniqueSuffix(), u"612-905");
    emulated::SetTickCount(0);
    EXPECT_EQ(qv::UniqueSuffix(), u"612-0");
    // The largest 32-bit id and 64-bit count must print in full, unsigned.
    emulated::SetProcessId(4294967295u);
    emulated::SetTickCount(18446744073709551615ull);
    EXPECT_EQ(qv::UniqueSuffix(), u"4294967295-18446744073709551615");
}

TEST(AsciiFolding, FoldsOnlyAsciiLetters) {
    EXPECT_TRUE(qv::EqualsAsciiNoCase(u"/QUIET", u"/quiet"));
    EXPECT_FALSE(qv::EqualsAsciiNoCase(u"/quiet ", u"/quiet"));
    // U+00C9 and U+00E9 are case partners outside ASCII: not folded.
    EXPECT_FALSE(qv::EqualsAsciiNoCase(u"\u00C9", u"\u00E9"));
    // The Kelvin sign upper-cases to K in Unicode, but is not an ASCII letter.
    EXPECT_FALSE(qv::EqualsAsciiNoCase(u"\u212A", u"k"));
    EXPECT_TRUE(qv::StartsWithAsciiNoCase(u"QUORVEL.OFX.BUNDLE.OLD-7", u"Quorvel.ofx.bundle.old-"));
    EXPECT_FALSE(qv::StartsWithAsciiNoCase(u"Quorvel", u"Quorvel.ofx"));
}

}  // namespace
