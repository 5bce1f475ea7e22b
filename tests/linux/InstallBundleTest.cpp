// The install transaction's edge cases: where the plug-ins directory comes
// from, what the file system refuses, a bundle in use, a failed swap, large
// and empty files, and the lines of quiet mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/Flows.h"
#include "fs/Paths.h"
#include "tests/linux/TransactionScenarios.h"

namespace qvtest {
namespace {

class InstallBundleTest : public ::testing::Test {
protected:
    void SetUp() override { FreshMachine(SandboxFor(""), RunMode::Quiet); }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(SandboxFor(""), ignored);
    }

    // An older bundle and the entry that names it.
    static void InstallOlder() {
        PlaceBundle(kBundlePath, OldBundle());
        PlaceEntry(kBundlePath, u"1.0.0");
    }

    // The indices (in the log of a clean run from the current state) of MoveFileExW calls.
    static std::vector<std::uint64_t> MoveCallsOfCleanRun() {
        const std::uint64_t start = emulated::CallCount();
        EXPECT_EQ(qv::InstallAndReport(kPluginsDir, kVersion), qv::ExitDone);
        std::vector<std::uint64_t> moves;
        const auto& log = emulated::CallLog();
        for (std::uint64_t i = start; i < log.size(); ++i) {
            // Not the moves by which DeleteTree's stand-ins take the names of the files it deletes.
            if (log[i] == "MoveFileExW" && log[i - 1] != "CloseHandle") moves.push_back(i - start + 1);
        }
        return moves;
    }
};

TEST_F(InstallBundleTest, CreatesAMissingPluginsDirectoryWithItsParents) {
    std::filesystem::remove_all(emulated::LinuxPath(u"C:\\Program Files"));
    ASSERT_FALSE(emulated::Exists(u"C:\\Program Files"));
    SetPayload(NewBundle());
    EXPECT_EQ(qv::InstallAndReport(kPluginsDir, kVersion), qv::ExitDone);
    EXPECT_TRUE(BundleIsNew());
    EXPECT_EQ(EntryText(u"InstallLocation"), kBundlePath);
    EXPECT_EQ(Lines(), (std::vector<std::u16string>{InstalledLine(), InstallSuccessLine()}));
    EXPECT_TRUE(WorkingDirectories().empty());
    EXPECT_EQ(emulated::OpenHandleCount(), 0);
}

TEST_F(InstallBundleTest, ARelativeInstallDirectoryFailsBeforeAnythingIsSweptOrWritten) {
    const std::u16string relative = u"Plugins\\OFX";
    emulated::SetEnvironment(qv::kInstallDirVariable, relative);
    SetPayload(NewBundle());
    const auto before = emulated::Snapshot(u"C:\\");
    const std::uint64_t start = emulated::CallCount();

    EXPECT_EQ(qv::InstallAndReport(relative, kVersion), qv::ExitFailed);

    EXPECT_EQ(Lines(), std::vector<std::u16string>{InstallFailureLine(qv::SystemErrorText(plat::ERROR_BAD_PATHNAME))});
    {
        const auto after = emulated::Snapshot(u"C:\\");
        EXPECT_TRUE(after == before) << TreeDiff(after, before);
    }
    const std::vector<std::string> log(emulated::CallLog().begin() + static_cast<std::ptrdiff_t>(start),
                                       emulated::CallLog().end());
    for (const std::string& call : log) {
        EXPECT_NE(call, "FindFirstFileW") << "a sweep ran";
        EXPECT_NE(call, "WriteFile");
        EXPECT_NE(call, "RegCreateKeyExW");
    }
    EXPECT_EQ(emulated::OpenHandleCount(), 0);
}

TEST_F(InstallBundleTest, AnIncompletePayloadTouchesNothing) {
    InstallOlder();
    emulated::WriteFile(kPluginsDir + u"\\Quorvel.ofx.bundle.old-1-1\\x", "leftover");
    const Before before = Capture();
    const auto everything = emulated::Snapshot(u"C:\\");
    for (const bool present : {false, true}) {
        SCOPED_TRACE(present ? "damaged payload" : "no payload");
        if (present) {
            std::vector<std::uint8_t> damaged = StoredBuffer(Container(NewBundle()), 1u << 20);
            damaged.resize(damaged.size() - 1);
            emulated::SetResource(qv::kPayloadResourceName, damaged);
        } else {
            emulated::RemoveResource(qv::kPayloadResourceName);
        }
        const std::uint64_t start = emulated::CallCount();
        const std::size_t linesBefore = Lines().size();
        EXPECT_EQ(qv::InstallAndReport(kPluginsDir, kVersion), qv::ExitFailed);
        const std::vector<std::u16string> all = Lines();
        const std::vector<std::u16string> lines(all.begin() + static_cast<std::ptrdiff_t>(linesBefore), all.end());
        EXPECT_EQ(lines, std::vector<std::u16string>{InstallFailureLine(IncompleteContent())});
        const auto after = emulated::Snapshot(u"C:\\");
        EXPECT_TRUE(after == everything) << TreeDiff(after, everything);
        EXPECT_TRUE(EntryUnchanged(before));
        for (std::uint64_t i = start; i < emulated::CallLog().size(); ++i) {
            EXPECT_NE(emulated::CallLog()[i], "CreateMutexW") << "the lock is taken before the payload is known good";
            EXPECT_NE(emulated::CallLog()[i], "SHCreateDirectoryExW");
        }
    }
}

TEST_F(InstallBundleTest, AFileInUseInTheOldBundleLeavesItAndItsEntryAlone) {
    InstallOlder();
    SetPayload(NewBundle());
    const Before before = Capture();
    const int hold = emulated::HoldOpen(kBundlePath + u"\\Contents\\Win64\\Quorvel.ofx", plat::FILE_SHARE_READ);

    EXPECT_EQ(qv::InstallAndReport(kPluginsDir, kVersion), qv::ExitFailed);
    emulated::Release(hold);

    EXPECT_EQ(Lines(), std::vector<std::u16string>{InstallFailureLine(qv::kInUseContent)});
    EXPECT_TRUE(BundleAsBefore(before));
    EXPECT_TRUE(EntryUnchanged(before));
    EXPECT_TRUE(WorkingDirectories().empty()) << "the staging directory stayed";
    EXPECT_TRUE(emulated::RestartDeletions().empty());
    EXPECT_EQ(emulated::OpenHandleCount(), 0);
}

TEST_F(InstallBundleTest, AFailedFinalMovePutsTheOldBundleBack) {
    InstallOlder();
    SetPayload(NewBundle());
    const std::string sandbox = SandboxFor("");
    const std::vector<std::uint64_t> moves = MoveCallsOfCleanRun();
    ASSERT_EQ(moves.size(), 3u);  // aside, into place, then the old bundle to its removing name

    FreshMachine(sandbox, RunMode::Quiet);
    InstallOlder();
    SetPayload(NewBundle());
    const Before before = Capture();
    emulated::FailCall(moves[1], plat::ERROR_ACCESS_DENIED);

    EXPECT_EQ(qv::InstallAndReport(kPluginsDir, kVersion), qv::ExitFailed);

    EXPECT_EQ(Lines(), std::vector<std::u16string>{InstallFailureLine(qv::SystemErrorText(plat::ERROR_ACCESS_DENIED))});
    EXPECT_TRUE(BundleAsBefore(before));
    EXPECT_TRUE(EntryUnchanged(before));
    EXPECT_TRUE(WorkingDirectories().empty());
}

TEST_F(InstallBundleTest, WhenTheMoveBackFailsTooTheNextInstallRepairs) {
    InstallOlder();
    SetPayload(NewBundle());
    const std::string sandbox = SandboxFor("");
    const std::vector<std::uint64_t> moves = MoveCallsOfCleanRun();
    ASSERT_EQ(moves.size(), 3u);

    FreshMachine(sandbox, RunMode::Quiet);
    InstallOlder();
    SetPayload(NewBundle());
    const Before before = Capture();
    // The final move, and the move back that follows it at once.
    emulated::FailCall(moves[1], plat::ERROR_SHARING_VIOLATION);
    emulated::FailCall(moves[1] + 1, plat::ERROR_ACCESS_DENIED);

    EXPECT_EQ(qv::InstallAndReport(kPluginsDir, kVersion), qv::ExitFailed);
    EXPECT_EQ(Lines(),
              std::vector<std::u16string>{InstallFailureLine(qv::SystemErrorText(plat::ERROR_SHARING_VIOLATION))});
    EXPECT_FALSE(emulated::Exists(kBundlePath));
    const std::vector<std::u16string> left = WorkingDirectories();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_NE(left[0].find(u".old-"), std::u16string::npos);
    const auto waiting = emulated::Snapshot(kPluginsDir + u"\\" + left[0]);
    EXPECT_TRUE(waiting == before.bundle) << "the old bundle waits whole\n" << TreeDiff(waiting, before.bundle);
    EXPECT_TRUE(EntryUnchanged(before));

    NewProcess();
    EXPECT_EQ(qv::InstallAndReport(kPluginsDir, kVersion), qv::ExitDone);
    EXPECT_TRUE(BundleIsNew());
    EXPECT_TRUE(WorkingDirectories().empty());
    EXPECT_EQ(EntryText(u"DisplayVersion"), kVersion);
}

TEST_F(InstallBundleTest, LargeAndEmptyEntries) {
    // 150,000,000 bytes: three pieces, 64 MiB, 64 MiB and the rest.
    constexpr std::size_t kLarge = 150000000;
    std::string large(kLarge, '\0');
    for (std::size_t i = 0; i < kLarge; ++i) large[i] = static_cast<char>((i * 2654435761u) >> 24);
    const Files files = {
        {"Contents\\Win64\\Quorvel.ofx", "the plug-in"},
        {"Contents\\Resources\\model.bin", large},
        {"Contents\\Resources\\empty.dat", ""},
        {"Contents\\Win64\\Uninstall Quorvel.exe", "second"},
    };
    emulated::SetResource(qv::kPayloadResourceName, StoredBuffer(Container(files), 64u << 20));
    large.clear();
    large.shrink_to_fit();

    EXPECT_EQ(qv::InstallAndReport(kPluginsDir, kVersion), qv::ExitDone);

    // The empty entry is never written.
    EXPECT_EQ(emulated::WriteSizes(), (std::vector<std::uint32_t>{11, 67108864, 67108864, 15782272, 6}));
    EXPECT_EQ(emulated::ReadFile(kBundlePath + u"\\Contents\\Win64\\Quorvel.ofx"),
              std::optional<std::string>("the plug-in"));
    EXPECT_EQ(emulated::ReadFile(kBundlePath + u"\\Contents\\Resources\\empty.dat"), std::optional<std::string>(""));
    const std::string linux = emulated::LinuxPath(kBundlePath + u"\\Contents\\Resources\\model.bin");
    ASSERT_EQ(std::filesystem::file_size(linux), kLarge);
    std::ifstream in(linux, std::ios::binary);
    std::vector<char> buffer(1 << 20);
    std::size_t at = 0;
    bool same = true;
    while (in && at < kLarge) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const auto got = static_cast<std::size_t>(in.gcount());
        for (std::size_t i = 0; i < got && same; ++i) {
            same = buffer[i] == static_cast<char>(((at + i) * 2654435761u) >> 24);
        }
        at += got;
    }
    EXPECT_TRUE(same) << "the large file differs from the payload near byte " << at;
    EXPECT_EQ(at, kLarge);
}

