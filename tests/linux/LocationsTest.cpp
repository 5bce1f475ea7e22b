// Environment, module path, plug-ins directory and product versions.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "fs/Locations.h"
#include "platform/emulated/EmulatedPlatform.h"
#include "tests/linux/Sandbox.h"

namespace {

// An unset variable and one set to an empty string read the same, so neither counts as an
// override. The sandbox has to exist before the first read so that the test starts from a fresh
// machine.
TEST(ReadEnvironment, AbsentEmptyLongAndKept) {
    qvtest::FreshMachineScope sandbox;
    EXPECT_EQ(qv::ReadEnvironment(u"QUORVEL_INSTALL_DIR"), u"");
    EXPECT_FALSE(qv::InstallDirOverridden());

    emulated::SetEnvironment(u"QUORVEL_INSTALL_DIR", u"");
    EXPECT_EQ(qv::ReadEnvironment(u"QUORVEL_INSTALL_DIR"), u"");
    EXPECT_FALSE(qv::InstallDirOverridden());
    EXPECT_EQ(qv::PluginsDirectory(), u"C:\\Program Files\\Common Files\\OFX\\Plugins");

    // 32767 characters is the longest value returned whole. One character more gives an empty
    // string, not a cut value that could pass for a real path.
    const std::u16string longest(32767, u'x');
    emulated::SetEnvironment(u"LONG", longest);
    EXPECT_EQ(qv::ReadEnvironment(u"LONG"), longest);
    emulated::SetEnvironment(u"LONG", longest + u"x");
    EXPECT_EQ(qv::ReadEnvironment(u"LONG"), u"");

    // An override is used verbatim: the trailing backslash stays and OFX\Plugins is not appended.
    emulated::SetEnvironment(u"QUORVEL_INSTALL_DIR", u"D:\\Test\\");
    EXPECT_TRUE(qv::InstallDirOverridden());
    EXPECT_EQ(qv::PluginsDirectory(), u"D:\\Test\\");
}

TEST(PluginsDirectory, FollowsTheKnownFolderAndFallsBack) {
    qvtest::FreshMachineScope sandbox;
    emulated::Answers& answers = emulated::MachineAnswers();
    answers.programFilesCommon = u"E:\\Shared";
    EXPECT_EQ(qv::PluginsDirectory(), u"E:\\Shared\\OFX\\Plugins");
    // A successful but empty answer does not trigger the fallback; the suffix is then joined
    // without a leading backslash.
    answers.programFilesCommon = u"";
    EXPECT_EQ(qv::PluginsDirectory(), u"OFX\\Plugins");
    // The folder is filled in again so that the failing result code alone must cause the fallback,
    // even with a usable path beside it.
    answers.programFilesCommon = u"E:\\Shared";
    answers.programFilesCommonResult = plat::E_FAIL;
    EXPECT_EQ(qv::PluginsDirectory(), u"C:\\Program Files\\Common Files\\OFX\\Plugins");
    EXPECT_EQ(emulated::OpenHandleCount(), 0);
}

TEST(ModulePath, IsTheExecutablePathOrEmpty) {
    qvtest::FreshMachineScope sandbox;
    emulated::SetModulePath(u"C:\\x\\Uninstall Quorvel.exe");
    EXPECT_EQ(qv::ModulePath(), u"C:\\x\\Uninstall Quorvel.exe");
    emulated::SetModulePath(u"");
    EXPECT_EQ(qv::ModulePath(), u"");
}

// A file that cannot be opened reads as an empty string, which the callers take as their cue to
// skip. Binary mode keeps the image's bytes unchanged.
std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The uninstaller that the Windows build produces; present after scripts/build.
std::string BuiltUninstaller() { return std::string(QV_SOURCE_DIR) + "/dist/Uninstall Quorvel.exe"; }

TEST(FileProductVersion, ReadsTheBuiltUninstaller) {
    const std::string image = ReadWhole(BuiltUninstaller());
    if (image.empty()) GTEST_SKIP() << "no Windows build in dist/ (run scripts/build)";
    qvtest::FreshMachineScope sandbox;
    emulated::WriteFile(u"C:\\b\\Uninstall Quorvel.exe", image);
    // The expected version is the one this test was compiled with, so a build of another version
    // left in dist/ fails here.
    EXPECT_EQ(emulated::U8(qv::FileProductVersion(u"C:\\b\\Uninstall Quorvel.exe")), QV_VERSION);
    EXPECT_EQ(emulated::OpenHandleCount(), 0);
}

TEST(FileProductVersion, EmptyForFilesWithoutAVersionAndForDamagedImages) {
    qvtest::FreshMachineScope sandbox;
    emulated::WriteFile(u"C:\\b\\plain.txt", "not a program");
    EXPECT_EQ(qv::FileProductVersion(u"C:\\b\\plain.txt"), u"");
    EXPECT_EQ(qv::FileProductVersion(u"C:\\b\\missing.exe"), u"");

    const std::string image = ReadWhole(BuiltUninstaller());
    // The skip comes after the two checks above, so they run even without a build. With an empty
    // image the loop would test nothing and still pass.
    if (image.empty()) GTEST_SKIP() << "no Windows build in dist/ (run scripts/build)";
    // Every cut of the image, in coarse steps plus the region of the headers:
    // never a crash (this runs under AddressSanitizer), and a version only when whole enough.
    for (std::size_t cut = 0; cut < image.size(); cut += (cut < 4096 ? 7 : 997)) {
        // Cut lengths run 0, 7, 14 up to 4095, then 4102, 5099 and on in steps of 997; the full
        // length is never reached.
        emulated::WriteFile(u"C:\\b\\cut.exe", image.substr(0, cut));
        const std::u16string version = qv::FileProductVersion(u"C:\\b\\cut.exe");
        EXPECT_TRUE(version.empty() || emulated::U8(version) == QV_VERSION) << cut;
    }
}

}  // namespace
