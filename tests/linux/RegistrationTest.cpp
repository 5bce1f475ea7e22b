// The uninstall entry: what is written, what is read back, when it is deleted.
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "FreshMachine.h"
#include "common/Product.h"
#include "common/RunSettings.h"
#include "fs/Names.h"
#include "system/Registration.h"

namespace {

using qvtest::FreshMachineParamTest;
using qvtest::FreshMachineTest;
using qvtest::Utf16Units;

// The tests treat this path as plain text to register and compare. Its spaces matter, because the
// uninstall commands built from it must be quoted, and its mixed case lets a case pass the same
// place in other letters.
const std::u16string kBundle = u"C:\\Program Files\\Common Files\\OFX\\Plugins\\Quorvel.ofx.bundle";
const std::u16string kUninstaller = kBundle + u"\\Contents\\Win64\\Uninstall Quorvel.exe";

// Gives the bytes of a REG_SZ value: each UTF-16 unit low byte first, then a two-byte terminator
// that counts towards the stored size. So "1" becomes 31 00 00 00, and an empty text is two zero
// bytes rather than none.
std::vector<std::uint8_t> TextBytes(const std::u16string& text) {
    std::vector<std::uint8_t> bytes;
    for (char16_t c : text) {
        bytes.push_back(static_cast<std::uint8_t>(c & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    bytes.push_back(0);
    bytes.push_back(0);
    return bytes;
}

// Puts a value straight into the emulated registry, creating the key if needed, so a test can set
// up an entry without the code under test. It appends and never replaces: putting the same name
// twice leaves two values, and FindValue would return the first.
void PutValue(const std::u16string& name, plat::DWORD type, std::vector<std::uint8_t> data) {
    emulated::Registry()[qv::kUninstallKey].values.push_back({name, {type, std::move(data)}});
}

void PutText(const std::u16string& name, const std::u16string& text) { PutValue(name, plat::REG_SZ, TextBytes(text)); }

// Returns the stored value itself, so a test can check type and raw bytes, which
// ReadUninstallValue does not show. The name must match exactly, letter case included. Null means
// that the key or the value is missing. The pointer leads into the live registry, so use it before
// values are added or the key is deleted.
const emulated::RegistryValue* FindValue(const std::u16string& name) {
    const emulated::RegistryKey* key = emulated::FindKey(qv::kUninstallKey);
    if (key == nullptr) return nullptr;
    for (const auto& [valueName, value] : key->values) {
        if (valueName == name) return &value;
    }
    return nullptr;
}

// Adds to every registration test two checks made after its body: no registry call used the wrong
// view, and no handle was left open. A derived fixture that overrides TearDown has to call this
// one or it loses both.
class RegistrationTest : public FreshMachineTest {
protected:
    void TearDown() override {
        // Every registry call of every test goes to the 64-bit view.
        EXPECT_TRUE(emulated::RegistryViewMistakes().empty());
        EXPECT_EQ(emulated::OpenHandleCount(), 0);
        FreshMachineTest::TearDown();
    }
};

TEST_F(RegistrationTest, WritesTheTwelveValuesInOrder) {
    // The title is made to differ from the DisplayName expected below, which lacks "(test copy)".
    // If the entry took its name from the window title, the comparison would fail.
    qvtest::ChangeRunSettings(
        [&](qv::RunSettings& settings) { settings.windowTitle = u"Quorvel for DaVinci Resolve (test copy)"; });
    // A fixed date with a one-digit month and day, so InstallDate can be compared exactly and its
    // zero padding shows: 2026, 3, 7 gives 20260307.
    plat::SYSTEMTIME date{};
    date.wYear = 2026;
    date.wMonth = 3;
    date.wDay = 7;
    emulated::MachineAnswers().localTime = date;
    // The files lie at two depths below the bundle, so the expected size is reached only if
    // subdirectories are counted: 2000 + 8000 + 300 = 10,300, and 10,300 / 1024 rounds down to 10.
    emulated::WriteFile(kUninstaller, std::string(2000, 'u'));
    emulated::WriteFile(kBundle + u"\\Contents\\Win64\\Quorvel.ofx", std::string(8000, 'p'));
    emulated::WriteFile(kBundle + u"\\Contents\\Info.plist", std::string(300, 'i'));  // 10,300 bytes: 10 KiB

    ASSERT_TRUE(qv::RegisterUninstall(kBundle, u"1.2.3"));

    const emulated::RegistryKey* key = emulated::FindKey(qv::kUninstallKey);
    ASSERT_NE(key, nullptr);
    struct Expected {
        std::u16string name;
        plat::DWORD type;
        std::vector<std::uint8_t> data;
    };
    // The order counts, since the loop below compares by position. The two commands quote the
    // uninstaller's path because it holds spaces, with "/quiet" outside the quotes, while
    // DisplayIcon has no quotes and ends in the icon index ",0". DWORD data is listed low byte
    // first.
    const std::vector<Expected> expected = {
        {u"DisplayName", plat::REG_SZ, TextBytes(u"Quorvel for DaVinci Resolve")},
        {u"DisplayVersion", plat::REG_SZ, TextBytes(u"1.2.3")},
        {u"Publisher", plat::REG_SZ, TextBytes(u"Quorvel")},
        {u"DisplayIcon", plat::REG_SZ, TextBytes(kUninstaller + u",0")},
        {u"InstallLocation", plat::REG_SZ, TextBytes(kBundle)},
        {u"InstallDate", plat::REG_SZ, TextBytes(u"20260307")},
        {u"UninstallString", plat::REG_SZ, TextBytes(u"\"" + kUninstaller + u"\"")},
        {u"QuietUninstallString", plat::REG_SZ, TextBytes(u"\"" + kUninstaller + u"\" /quiet")},
        {u"URLInfoAbout", plat::REG_SZ, TextBytes(qv::kProductWebAddress)},
        {u"EstimatedSize", plat::REG_DWORD, {10, 0, 0, 0}},
        {u"NoModify", plat::REG_DWORD, {1, 0, 0, 0}},
        {u"NoRepair", plat::REG_DWORD, {1, 0, 0, 0}},
    };
    // This has to stop the test on a mismatch: the loop indexes the stored values by the expected
    // count and would run past the end of a shorter list.
    ASSERT_EQ(key->values.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(emulated::U8(expected[i].name));
        EXPECT_EQ(key->values[i].first, expected[i].name);
        EXPECT_EQ(key->values[i].second.type, expected[i].type);
        EXPECT_EQ(key->values[i].second.data, expected[i].data);
    }
    // Read back through the same path the uninstaller uses.
    EXPECT_EQ(qv::ReadUninstallValue(u"InstallLocation"), kBundle);
    // The text comes back without the terminator that was stored with it.
    EXPECT_EQ(qv::ReadUninstallValue(u"DisplayVersion"), u"1.2.3");
}

TEST_F(RegistrationTest, DateDigitsHaveLeadingZerosAndYearFirst) {
    plat::SYSTEMTIME date{};
    date.wYear = 2031;
    date.wMonth = 12;
    date.wDay = 31;
    emulated::MachineAnswers().localTime = date;
    ASSERT_TRUE(qv::RegisterUninstall(kBundle, u"1"));
    EXPECT_EQ(qv::ReadUninstallValue(u"InstallDate"), u"20311231");
    // The second date needs padding in both month and day. Registering again over the first entry
    // also shows that the old date is replaced.
    date.wMonth = 1;
    date.wDay = 2;
    emulated::MachineAnswers().localTime = date;
    ASSERT_TRUE(qv::RegisterUninstall(kBundle, u"1"));
    EXPECT_EQ(qv::ReadUninstallValue(u"InstallDate"), u"20310102");
}

// An empty version must still store its terminator. The value exists with two bytes of data, which
// differs from a missing value and from one of zero length.
TEST_F(RegistrationTest, EmptyVersionIsWrittenAsTwoBytes) {
    ASSERT_TRUE(qv::RegisterUninstall(kBundle, u""));
    const emulated::RegistryValue* value = FindValue(u"DisplayVersion");
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->type, plat::REG_SZ);
    EXPECT_EQ(value->data, (std::vector<std::uint8_t>{0, 0}));
}

TEST_F(RegistrationTest, RewritesOverAnEarlierEntryAndKeepsForeignValues) {
    PutText(u"DisplayVersion", u"0.9");
    PutText(u"Comments", u"left by someone else");
    ASSERT_TRUE(qv::RegisterUninstall(kBundle, u"1.0.1"));
    EXPECT_EQ(qv::ReadUninstallValue(u"DisplayVersion"), u"1.0.1");
    EXPECT_EQ(qv::ReadUninstallValue(u"Comments"), u"left by someone else");
    // Twelve values of our own plus the foreign "Comments" make 13. The old DisplayVersion is
    // overwritten in place; had it been added a second time, there would be 14.
    EXPECT_EQ(emulated::FindKey(qv::kUninstallKey)->values.size(), 13u);
}

TEST_F(RegistrationTest, KeyThatCannotBeCreatedWritesNothing) {
    emulated::FailFunction("RegCreateKeyExW", plat::ERROR_ACCESS_DENIED);
    EXPECT_FALSE(qv::RegisterUninstall(kBundle, u"1.0.1"));
    EXPECT_EQ(emulated::FindKey(qv::kUninstallKey), nullptr);
}

// The failure is limited to one call and hits DisplayName, the first value written. Registration
// carries on to NoRepair, the last one, and still reports success with 12 - 1 = 11 values: a lost
// value does not undo the entry, unlike a key that cannot be created.
TEST_F(RegistrationTest, OneValueThatCannotBeWrittenLeavesTheOthers) {
    emulated::FailFunction("RegSetValueExW", plat::ERROR_ACCESS_DENIED, 1);
    EXPECT_TRUE(qv::RegisterUninstall(kBundle, u"1.0.1"));
    const emulated::RegistryKey* key = emulated::FindKey(qv::kUninstallKey);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->values.size(), 11u);
    EXPECT_EQ(FindValue(u"DisplayName"), nullptr);
    EXPECT_NE(FindValue(u"NoRepair"), nullptr);
}

// A bundle size in bytes and the EstimatedSize expected for it. The expected number has 32 bits
// because it is stored as a REG_DWORD, while the byte count needs 64.
struct SizeCase {
    const char* name;
    std::uint64_t bytes;
    std::uint32_t kib;
};
// Parameters show up in test names and failure messages by their name.
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class EstimatedSizeTest : public FreshMachineParamTest<SizeCase> {};

TEST_P(EstimatedSizeTest, WholeKibibytesRoundedDown) {
    const SizeCase& c = GetParam();
    // Made even for the zero-byte case, so that the bundle exists and simply holds no file.
    emulated::MakeDirectory(kBundle);
    if (c.bytes > 0) {
        emulated::WriteFile(kBundle + u"\\data.bin", "");
        // Sets the length without writing data, because the largest cases are about 17 GB and 4
        // TiB. The empty file has to be written first, as truncate does not create one.
        ASSERT_EQ(::truncate(emulated::LinuxPath(kBundle + u"\\data.bin").c_str(), static_cast<off_t>(c.bytes)), 0);
    }
    ASSERT_TRUE(qv::RegisterUninstall(kBundle, u"1"));
    const emulated::RegistryValue* value = FindValue(u"EstimatedSize");
    ASSERT_NE(value, nullptr);
    // The expected bytes are worked out by shifting, lowest first, so they do not depend on the
    // host: 0x01020304 gives 04 03 02 01.
    const std::vector<std::uint8_t> le = {static_cast<std::uint8_t>(c.kib), static_cast<std::uint8_t>(c.kib >> 8),
                                          static_cast<std::uint8_t>(c.kib >> 16),
                                          static_cast<std::uint8_t>(c.kib >> 24)};
    EXPECT_EQ(value->type, plat::REG_DWORD);
    EXPECT_EQ(value->data, le);
    // These two checks are repeated here because this fixture does not derive from
    // RegistrationTest and so does not run its TearDown.
    EXPECT_TRUE(emulated::RegistryViewMistakes().empty());
    EXPECT_EQ(emulated::OpenHandleCount(), 0);
}

// The sizes sit on both sides of a KiB edge: 1023 gives 0 and 1024 gives 1, 2047 still gives 1 and
// 2048 gives 2.
INSTANTIATE_TEST_SUITE_P(KibEdges, EstimatedSizeTest,
                         ::testing::Values(SizeCase{"Empty", 0, 0}, SizeCase{"Bytes1023", 1023, 0},
                                           SizeCase{"Bytes1024", 1024, 1}, SizeCase{"Bytes2047", 2047, 1},
                                           SizeCase{"Bytes2048", 2048, 2},
                                           // checks the byte order
                                           SizeCase{"ByteOrder", 0x01020304ull << 10, 0x01020304u},
                                           // 2^32 + 3 KiB keeps only the low 32 bits
                                           SizeCase{"LowThirtyTwoBits", ((1ull << 32) + 3) << 10, 3u}),
                         [](const ::testing::TestParamInfo<SizeCase>& info) { return std::string(info.param.name); });

// The given path differs from the registered one in letter case alone, which Windows paths ignore,
// so the entry counts as ours and the whole key goes.
TEST_F(RegistrationTest, UnregistersInOtherLetterCase) {
    ASSERT_TRUE(qv::RegisterUninstall(kBundle, u"1.0.1"));
    qv::UnregisterIfOurs(u"c:\\PROGRAM FILES\\common files\\ofx\\plugins\\QUORVEL.OFX.BUNDLE");
    EXPECT_EQ(emulated::FindKey(qv::kUninstallKey), nullptr);
}

TEST_F(RegistrationTest, KeepsTheEntryOfAnotherPlace) {
    ASSERT_TRUE(qv::RegisterUninstall(kBundle, u"1.0.1"));
    // Apart from letter case the paths are compared as text, without being normalised. A trailing
    // backslash, another drive, short 8.3 names and a path one character shorter each count as
    // another place. The last one would catch a comparison that accepts a mere prefix.
    const std::vector<std::u16string> others = {kBundle + u"\\", u"D:\\Plugins\\Quorvel.ofx.bundle",
                                                u"C:\\PROGRA~1\\COMMON~1\\OFX\\Plugins\\Quorvel.ofx.bundle",
                                                kBundle.substr(0, kBundle.size() - 1)};
    for (const std::u16string& other : others) {
        qv::UnregisterIfOurs(other);
        EXPECT_NE(emulated::FindKey(qv::kUninstallKey), nullptr) << emulated::U8(other);
    }
}

// The final check also shows that looking for an entry does not create the key.
TEST_F(RegistrationTest, NoEntryToUnregisterIsFine) {
    qv::UnregisterIfOurs(kBundle);
    EXPECT_EQ(emulated::FindKey(qv::kUninstallKey), nullptr);
}

TEST_F(RegistrationTest, UnreadableLocationCountsAsNotOurs) {
    // A location too long for the read buffer, and one of the wrong type: both read as empty.
    const std::u16string longPath = u"C:\\" + std::u16string(2100, u'x');
    // The same text is stored and asked for, so a full read would match and delete the key. It
    // stays because 3 + 2100 characters exceed the 2047 that can be read, and the location comes
    // back empty.
    PutText(u"InstallLocation", longPath);
    qv::UnregisterIfOurs(longPath);
    EXPECT_NE(emulated::FindKey(qv::kUninstallKey), nullptr);

    // Needed before the second half: PutValue appends, so the long location would otherwise remain
    // as the first InstallLocation.
    emulated::Registry().clear();
    PutValue(u"InstallLocation", plat::REG_DWORD, {1, 0, 0, 0});
    qv::UnregisterIfOurs(kBundle);
    EXPECT_NE(emulated::FindKey(qv::kUninstallKey), nullptr);
}

// One stored value, as type and raw bytes, and the text that reading it must give. Empty is
// expected both for a stored empty text and for a value that cannot be read, so callers cannot
// tell these apart.
struct ReadCase {
    const char* name;
    plat::DWORD type;
    std::vector<std::uint8_t> data;
    std::u16string expected;
};
// Parameters show up in test names and failure messages by their name.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class ReadUninstallValueTest : public FreshMachineParamTest<ReadCase> {};

TEST_P(ReadUninstallValueTest, ReadsTextOrNothing) {
    const ReadCase& c = GetParam();
    PutValue(u"InstallLocation", c.type, c.data);
    EXPECT_EQ(qv::ReadUninstallValue(u"InstallLocation"), c.expected);
    EXPECT_TRUE(emulated::RegistryViewMistakes().empty());
}

// The limit is 2048 UTF-16 units with the terminator: 2047 letters fill it exactly, and 2048
// letters need 2049 units. A text that is too long reads as empty and is not cut short, since a
// cut path would name another place.
INSTANTIATE_TEST_SUITE_P(Table, ReadUninstallValueTest,
                         ::testing::Values(ReadCase{"Plain", plat::REG_SZ, TextBytes(u"C:\\x"), u"C:\\x"},
                                           ReadCase{"Empty", plat::REG_SZ, TextBytes(u""), u""},
                                           ReadCase{"LongestThatFits", plat::REG_SZ,
                                                    TextBytes(std::u16string(2047, u'a')), std::u16string(2047, u'a')},
                                           ReadCase{"OneTooLong", plat::REG_SZ, TextBytes(std::u16string(2048, u'a')),
                                                    u""},
                                           ReadCase{"NonAscii", plat::REG_SZ, TextBytes(u"D:\\\u00c9ffets\\\u65e5"),
                                                    u"D:\\\u00c9ffets\\\u65e5"},
                                           ReadCase{"WrongTypeDword", plat::REG_DWORD, {1, 0, 0, 0}, u""}),
                         [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

// The first read finds no key at all; the second finds the key, but without the value asked for.
TEST_F(RegistrationTest, MissingKeyOrValueReadsAsEmpty) {
    EXPECT_EQ(qv::ReadUninstallValue(u"InstallLocation"), u"");
    PutText(u"DisplayName", u"x");
    EXPECT_EQ(qv::ReadUninstallValue(u"InstallLocation"), u"");
}

// Tests where the installed version comes from: the uninstaller's own version resource first, then
// the registered entry if it belongs to this bundle. The file placed in SetUp has no version to
// give, so the tests reach the second step unless they replace it.
class InstalledVersionTest : public RegistrationTest {
protected:
    void SetUp() override {
        RegistrationTest::SetUp();
        // An uninstaller without a version resource.
        emulated::WriteFile(kUninstaller, "not an executable");
    }
};

// The entry's location is written in other letter case and must still be taken for this bundle.
TEST_F(InstalledVersionTest, FallsBackToTheRegisteredVersionOfThisBundle) {
    PutText(u"InstallLocation", u"C:\\program files\\COMMON FILES\\OFX\\Plugins\\Quorvel.ofx.bundle");
    PutText(u"DisplayVersion", u"0.9.4");
    EXPECT_EQ(qv::InstalledVersion(kBundle), u"0.9.4");
}

// The entry is ours but has no DisplayVersion, so the answer is empty and not an error.
TEST_F(InstalledVersionTest, RegisteredEntryWithoutVersionGivesEmpty) {
    PutText(u"InstallLocation", kBundle);
    EXPECT_EQ(qv::InstalledVersion(kBundle), u"");
}

// The registered version belongs to a bundle on another drive; reporting it would give this one a
// version it does not have.
TEST_F(InstalledVersionTest, EntryOfAnotherPlaceGivesEmpty) {
    PutText(u"InstallLocation", u"D:\\OFX\\Plugins\\Quorvel.ofx.bundle");
    PutText(u"DisplayVersion", u"0.9.4");
    EXPECT_EQ(qv::InstalledVersion(kBundle), u"");
}

TEST_F(InstalledVersionTest, OverriddenInstallDirectoryIgnoresTheEntry) {
    PutText(u"InstallLocation", kBundle);
    PutText(u"DisplayVersion", u"0.9.4");
    // The override names the very directory that holds the bundle, and the entry matches too. The
    // result is still empty, so it is the variable being set that rules out the entry, not a
    // difference in paths.
    emulated::SetEnvironment(qv::kInstallDirVariable, u"C:\\Program Files\\Common Files\\OFX\\Plugins");
    EXPECT_EQ(qv::InstalledVersion(kBundle), u"");
    // Not even read.
    for (const std::string& call : emulated::CallLog()) EXPECT_NE(call, "RegGetValueW");
}

// Differs from the case above only in the variable's value: set but empty, it leaves the
// registered entry in use.
TEST_F(InstalledVersionTest, EmptyOverrideCountsAsNotSet) {
    PutText(u"InstallLocation", kBundle);
    PutText(u"DisplayVersion", u"0.9.4");
    emulated::SetEnvironment(qv::kInstallDirVariable, u"");
    EXPECT_EQ(qv::InstalledVersion(kBundle), u"0.9.4");
}

TEST_F(InstalledVersionTest, TheUninstallersOwnVersionComesFirst) {
    // The uninstaller of the Windows build, made by scripts/build.
    std::ifstream in(std::string(QV_SOURCE_DIR) + "/dist/Uninstall Quorvel.exe", std::ios::binary);
    // A file that cannot be opened also ends up as an empty string here, so the test is skipped,
    // not failed, when there is no build.
    const std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (image.empty()) GTEST_SKIP() << "no Windows build in dist/ (run scripts/build)";
    emulated::WriteFile(kUninstaller, image);
    PutText(u"InstallLocation", kBundle);
    PutText(u"DisplayVersion", u"0.9.4");
    // With the override set, the registered 0.9.4 is ruled out as well, so a version that is not
    // empty can come only from the file.
    emulated::SetEnvironment(qv::kInstallDirVariable, u"C:\\Program Files\\Common Files\\OFX\\Plugins");

    EXPECT_EQ(emulated::U8(qv::InstalledVersion(kBundle)), QV_VERSION);
    // The entry is not consulted once the file has answered.
    for (const std::string& call : emulated::CallLog()) EXPECT_NE(call, "RegGetValueW");
}

// SetUp places its uninstaller in the usual bundle, so this other path has neither a file nor an
// entry to answer for it.
TEST_F(InstalledVersionTest, NoUninstallerAndNoEntryGivesEmpty) {
    EXPECT_EQ(qv::InstalledVersion(u"C:\\Elsewhere\\Quorvel.ofx.bundle"), u"");
}

}  // namespace