TEST_F(InstallBundleTest, QuietLinesComeInTheirOrder) {
    struct Case {
        const char* name;
        bool registryFails;
        std::u16string overrideDir;  // empty: the default plug-ins directory
    };
    const std::vector<Case> cases = {
        {"listed", false, u""},
        {"entry not writable", true, u""},
        {"install directory overridden", true, u"D:\\Test\\"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FreshMachine(SandboxFor(c.name), RunMode::Quiet);
        SetPayload(NewBundle());
        if (c.registryFails) emulated::FailFunction("RegCreateKeyExW", plat::ERROR_ACCESS_DENIED);
        const std::u16string pluginsDir = c.overrideDir.empty() ? kPluginsDir : c.overrideDir;
        if (!c.overrideDir.empty()) emulated::SetEnvironment(qv::kInstallDirVariable, c.overrideDir);

        EXPECT_EQ(qv::InstallAndReport(pluginsDir, kVersion), qv::ExitDone);

        std::vector<std::u16string> expected;
        if (c.registryFails && c.overrideDir.empty()) expected.push_back(qv::kSettingsAppsFailedLine);
        expected.push_back(InstalledLine(kVersion, pluginsDir));
        expected.push_back(InstallSuccessLine());
        EXPECT_EQ(Lines(), expected) << Show(Lines());
        const auto bundle = emulated::Snapshot(qv::JoinPath(pluginsDir, qv::kBundleName));
        EXPECT_TRUE(bundle == TreeOf(NewBundle())) << TreeDiff(bundle, TreeOf(NewBundle()));
        EXPECT_EQ(emulated::FindKey(qv::kUninstallKey) != nullptr, !c.registryFails);
    }
}

// What the file system refuses fails the install with the system's text for
// the refusal, before the installed bundle is touched, and nothing is written
// anywhere once the staging directory is gone again.
TEST_F(InstallBundleTest, EntriesTheFileSystemRefusesFailCleanly) {
    struct Case {
        const char* name;
        Files files;
        plat::DWORD code;
        std::uint64_t quota = 0;  // bytes the drive takes; 0: no limit
    };
    // Each name fits, the whole path does not.
    const std::string longPath = "Contents\\" + std::string(100, 'x') + "\\" + std::string(100, 'y');
    const File uninstaller = {"Contents\\Win64\\Uninstall Quorvel.exe", "MZ"};
    std::vector<Case> cases = {
        {"path longer than MAX_PATH", {{longPath, "long"}, uninstaller}, plat::ERROR_FILENAME_EXCED_RANGE},
        {"disk full while staging", NewBundle(), plat::ERROR_DISK_FULL, 4000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FreshMachine(SandboxFor(c.name), RunMode::Quiet);
        InstallOlder();
        SetPayload(c.files);
        if (c.quota != 0) emulated::SetDriveQuota(u'C', c.quota);
        const Before before = Capture();
        const auto everything = emulated::Snapshot(u"C:\\");

        EXPECT_EQ(qv::InstallAndReport(kPluginsDir, kVersion), qv::ExitFailed);

        EXPECT_EQ(Lines(), std::vector<std::u16string>{InstallFailureLine(qv::SystemErrorText(c.code))})
            << Show(Lines());
        const auto after = emulated::Snapshot(u"C:\\");
        EXPECT_TRUE(after == everything) << "something was written outside the staging directory\n"
                                         << TreeDiff(after, everything);
        EXPECT_TRUE(EntryUnchanged(before));
        EXPECT_TRUE(WorkingDirectories().empty());
        EXPECT_EQ(emulated::OpenHandleCount(), 0);
    }
}

}  // namespace
}  // namespace qvtest

