// The entry point: options, the test-copy caption, the mode decision, COM.
#include <gtest/gtest.h>

#include "app/Flows.h"
#include "common/ExitCode.h"
#include "common/RunSettings.h"
#include "platform/emulated/EmulatedPlatform.h"
#include "tests/linux/Sandbox.h"
#include "tests/linux/TransactionTestKit.h"

namespace {

struct OptionsCase {
    std::u16string commandLine;
    bool quiet;
    bool remove;
};

// Split by the emulation's CommandLineToArgvW, as the entry point does.
TEST(Options, RecognisesOnlyTheExactFormsFoldingAscii) {
    const OptionsCase cases[] = {
        {u"setup.exe /quiet", true, false},
        {u"setup.exe /QUIET", true, false},
        {u"setup.exe /Quiet", true, false},
        {u"setup.exe /REMOVE", false, true},
        {u"setup.exe /remove /quiet", true, true},
        {u"setup.exe /quiet /remove /quiet /REMOVE", true, true},
        {u"setup.exe quiet", false, false},
        {u"setup.exe -remove", false, false},
        {u"setup.exe /remove=yes", false, false},
        {u"setup.exe /q /quiet:1", false, false},
        {u"setup.exe \"/quiet x\"", false, false},
        {u"setup.exe \"/quiet\"", true, false},  // quotes are removed by the splitting
        {u"/quiet", false, false},               // element 0 is the program
        {u"\"/remove\" x", false, false},
        {u"setup.exe /qu\u0130et", false, false},  // a non-ASCII letter is not folded
        {u"", false, false},
    };
    for (const auto& c : cases) {
        qvtest::FreshMachineScope sandbox;
        emulated::SetCommandLine(c.commandLine);
        int count = 0;
        plat::LPWSTR* argv = plat::CommandLineToArgvW(plat::GetCommandLineW(), &count);
        ASSERT_NE(argv, nullptr);
        std::vector<std::u16string> arguments(argv, argv + count);
        plat::LocalFree(argv);
        const auto options = qv::ParseOptions(arguments);
        EXPECT_EQ(options.quiet, c.quiet) << emulated::U8(c.commandLine);
        EXPECT_EQ(options.removeRequested, c.remove) << emulated::U8(c.commandLine);
    }
}

// With no payload resource the uninstaller flow runs; in quiet mode with
// nothing installed it removes nothing and reports the bundle as removed.
TEST(Entry, WithoutPayloadRunsTheUninstallerQuietly) {
    qvtest::FreshMachineScope sandbox;
    emulated::SetConsole(true);
    emulated::SetModulePath(u"C:\\Tools\\Uninstall Quorvel.exe");
    emulated::SetCommandLine(u"\"C:\\Tools\\Uninstall Quorvel.exe\" /QUIET /remove");
    EXPECT_EQ(qv::wWinMain(nullptr, nullptr, nullptr, 0), qv::ExitDone);
    EXPECT_TRUE(qv::ThisRun().quiet);
    ASSERT_EQ(emulated::ConsoleWrites().size(), 1u);
    EXPECT_EQ(emulated::ConsoleWrites()[0], u"Quorvel is removed DaVinci Resolve no longer shows it.\r\n");
    EXPECT_TRUE(emulated::Dialogs().empty());
    EXPECT_EQ(emulated::CoUninitializeCalls(), 1);
    EXPECT_EQ(emulated::OpenHandleCount(), 0);
}

// With a payload resource the installer flow runs and receives /remove.
TEST(Entry, WithPayloadRunsTheInstallerAndPassesRemove) {
    qvtest::FreshMachineScope sandbox;
    emulated::SetConsole(true);
    emulated::SetResource(u"QVPAYLOAD", {1, 2, 3});
    emulated::SetCommandLine(u"setup.exe /quiet /remove");
    EXPECT_EQ(qv::wWinMain(nullptr, nullptr, nullptr, 0), qv::ExitCancelled);
    ASSERT_EQ(emulated::ConsoleWrites().size(), 1u);
    EXPECT_EQ(emulated::ConsoleWrites()[0],
              u"Quorvel is not installed in C:\\Program Files\\Common Files\\OFX\\Plugins\r\n");
}

// A copy that carries the payload check but whose payload cannot be found
// (its resource name damaged) is a damaged installer, never an uninstaller:
// over an installed bundle it reports itself incomplete and changes nothing.
TEST(Entry, PayloadCheckWithoutPayloadIsADamagedInstaller) {
    const std::vector<std::u16string> damagedNames = {u"QVPAYLOAE", u"QVPAYLOA", u""};
    for (const std::u16string& name : damagedNames) {
        SCOPED_TRACE(emulated::U8(name));
        qvtest::FreshMachine(qvtest::SandboxFor(emulated::U8(name)), qvtest::RunMode::Quiet);
        qvtest::PlaceBundle(qvtest::kBundlePath, qvtest::OldBundle());
        qvtest::PlaceEntry(qvtest::kBundlePath, u"1.0.0");
        const qvtest::EntryImage entry = qvtest::EntryNow();
        const auto before = emulated::Snapshot(u"C:\\");
        const std::vector<std::uint8_t> payload =
            qvtest::StoredBuffer(qvtest::Container(qvtest::NewBundle()), 1u << 20);
        emulated::SetResource(qv::kPayloadCheckResourceName, qvtest::PayloadCheck(payload));
        if (!name.empty()) emulated::SetResource(name, payload);
        emulated::SetModulePath(u"C:\\Users\\ana\\Downloads\\Quorvel-for-DaVinci-Resolve-1.0.1-windows.exe");
        emulated::SetCommandLine(u"setup.exe /quiet");

        EXPECT_EQ(qv::wWinMain(nullptr, nullptr, nullptr, 0), qv::ExitFailed);

        EXPECT_EQ(qvtest::Lines(),
                  std::vector<std::u16string>{qvtest::InstallFailureLine(qvtest::IncompleteContent())});
        EXPECT_EQ(emulated::Snapshot(u"C:\\"), before);
        EXPECT_EQ(qvtest::EntryNow(), entry);
    }
}

TEST(Entry, TestMarkerAddsTheSuffixToTheCaptionOfEveryDialog) {
    for (bool testCopy : {false, true}) {
        qvtest::FreshMachineScope sandbox;
        emulated::SetResource(u"QVPAYLOAD", {1, 2, 3});
        if (testCopy) emulated::SetResource(u"QVTEST", {0});
        emulated::SetCommandLine(u"setup.exe");
        emulated::ScriptDialogs({{plat::S_OK, 101, {}}});  // Cancel
        EXPECT_EQ(qv::wWinMain(nullptr, nullptr, nullptr, 0), qv::ExitCancelled);
        ASSERT_EQ(emulated::Dialogs().size(), 1u);
        EXPECT_EQ(emulated::Dialogs()[0].windowTitle,
                  testCopy ? u"Quorvel for DaVinci Resolve (test copy)" : u"Quorvel for DaVinci Resolve");
        EXPECT_EQ(emulated::Dialogs()[0].mainInstruction, u"Install Quorvel for DaVinci Resolve");
    }
}

// A command line that cannot be split runs as if no option was given.
TEST(Entry, UnsplittableCommandLineMeansNoOptions) {
    qvtest::FreshMachineScope sandbox;
    emulated::SetResource(u"QVPAYLOAD", {1, 2, 3});
    emulated::SetCommandLine(u"setup.exe /quiet");
    emulated::FailFunction("CommandLineToArgvW", plat::ERROR_NOT_ENOUGH_MEMORY);
    emulated::ScriptDialogs({{plat::S_OK, 101, {}}});
    EXPECT_EQ(qv::wWinMain(nullptr, nullptr, nullptr, 0), qv::ExitCancelled);
    EXPECT_FALSE(qv::ThisRun().quiet);
    EXPECT_EQ(emulated::Dialogs().size(), 1u);  // interactive: the question was asked
}

}  // namespace