namespace qvtest {
namespace {

// A payload naming a device (its bytes would go to the device, or the file
// go missing, while the install reported success) is refused as an
// incomplete installer before anything is written.
TEST(InstallBundleDevices, PayloadNamingADeviceIsRefusedBeforeAnythingIsWritten) {
    const char* devices[] = {"Contents\\NUL",
                             "Contents\\Resources\\nul.txt",
                             "Contents\\COM1",
                             "Contents\\LPT1.dat",
                             "Contents\\AUX\\x.txt",
                             "PRN",
                             "Contents\\CONIN$",
                             "Contents\\conout$.log",
                             "Contents\\CLOCK$",
                             "Contents\\COM0",
                             "Contents\\lpt0",
                             "Contents\\COM\xC2\xB9",
                             "Contents\\lpt\xC2\xB3.txt"};
    for (const char* device : devices) {
        SCOPED_TRACE(device);
        FreshMachine(SandboxFor(device), RunMode::Quiet);
        PlaceBundle(kBundlePath, OldBundle());
        PlaceEntry(kBundlePath, u"1.0.0");
        Files files = NewBundle();
        files.push_back({device, "bytes for a device"});
        SetPayload(files);
        const Before before = Capture();
        const auto everything = emulated::Snapshot(u"C:\\");

        EXPECT_EQ(qv::InstallAndReport(kPluginsDir, kVersion), qv::ExitFailed);

        EXPECT_EQ(Lines(), std::vector<std::u16string>{InstallFailureLine(IncompleteContent())}) << Show(Lines());
        EXPECT_TRUE(emulated::Snapshot(u"C:\\") == everything);
        EXPECT_TRUE(EntryUnchanged(before));
        EXPECT_EQ(emulated::OpenHandleCount(), 0);
    }
}

// A payload whose names the packer would refuse, or that carries no
// uninstaller, is a damaged installer: refused before anything is looked at
// or written, whatever its payload check says.
TEST(InstallBundleNames, PayloadsThePackerRefusesAreDamagedInstallers) {
    struct Case {
        const char* name;
        std::vector<File> added;
        bool withoutUninstaller = false;
    };
    const std::vector<Case> cases = {
        {"a trailing full stop", {{"Contents\\Resources\\notes.", "x"}}},
        {"a trailing space in a directory", {{"Contents\\Resources \\x.txt", "x"}}},
        {"an empty component", {{"Contents\\\\x.txt", "x"}}},
        {"a component that is one full stop", {{"Contents\\.\\x.txt", "x"}}},
        {"an exact duplicate", {{"Contents\\Info.plist", "<plist>other</plist>"}}},
        {"a duplicate in other letter case", {{"contents\\INFO.PLIST", "<plist>other</plist>"}}},
        {"a file where a directory must be", {{"Contents\\Info.plist\\x.txt", "x"}}},
        {"a reserved character", {{"Contents\\a<b.txt", "x"}}},
        {"a control character",
         {{"Contents\\a\x07"
           "b.txt",
           "x"}}},
        {"no uninstaller", {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FreshMachine(SandboxFor(c.name), RunMode::Quiet);
        PlaceBundle(kBundlePath, OldBundle());
        PlaceEntry(kBundlePath, u"1.0.0");
        Files files;
        for (const File& file : NewBundle()) {
            if (!(c.withoutUninstaller && file.name.find("Uninstall") != std::string::npos)) files.push_back(file);
        }
        for (const File& file : c.added) files.push_back(file);
        SetPayload(files);
        const Before before = Capture();
        const auto everything = emulated::Snapshot(u"C:\\");

        EXPECT_EQ(qv::InstallAndReport(kPluginsDir, kVersion), qv::ExitFailed);

        EXPECT_EQ(Lines(), std::vector<std::u16string>{InstallFailureLine(IncompleteContent())}) << Show(Lines());
        EXPECT_TRUE(emulated::Snapshot(u"C:\\") == everything);
        EXPECT_TRUE(EntryUnchanged(before));
        EXPECT_EQ(emulated::OpenHandleCount(), 0);
    }
}

// Paths that do not fit, and folders Windows would make under other names,
// are refused before anything is made: no folder of the run is left.
TEST(InstallBundlePaths, WhatDoesNotFitIsRefusedBeforeAnythingIsMade) {
    // The longest path is a file in the removing directory beside the bundle:
    // directory + "\Quorvel.ofx.bundle" (19) + ".removing-" (10) + the longest
    // suffix (31) + "\" + the entry, at most 259 units. NewBundle's longest
    // entry has 38, so the directory may have 259 - 38 - 61 = 160.
    const std::u16string fits = u"C:\\" + std::u16string(160 - 3, u'p');
    const std::u16string tooLong = u"C:\\" + std::u16string(161 - 3, u'p');
    // At the default location (60 units) an entry may have 259 - 102 = 157.
    const std::string longestEntry = "Contents\\" + std::string(157 - 9, 'e');
    struct Case {
        const char* name;
        std::u16string dir;
        std::string extraEntry;  // added to NewBundle when not empty
        plat::DWORD code;        // 0: installs
    };
    const std::vector<Case> cases = {
        {"a directory that just fits", fits, "", 0},
        {"a directory one unit too long", tooLong, "", plat::ERROR_FILENAME_EXCED_RANGE},
        {"a directory of 250 units", u"C:\\" + std::u16string(247, u'q'), "", plat::ERROR_FILENAME_EXCED_RANGE},
        {"an entry that just fits", kPluginsDir, longestEntry, 0},
        {"an entry one unit too long", kPluginsDir, longestEntry + "e", plat::ERROR_FILENAME_EXCED_RANGE},
        {"a parent step", u"C:\\a\\..\\x", "", plat::ERROR_BAD_PATHNAME},
        {"a trailing space", u"C:\\x ", "", plat::ERROR_BAD_PATHNAME},
        {"a trailing full stop", u"C:\\x.\\Plugins", "", plat::ERROR_BAD_PATHNAME},
        {"two separators in a row", u"C:\\a\\\\b", "", plat::ERROR_BAD_PATHNAME},
        {"a trailing separator", u"C:\\Test Plugins\\", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FreshMachine(SandboxFor(c.name), RunMode::Quiet);
        Files files = NewBundle();
        if (!c.extraEntry.empty()) files.push_back({c.extraEntry, "long"});
        SetPayload(files);
        const auto before = emulated::Snapshot(u"C:\\");

        const int exit = qv::InstallAndReport(c.dir, kVersion);

        if (c.code == 0) {
            EXPECT_EQ(exit, qv::ExitDone) << Show(Lines());
            EXPECT_TRUE(emulated::Snapshot(qv::JoinPath(c.dir, qv::kBundleName)) == TreeOf(files));
            continue;
        }
        EXPECT_EQ(exit, qv::ExitFailed);
        EXPECT_EQ(Lines(), std::vector<std::u16string>{InstallFailureLine(qv::SystemErrorText(c.code))})
            << Show(Lines());
        EXPECT_TRUE(emulated::Snapshot(u"C:\\") == before) << "a folder was made";
    }
}

// ---- The bundle's rights -------------------------------------------------------------

// What Program Files gives, made explicit and protected: LocalSystem and the
// administrators full control, the users read and execute, each inherited by
// every file and directory below; nothing of the folder above comes in.
constexpr char kProgramFilesRights[] = "D:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)";

// Wherever it goes (under Program Files, or a folder QUORVEL_INSTALL_DIR
// names, which users may be able to write), the bundle is the staging
// directory made with those rights and moved into place; what lies below it
// was made without a descriptor of its own, so that it inherits them.
TEST_F(InstallBundleTest, TheBundleIsMadeWithItsOwnProtectedRightsWhereverItGoes) {
    struct Case {
        const char* name;
        std::u16string pluginsDir;
        bool older;
    };
    const std::vector<Case> cases = {
        {"under Program Files", kPluginsDir, false},
        {"over an older bundle", kPluginsDir, true},
        {"in a folder QUORVEL_INSTALL_DIR names", u"D:\\Shared\\Plugins", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FreshMachine(SandboxFor(std::string("-") + c.name), RunMode::Quiet);
        if (c.pluginsDir != kPluginsDir) emulated::SetEnvironment(qv::kInstallDirVariable, c.pluginsDir);
        if (c.older) InstallOlder();
        SetPayload(NewBundle());
        const std::u16string bundle = qv::JoinPath(c.pluginsDir, qv::kBundleName);
        ASSERT_EQ(qv::InstallAndReport(c.pluginsDir, kVersion), qv::ExitDone) << Show(Lines());
        EXPECT_EQ(emulated::SecurityOf(bundle), kProgramFilesRights);
        for (const char16_t* below : {u"Contents", u"Contents\\Win64", u"Contents\\Resources\\presets"}) {
            const std::u16string path = qv::JoinPath(bundle, below);
            ASSERT_TRUE(emulated::Exists(path)) << Show(path);
            EXPECT_EQ(emulated::SecurityOf(path), "") << Show(path) << " got a descriptor of its own";
        }
        EXPECT_EQ(emulated::SecurityOf(c.pluginsDir), "") << "the plug-ins directory is not the bundle's";
    }
}

// The descriptor is built before the lock is taken or anything is looked at:
// a failure there ends the install with the system's reason and nothing changed.
TEST_F(InstallBundleTest, RightsThatCannotBeBuiltEndTheInstallWithNothingChanged) {
    InstallOlder();
    SetPayload(NewBundle());
    const Before before = Capture();
    const auto everything = emulated::Snapshot(u"C:\\");
    emulated::FailFunction("ConvertStringSecurityDescriptorToSecurityDescriptorW", plat::ERROR_NOT_ENOUGH_MEMORY, 1);
    const std::uint64_t start = emulated::CallCount();

    EXPECT_EQ(qv::InstallAndReport(kPluginsDir, kVersion), qv::ExitFailed);

    EXPECT_EQ(Lines(),
              std::vector<std::u16string>{InstallFailureLine(qv::SystemErrorText(plat::ERROR_NOT_ENOUGH_MEMORY))});
    const auto after = emulated::Snapshot(u"C:\\");
    EXPECT_TRUE(after == everything) << TreeDiff(after, everything);
    EXPECT_TRUE(EntryUnchanged(before));
    const std::vector<std::string> log(emulated::CallLog().begin() + static_cast<std::ptrdiff_t>(start),
                                       emulated::CallLog().end());
    for (const char* call : {"CreateMutexExW", "GetFileAttributesW", "SHCreateDirectoryExW", "FindFirstFileW"}) {
        EXPECT_EQ(std::count(log.begin(), log.end(), call), 0) << call;
    }
    EXPECT_EQ(emulated::OpenHandleCount(), 0);
}

}  // namespace
}  // namespace qvtest
