// What deployment tools and administrators rely on beyond the questions: the
// usage (/?), the exit codes of either set (/exitcodes=msi), the log
// (/log=FILE), and a run that refuses at once where no one can answer it.
// Each run goes through the entry point, as a started process does.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/Flows.h"
#include "common/ExitCode.h"
#include "common/Product.h"
#include "common/RunSettings.h"
#include "common/Utf8.h"
#include "payload/Payload.h"
#include "platform/Platform.h"
#include "platform/emulated/EmulatedPlatform.h"
#include "tests/linux/ChildProcess.h"
#include "tests/linux/FlowTestKit.h"
#include "tests/linux/PeImages.h"
#include "tests/linux/TransactionTestKit.h"
#include "transactions/TransactionLock.h"
#include "ui/FillText.h"
#include "ui/Texts.h"

namespace {

using qvtest::kBundlePath;
using qvtest::kPluginsDir;

const std::u16string kInstallerPath = u"C:\\Users\\ana\\Downloads\\Quorvel-for-DaVinci-Resolve-1.0.1-windows.exe";
const std::u16string kLogPath = u"D:\\Logs\\quorvel.log";
const std::u16string kNoDesktopLine =
    u"Quorvel cannot ask its questions here: no one can see this session's desktop. Run it with /quiet.";

// One machine with the installer (version 1.0.1, carrying the new bundle) in
// the downloads, or with an installed bundle whose own uninstaller runs.
class Machine {
public:
    explicit Machine(const std::string& tag, bool console = true) : sandbox_(qvtest::SandboxFor(tag)) {
        qvtest::FreshMachine(sandbox_, qvtest::RunMode::Interactive);
        emulated::SetConsole(console);
        emulated::SetModulePath(kInstallerPath);
        emulated::WriteFile(kInstallerPath, qvtest::VersionedImage(u"1.0.1"));
        qvtest::SetPayload(qvtest::NewBundle());
        emulated::MakeDirectory(u"D:\\Logs");
        emulated::MachineAnswers().localTime = {2026, 3, 6, 14, 9, 26, 53, 589};
    }
    ~Machine() { qvtest::RemoveSandbox(sandbox_); }
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    void InstallOldBundle() const {
        qvtest::PlaceBundle(kBundlePath, qvtest::OldBundle());
        emulated::WriteFile(qvtest::kSelfPath, qvtest::VersionedImage(u"1.0.0"));
        qvtest::PlaceEntry(kBundlePath, u"1.0.0");
    }
    // This process becomes the installed bundle's own uninstaller.
    void BecomeUninstaller() const {
        emulated::RemoveResource(u"QVPAYLOAD");
        emulated::RemoveResource(qv::kPayloadCheckResourceName);
        emulated::SetModulePath(qvtest::kSelfPath);
    }

    // The process's exit code for `arguments` after the program's path.
    int Run(const std::u16string& arguments) const {
        emulated::SetCommandLine(u"\"" + kInstallerPath + u"\" " + arguments);
        return qv::wWinMain(nullptr, nullptr, nullptr, 0);
    }

    qvtest::MachineImage Image() const { return qvtest::TakeImage(sandbox_); }

private:
    std::string sandbox_;
};

std::string LogText() { return emulated::ReadFile(kLogPath).value_or("<no log>"); }

// The log's lines without their time stamps and process ids; each must
// carry the machine's local time, then the id of the process that wrote it
// in brackets, and end in CR LF. `pids` receives the ids, line by line.
std::vector<std::string> LogEvents(std::vector<std::string>* pids = nullptr,
                                   const std::string& stamp = "2026-03-14 09:26:53.589 ") {
    std::vector<std::string> events;
    const std::string text = LogText();
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find("\r\n", start);
        if (end == std::string::npos) {
            ADD_FAILURE() << "a line without CR LF: " << text.substr(start);
            break;
        }
        const std::string line = text.substr(start, end - start);
        EXPECT_EQ(line.find('\n'), std::string::npos) << "a bare LF inside: " << line;
        EXPECT_EQ(line.compare(0, stamp.size(), stamp), 0) << "no local time stamp: " << line;
        std::string rest = line.substr(std::min(stamp.size(), line.size()));
        const std::size_t close = rest.find("] ");
        const bool hasPid = !rest.empty() && rest[0] == '[' && close != std::string::npos && close > 1 &&
                            rest.find_first_not_of("0123456789", 1) == close;
        EXPECT_TRUE(hasPid) << "no process id: " << line;
        if (hasPid) {
            if (pids != nullptr) pids->push_back(rest.substr(1, close - 1));
            rest = rest.substr(close + 2);
        }
        events.push_back(rest);
        start = end + 2;
    }
    return events;
}

// Whether `wanted` appear in `events` in this order (each the start of one event).
std::string MissingInOrder(const std::vector<std::string>& events, const std::vector<std::string>& wanted) {
    std::size_t at = 0;
    for (const std::string& want : wanted) {
        while (at < events.size() && events[at].compare(0, want.size(), want) != 0) ++at;
        if (at == events.size()) return want;
        ++at;
    }
    return "";
}

std::string AllEvents(const std::vector<std::string>& events) {
    std::string all;
    for (const std::string& e : events) all += "  " + e + "\n";
    return all;
}

// ---- Options ------------------------------------------------------------------------

TEST(DeploymentOptions, RecognisesTheUsageLogAndExitCodeFormsInAnyCase) {
    struct Case {
        std::vector<std::u16string> arguments;
        bool usage, msi, log;
        std::u16string logPath;
    };
    const Case cases[] = {
        {{u"/?"}, true, false, false, u""},
        {{u"/help"}, true, false, false, u""},
        {{u"/HELP"}, true, false, false, u""},
        {{u"-?"}, true, false, false, u""},
        {{u"-h"}, true, false, false, u""},
        {{u"-H"}, true, false, false, u""},
        {{u"--help"}, true, false, false, u""},
        {{u"/h"}, false, false, false, u""},
        {{u"help"}, false, false, false, u""},
        {{u"/exitcodes=msi"}, false, true, false, u""},
        {{u"/ExitCodes=MSI"}, false, true, false, u""},
        {{u"/exitcodes=inno"}, false, false, false, u""},
        {{u"/exitcodes"}, false, false, false, u""},
        {{u"/log=C:\\Logs\\q.log"}, false, false, true, u"C:\\Logs\\q.log"},
        {{u"/LOG=C:\\My Logs\\Quorvel install.log"}, false, false, true, u"C:\\My Logs\\Quorvel install.log"},
        {{u"/log=a.log", u"/log=b.log"}, false, false, true, u"b.log"},
        {{u"/log="}, false, false, true, u""},
        {{u"/log"}, false, false, false, u""},
        {{u"-log=x"}, false, false, false, u""},
        // The forms that deployment tools guess are still ignored.
        {{u"/S", u"/silent", u"/VERYSILENT", u"/qn", u"/q", u"-quiet", u"/quiet:1"}, false, false, false, u""},
    };
    for (const Case& c : cases) {
        std::vector<std::u16string> arguments = {u"setup.exe"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const qv::CommandLineOptions options = qv::ParseOptions(arguments);
        const std::string name = emulated::U8(c.arguments.front());
        EXPECT_EQ(options.usage, c.usage) << name;
        EXPECT_EQ(options.msiExitCodes, c.msi) << name;
        EXPECT_EQ(options.logRequested, c.log) << name;
        EXPECT_EQ(emulated::U8(options.logPath), emulated::U8(c.logPath)) << name;
        EXPECT_FALSE(options.quiet) << name;
        EXPECT_FALSE(options.removeRequested) << name;
    }
}

// ---- Exit codes ---------------------------------------------------------------------

// Another run that holds the transaction lock until this object ends.
class LockHolder {
public:
    LockHolder() {
        EXPECT_EQ(::pipe(ready_), 0);
        EXPECT_EQ(::pipe(release_), 0);
        pid_ = qvtest::Spawn([this] {
            qvtest::BecomeProcess(5301);
            qv::TransactionLock lock;
            if (!lock.Acquire(qv::LockWaitOfThisRun()).held()) return 1;
            const char byte = 1;
            if (::write(ready_[1], &byte, 1) != 1) return 2;
            char got = 0;
            if (::read(release_[0], &got, 1) != 1) return 3;
            return 0;
        });
        char byte = 0;
        EXPECT_EQ(::read(ready_[0], &byte, 1), 1) << "the other run did not take the lock";
    }
    ~LockHolder() {
        const char byte = 1;
        EXPECT_EQ(::write(release_[1], &byte, 1), 1);
        EXPECT_EQ(qvtest::ExitStatusOf(pid_), 0);
        for (int fd : {ready_[0], ready_[1], release_[0], release_[1]}) ::close(fd);
    }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

private:
    int ready_[2] = {-1, -1};
    int release_[2] = {-1, -1};
    pid_t pid_ = -1;
};

// Every end a run can reach, with its code in the default set (exactly the
// codes of old) and in the set of Windows Installer.
TEST(DeploymentExitCodes, EachEndHasItsCodeInBothSets) {
    struct Case {
        const char* name;
        std::u16string arguments;
        std::function<void(Machine&)> setUp;
        std::deque<emulated::DialogAnswer> answers;
        int classic;
        int msi;
    };
    const emulated::DialogAnswer press100{plat::S_OK, 100, {}};
    const emulated::DialogAnswer press101{plat::S_OK, 101, {}};
    const Case cases[] = {
        {"quiet fresh install", u"/quiet", [](Machine&) {}, {}, 0, 0},
        {"quiet upgrade", u"/quiet", [](Machine& m) { m.InstallOldBundle(); }, {}, 0, 0},
        {"interactive install", u"", [](Machine&) {}, {press100, press100}, 0, 0},
        // A file at the bundle path is no tree: once renamed aside, it waits for the restart.
        {"quiet removal that leaves files to the restart",
         u"/quiet /remove",
         [](Machine&) { emulated::WriteFile(kBundlePath, "not a bundle"); },
         {},
         0,
         3010},
        {"quiet removal of an installed bundle", u"/quiet /remove", [](Machine& m) { m.InstallOldBundle(); }, {}, 0, 0},
        {"quiet /remove with nothing installed", u"/quiet /remove", [](Machine&) {}, {}, 1, 1605},
        {"interactive /remove with nothing installed", u"/remove", [](Machine&) {}, {}, 1, 1605},
        {"the user cancels the question", u"", [](Machine&) {}, {press101}, 1, 1602},
        {"the question cannot be shown", u"", [](Machine&) {}, {{plat::E_FAIL, 0, {}}}, 1, 1602},
        {"the user gives up waiting for DaVinci Resolve",
         u"",
         [](Machine&) { emulated::SetProcesses({u"Resolve.exe"}); },
         {press100, press101},
         1,
         1602},
        {"quiet, DaVinci Resolve is running",
         u"/quiet",
         [](Machine&) { emulated::SetProcesses({u"Resolve.exe"}); },
         {},
         2,
         1618},
        {"quiet, the voice process is running",
         u"/quiet /remove",
         [](Machine& m) {
             m.InstallOldBundle();
             emulated::SetProcesses({u"QUORVEL-VOICE.EXE"});
         },
         {},
         2,
         1618},
        {"quiet, the payload is damaged",
         u"/quiet",
         [](Machine&) {
             emulated::SetResource(u"QVPAYLOAD", {1, 2, 3});
         },
         {},
         2,
         1603},
        {"quiet, the disk is full", u"/quiet", [](Machine&) { emulated::SetDriveQuota(u'C', 10); }, {}, 2, 1603},
        {"the removal cannot rename the bundle",
         u"/quiet /remove",
         [](Machine& m) {
             m.InstallOldBundle();
             emulated::HoldOpen(kBundlePath + u"\\Contents\\Win64\\Quorvel.ofx", plat::FILE_SHARE_READ);
         },
         {},
         2,
         1603},
    };
    for (const Case& c : cases) {
        for (const bool msi : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (msi ? " /exitcodes=msi" : ""));
            Machine machine(msi ? "msi" : "classic");
            c.setUp(machine);
            emulated::ScriptDialogs(c.answers);
            EXPECT_EQ(machine.Run(c.arguments + (msi ? u" /exitcodes=msi" : u"")), msi ? c.msi : c.classic);
        }
    }
}

// The number (1-based, from the start of a run) of the `ordinal`-th call of
// `function` that `run` makes on a machine that `setUp` prepares; 0 when
// there is none. A run makes the same calls on the same machine, so the
// number picks that call out of the next run for FailCall.
std::uint64_t CallNumberOf(const std::function<void(Machine&)>& setUp, const std::function<int(Machine&)>& run,
                           const std::string& function, int ordinal) {
    Machine machine("count");
    setUp(machine);
    const std::uint64_t start = emulated::CallCount();
    run(machine);
    const std::vector<std::string>& log = emulated::CallLog();
    int seen = 0;
    for (std::uint64_t i = start; i < log.size(); ++i) {
        if (log[i] == function && ++seen == ordinal) return i - start + 1;
    }
    return 0;
}

// 3010 means that something was registered for deletion at the restart and
// that the restart clears what stays; a run whose files stay for a later run,
// registered for nothing, is plainly done. Whichever run's sweep or deletion
// leaves the file, that run says so.
TEST(DeploymentExitCodes, RestartCodeOnlyWhenSomethingIsRegisteredForTheRestart) {
    const auto upgrade = [](Machine& m) { m.InstallOldBundle(); };
    const auto quietInstall = [](Machine& m) { return m.Run(u"/quiet /exitcodes=msi"); };
    // The third rename of an upgrade: the old bundle, from its old name to its removing name.
    const std::uint64_t oldToRemoving = CallNumberOf(upgrade, quietInstall, "MoveFileExW", 3);
    ASSERT_NE(oldToRemoving, 0u);
    const std::u16string otherRemoving = kBundlePath + u".removing-5301-77";

    struct Case {
        const char* name;
        std::function<void(Machine&)> setUp;
        std::u16string arguments;
        int msi;
        std::vector<std::u16string> lines;  // empty: not checked
    };
    const std::u16string removedRestart = qvtest::RemoveSuccessLine(false);
    const Case cases[] = {
        {"an upgrade whose replaced bundle cannot be renamed for deletion",
         [&](Machine& m) {
             upgrade(m);
             emulated::FailCall(oldToRemoving, plat::ERROR_ACCESS_DENIED);
         },
         u"/quiet",
         0,
         {}},
        {"an upgrade whose replaced files cannot be deleted now",
         [&](Machine& m) {
             upgrade(m);
             // Refused both through a file's handle and by its name.
             emulated::FailFunction("SetFileInformationByHandle", plat::ERROR_ACCESS_DENIED);
             emulated::FailFunction("DeleteFileW", plat::ERROR_ACCESS_DENIED);
         },
         u"/quiet",
         3010,
         {}},
        {"a fresh install whose sweep leaves an earlier run's file in use",
         [](Machine&) {
             emulated::WriteFile(kBundlePath + u".new-77-1\\Contents\\x", "half");
             emulated::HoldOpen(kBundlePath + u".new-77-1\\Contents\\x", plat::FILE_SHARE_READ);
         },
         u"/quiet",
         3010,
         {}},
        // Another removal renamed the bundle while this uninstaller ran from
        // inside it: this run's own image stays in that run's removing
        // directory, and this run's sweep leaves it to the restart.
        {"the uninstaller whose bundle another removal renamed under it",
         [&](Machine& m) {
             m.BecomeUninstaller();
             const std::u16string image = otherRemoving + u"\\" + qv::kUninstallerRelPath;
             emulated::WriteFile(image, qvtest::VersionedImage(u"1.0.0"));
             emulated::HoldOpen(image, plat::FILE_SHARE_READ);
         },
         u"/quiet",
         3010,
         {qvtest::RemovedLine(), removedRestart}},
        {"a removal that finds the same, from the installer",
         [&](Machine&) {
             const std::u16string file = otherRemoving + u"\\Contents\\Win64\\Quorvel.ofx";
             emulated::WriteFile(file, "in use");
             emulated::HoldOpen(file, plat::FILE_SHARE_READ);
         },
         u"/quiet /remove",
         3010,
         {qvtest::RemovedLine(), removedRestart}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Machine machine("restart");
        c.setUp(machine);
        EXPECT_EQ(machine.Run(c.arguments + u" /exitcodes=msi"), c.msi);
        EXPECT_EQ(emulated::RestartDeletions().empty(), c.msi != 3010) << qvtest::Show(emulated::RestartDeletions());
        if (!c.lines.empty()) {
            EXPECT_EQ(qvtest::ConsoleLines(), c.lines);
        }
    }
}

// Another run holds the machine past the whole wait: a failure that tools retry (1618).
TEST(DeploymentExitCodes, AnotherRunPastTheWaitIsBusy) {
    for (const bool quiet : {true, false}) {
        for (const bool msi : {false, true}) {
            SCOPED_TRACE(std::string(quiet ? "quiet" : "interactive") + (msi ? " /exitcodes=msi" : ""));
            Machine machine("busy");
            emulated::SetResource(u"QVTEST", {'t'});
            emulated::SetEnvironment(qv::kTestLockWaitVariable, u"40,120");
            // Interactive: Try again until the wait is spent, then the failure report's OK.
            emulated::ScriptDialogs({{plat::S_OK, 100, {}},
                                     {plat::S_OK, 100, {}},
                                     {plat::S_OK, 100, {}},
                                     {plat::S_OK, 100, {}},
                                     {plat::S_OK, 100, {}}});
            const qvtest::MachineImage before = machine.Image();
            LockHolder other;
            EXPECT_EQ(machine.Run(std::u16string(quiet ? u"/quiet" : u"") + (msi ? u" /exitcodes=msi" : u"")),
                      msi ? 1618 : 2);
            EXPECT_EQ(machine.Image(), before);
        }
    }
}

// ---- No one can answer --------------------------------------------------------------

// A run that would ask, in a window station no one sees, ends at once: no
// dialog, nothing changed, one line that says what to do.
TEST(DeploymentNoDesktop, ARunThatWouldAskFailsAtOnceAndSaysToUseQuiet) {
    struct Case {
        const char* name;
        bool uninstaller;
        bool console;
        std::u16string arguments;
        int exit;
    };
    const Case cases[] = {
        {"installer", false, true, u"", 2},
        {"installer /remove", false, true, u"/remove", 2},
        {"uninstaller", true, true, u"", 2},
        {"installer without a console", false, false, u"", 2},
        {"uninstaller /exitcodes=msi", true, true, u"/exitcodes=msi", 1603},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Machine machine("nodesktop", c.console);
        machine.InstallOldBundle();
        if (c.uninstaller) machine.BecomeUninstaller();
        emulated::MachineAnswers().windowStationVisible = false;
        emulated::ScriptDialogs({{plat::S_OK, 100, {}}, {plat::S_OK, 100, {}}});
        const qvtest::MachineImage before = machine.Image();

        EXPECT_EQ(machine.Run(c.arguments + u" /log=" + kLogPath), c.exit);

        EXPECT_TRUE(emulated::Dialogs().empty());
        EXPECT_EQ(qvtest::ConsoleLines(),
                  c.console ? std::vector<std::u16string>{kNoDesktopLine} : std::vector<std::u16string>{});
        const std::vector<std::string> events = LogEvents();
        const std::string start = c.uninstaller ? "1.0.0, uninstaller copy" : "1.0.1, installer copy";
        EXPECT_EQ(MissingInOrder(events, {"Quorvel for DaVinci Resolve " + start, emulated::U8(kNoDesktopLine),
                                          "exit code " + std::to_string(c.exit)}),
                  "")
            << AllEvents(events);
        // Apart from the log, nothing changed.
        qvtest::MachineImage after = machine.Image();
        after.files.erase("D/Logs/quorvel.log");
        EXPECT_EQ(after, before) << qvtest::Difference(before, after);
    }
}

// The refusal comes only where a question would really be asked: /remove
// with nothing installed asks nothing and ends as it does anywhere (exit 1,
// 1605); a wait for another run whose "try again?" would be the first
// question ends with the refusal instead of that dialog.
TEST(DeploymentNoDesktop, OnlyARunThatWouldReallyAskIsRefused) {
    for (const bool msi : {false, true}) {
        SCOPED_TRACE(msi ? "/exitcodes=msi" : "default codes");
        Machine machine("nothing-to-ask");
        emulated::MachineAnswers().windowStationVisible = false;
        const qvtest::MachineImage before = machine.Image();
        EXPECT_EQ(machine.Run(std::u16string(u"/remove /log=") + kLogPath + (msi ? u" /exitcodes=msi" : u"")),
                  msi ? 1605 : 1);
        EXPECT_TRUE(emulated::Dialogs().empty());
        EXPECT_TRUE(qvtest::ConsoleLines().empty());  // an interactive run writes no result line
        const std::vector<std::string> events = LogEvents();
        EXPECT_EQ(MissingInOrder(events, {"bundle path " + emulated::U8(kBundlePath) + ": not installed",
                                          "Quorvel is not installed in " + emulated::U8(kPluginsDir),
                                          msi ? "exit code 1605" : "exit code 1"}),
                  "")
            << AllEvents(events);
        EXPECT_EQ(std::count(events.begin(), events.end(), emulated::U8(kNoDesktopLine)), 0) << AllEvents(events);
        qvtest::MachineImage after = machine.Image();
        after.files.erase("D/Logs/quorvel.log");
        EXPECT_EQ(after, before) << qvtest::Difference(before, after);
    }
    {
        SCOPED_TRACE("another run holds the lock");
        Machine machine("unseen-wait");
        machine.InstallOldBundle();
        emulated::SetResource(u"QVTEST", {'t'});
        emulated::SetEnvironment(qv::kTestLockWaitVariable, u"40,5000");
        emulated::MachineAnswers().windowStationVisible = false;
        emulated::ScriptDialogs({{plat::S_OK, 100, {}}, {plat::S_OK, 100, {}}});
        const qvtest::MachineImage before = machine.Image();
        LockHolder other;
        EXPECT_EQ(machine.Run(u"/exitcodes=msi"), 1603);
        EXPECT_TRUE(emulated::Dialogs().empty());
        EXPECT_EQ(qvtest::ConsoleLines(), std::vector<std::u16string>{kNoDesktopLine});
        EXPECT_EQ(machine.Image(), before) << qvtest::Difference(before, machine.Image());
    }
}

// With /quiet nothing is asked, so the invisible station changes nothing; and
// a station that cannot be asked about counts as visible, as before.
TEST(DeploymentNoDesktop, QuietRunsAndUnknownStationsGoOnAsBefore) {
    {
        Machine machine("quiet");
        emulated::MachineAnswers().windowStationVisible = false;
        EXPECT_EQ(machine.Run(u"/quiet"), 0);
        EXPECT_TRUE(emulated::Exists(kBundlePath));
        EXPECT_EQ(qvtest::ConsoleLines().back(), qvtest::kInstalledSuccessLine);
        EXPECT_EQ(qvtest::CallsOf(emulated::CallLog(), "GetProcessWindowStation"), 0);
    }
    for (const char* failing : {"GetProcessWindowStation", "GetUserObjectInformationW"}) {
        SCOPED_TRACE(failing);
        Machine machine("unknown");
        emulated::MachineAnswers().windowStationVisible = false;
        emulated::FailFunction(failing, plat::ERROR_ACCESS_DENIED);
        emulated::ScriptDialogs({{plat::S_OK, 101, {}}});  // Cancel
        EXPECT_EQ(machine.Run(u""), 1);
        ASSERT_EQ(emulated::Dialogs().size(), 1u);
        EXPECT_EQ(emulated::Dialogs()[0].mainInstruction, u"Install Quorvel for DaVinci Resolve");
    }
}

// ---- The usage ----------------------------------------------------------------------

std::vector<std::u16string> UsageLines(const std::u16string& version = u"1.0.1") {
    std::vector<std::u16string> lines;
    std::u16string text = qv::FillText(qv::kUsageText, {{u"version", version}, {u"guide", qv::kProductGuideAddress}});
    std::size_t start = 0;
    for (std::size_t end; (end = text.find(u'\n', start)) != std::u16string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    lines.push_back(text.substr(start));
    return lines;
}

TEST(DeploymentUsage, GoesToTheConsoleChangesNothingAndExitsZero) {
    for (const std::u16string form : {u"/?", u"/help", u"-?", u"-h", u"--help", u"/Help"}) {
        for (const bool uninstaller : {false, true}) {
            SCOPED_TRACE(emulated::U8(form) + (uninstaller ? " uninstaller" : " installer"));
            Machine machine("usage");
            machine.InstallOldBundle();
            if (uninstaller) machine.BecomeUninstaller();
            const qvtest::MachineImage before = machine.Image();
            // Whatever else is given, the usage alone happens.
            EXPECT_EQ(machine.Run(u"/remove " + form + u" /exitcodes=msi /log=" + kLogPath), 0);
            EXPECT_TRUE(emulated::Dialogs().empty());
            EXPECT_EQ(qvtest::ConsoleLines(), UsageLines(uninstaller ? u"1.0.0" : u"1.0.1"));
            EXPECT_EQ(machine.Image(), before) << qvtest::Difference(before, machine.Image());
        }
    }
}

TEST(DeploymentUsage, TellsTheOptionsExitCodesVariableAndGuide) {
    const std::vector<std::u16string> lines = UsageLines();
    std::u16string all;
    for (const std::u16string& line : lines) all += line + u"\n";
    for (const char16_t* piece : {u"Quorvel for DaVinci Resolve 1.0.1", u"/quiet", u"/remove", u"/log=FILE",
                                  u"/exitcodes=msi", u"/?, /help", u"QUORVEL_INSTALL_DIR", u"https://quorvel.com/"}) {
        EXPECT_NE(all.find(piece), std::u16string::npos) << emulated::U8(piece);
    }
    // One row per end, with both codes.
    for (const char16_t* row : {u"  0, 0: done", u"  0, 3010: done, but some files go only at the next restart",
                                u"  1, 1602: cancelled by the user", u"  1, 1605: /remove found nothing installed",
                                u"  2, 1618: another run holds the machine", u"  2, 1603: any other failure"}) {
        const std::u16string start = row;
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [&](const std::u16string& l) { return l.compare(0, start.size(), start) == 0; }),
                  1)
            << emulated::U8(start);
    }
}

// Without a console the usage is one dialog with OK; where no one sees the
// desktop either, or with /quiet, nothing at all.
TEST(DeploymentUsage, WithoutAConsoleIsOneDialogWithOk) {
    {
        Machine machine("dialog", false);
        emulated::ScriptDialogs({{plat::S_OK, 100, {}}});
        EXPECT_EQ(machine.Run(u"/?"), 0);
        ASSERT_EQ(emulated::Dialogs().size(), 1u);
        const emulated::DialogRecord& shown = emulated::Dialogs()[0];
        EXPECT_EQ(shown.windowTitle, u"Quorvel for DaVinci Resolve");
        EXPECT_EQ(shown.mainInstruction, u"Quorvel for DaVinci Resolve: command line");
        std::u16string text;
        for (const std::u16string& line : UsageLines()) text += (text.empty() ? u"" : u"\n") + line;
        EXPECT_EQ(emulated::U8(shown.content), emulated::U8(text));
        EXPECT_EQ(shown.buttons, (std::vector<std::pair<int, std::u16string>>{{100, u"OK"}}));
        EXPECT_FALSE(emulated::Exists(kBundlePath));
    }
    {
        Machine machine("nothing", false);
        emulated::MachineAnswers().windowStationVisible = false;
        EXPECT_EQ(machine.Run(u"/help"), 0);
        EXPECT_TRUE(emulated::Dialogs().empty());
    }
    // A quiet run never opens a window, at a desktop someone sees or not; with
    // a console, its usage goes there as without /quiet.
    for (const bool visible : {true, false}) {
        for (const bool console : {false, true}) {
            SCOPED_TRACE(std::string(visible ? "visible" : "unseen") + (console ? ", console" : ", no console"));
            Machine machine("quiet-usage", console);
            emulated::MachineAnswers().windowStationVisible = visible;
            emulated::ScriptDialogs({{plat::S_OK, 100, {}}});
            EXPECT_EQ(machine.Run(u"/quiet /?"), 0);
            EXPECT_TRUE(emulated::Dialogs().empty());
            EXPECT_EQ(qvtest::ConsoleLines(), console ? UsageLines() : std::vector<std::u16string>{});
            EXPECT_FALSE(emulated::Exists(kBundlePath));
        }
    }
}

// ---- The log --------------------------------------------------------------------------

// A quiet upgrade tells every step, in order, with the closing report and the exit code.
TEST(DeploymentLog, AQuietUpgradeTellsEveryStep) {
    Machine machine("upgrade");
    machine.InstallOldBundle();
    // What an earlier, interrupted run left.
    emulated::WriteFile(kBundlePath + u".new-77-1\\Contents\\x", "half");
    emulated::MachineAnswers().elevated = true;

    EXPECT_EQ(machine.Run(u"/QUIET \"/log=" + kLogPath + u"\" /exitcodes=msi"), 0);

    const std::vector<std::string> events = LogEvents();
    const std::string bundle = emulated::U8(kBundlePath);
    EXPECT_EQ(
        MissingInOrder(events,
                       {
                           "Quorvel for DaVinci Resolve 1.0.1, installer copy, elevated, options: /QUIET /log=" +
                               emulated::U8(kLogPath) + " /exitcodes=msi",
                           "transaction lock taken",
                           "bundle path " + bundle + ": installed, version 1.0.0",
                           "neither DaVinci Resolve nor the voice process is running",
                           "payload checked: 5 files, 6066 bytes",
                           "transaction lock taken",
                           "swept " + bundle + ".new-77-1, left by an earlier run",
                           "wrote 5 files, 6066 bytes, to " + bundle + ".new-",
                           "moved the installed bundle aside to " + bundle + ".old-",
                           "moved the new bundle into place at " + bundle,
                           "deleted the previous bundle",
                           "listed in Settings > Apps: HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
                           "com.quorvel.resolve-ofx, version 1.0.1",
                           "installed 1.0.1 in " + emulated::U8(kPluginsDir),
                           emulated::U8(qvtest::kInstalledSuccessLine),
                           "exit code 0",
                       }),
        "")
        << AllEvents(events);
}

// An interactive run logs too: the questions and their answers, and the code of its set.
TEST(DeploymentLog, InteractiveRunsLogTheirQuestions) {
    for (const bool msi : {false, true}) {
        Machine machine(msi ? "msi" : "classic");
        emulated::MachineAnswers().elevated = false;
        emulated::ScriptDialogs({{plat::S_OK, 101, {}}});
        EXPECT_EQ(machine.Run(u"/log=" + kLogPath + (msi ? u" /exitcodes=msi" : u"")), msi ? 1602 : 1);
        const std::vector<std::string> events = LogEvents();
        EXPECT_EQ(MissingInOrder(events, {"Quorvel for DaVinci Resolve 1.0.1, installer copy, not elevated",
                                          "bundle path " + emulated::U8(kBundlePath) + ": not installed",
                                          "asked \"Install Quorvel for DaVinci Resolve\": \"Cancel\"",
                                          msi ? "exit code 1602" : "exit code 1"}),
                  "")
            << AllEvents(events);
    }
}

// A failed call is logged with its number and the system's text; a removal
// names every path it leaves to the restart; runs append, and each line
// tells which process wrote it.
TEST(DeploymentLog, ErrorsCarryTheirCodeAndTextAndRunsAppend) {
    Machine machine("errors");
    emulated::SetDriveQuota(u'C', 10);  // the log lies on D:
    EXPECT_EQ(machine.Run(u"/quiet /log=" + kLogPath), 2);
    emulated::SetDriveQuota(u'C', 1u << 30);
    const std::string first = LogText();
    const std::size_t firstLines = LogEvents().size();

    qvtest::NewProcess();
    emulated::SetProcessId(977);
    emulated::WriteFile(kBundlePath, "not a bundle");
    EXPECT_EQ(machine.Run(u"/quiet /remove /log=" + kLogPath), 0);

    const std::string text = LogText();
    EXPECT_EQ(text.compare(0, first.size(), first), 0) << "the first run's lines were not kept";
    std::vector<std::string> pids;
    const std::vector<std::string> events = LogEvents(&pids);
    ASSERT_EQ(pids.size(), events.size());
    for (std::size_t i = 0; i < pids.size(); ++i) {
        EXPECT_EQ(pids[i], i < firstLines ? "4242" : "977") << events[i];
    }
    EXPECT_EQ(
        MissingInOrder(events,
                       {
                           "Quorvel for DaVinci Resolve 1.0.1",
                           "writing " + emulated::U8(kBundlePath) + ".new-",
                           "exit code 2",
                           "Quorvel for DaVinci Resolve 1.0.1",
                           "renamed the bundle to " + emulated::U8(kBundlePath) + ".removing-",
                           "registered for deletion at the next restart: " + emulated::U8(kBundlePath) + ".removing-",
                           "some of the bundle goes at the next restart",
                           "Quorvel is removed DaVinci Resolve no longer shows it. Restart this PC",
                           "exit code 0",
                       }),
        "")
        << AllEvents(events);
    const std::string errorTail = ": error 112: There is not enough space on the disk.";
    const auto failed =
        std::find_if(events.begin(), events.end(), [](const std::string& e) { return e.rfind("writing ", 0) == 0; });
    ASSERT_NE(failed, events.end());
    EXPECT_EQ(failed->substr(failed->size() - std::min(failed->size(), errorTail.size())), errorTail);
    EXPECT_NE(std::find(events.begin(), events.end(),
                        "Quorvel could not be installed: There is not enough space on the disk."),
              events.end())
        << AllEvents(events);
}

// A log whose disk fills during the run stops at the failed write, and the
// run says so after its result: the last console line with /quiet, the last
// paragraph of the closing report without. The exit code is the run's own.
TEST(DeploymentLog, ALogCutOffByAFullDiskIsTold) {
    const std::u16string gapLine =
        u"Quorvel's log is incomplete: " + kLogPath + u": There is not enough space on the disk.";
    for (const bool shortWrites : {false, true}) {
        for (const bool quiet : {true, false}) {
            SCOPED_TRACE(std::string(shortWrites ? "short writes" : "failed writes") + (quiet ? ", quiet" : ""));
            Machine machine("fulllog");
            machine.InstallOldBundle();
            // Room for the first lines only; the bundle lies on C:.
            emulated::SetDriveQuota(u'D', 400);
            emulated::SetShortWritesWhenFull(shortWrites);
            emulated::ScriptDialogs({{plat::S_OK, 100, {}}, {plat::S_OK, 100, {}}});

            EXPECT_EQ(machine.Run(std::u16string(quiet ? u"/quiet " : u"") + u"/exitcodes=msi /log=" + kLogPath), 0);

            EXPECT_EQ(emulated::Snapshot(kBundlePath), qvtest::TreeOf(qvtest::NewBundle()));
            const std::string text = LogText();
            EXPECT_LE(text.size(), 400u);
            EXPECT_EQ(text.find("exit code"), std::string::npos) << text;
            // Once a write failed, nothing more was written: no later line joins the cut one.
            if (!shortWrites) {
                EXPECT_EQ(text.substr(text.size() - 2), "\r\n") << text;
            }
            if (quiet) {
                const std::vector<std::u16string> lines = qvtest::ConsoleLines();
                ASSERT_GE(lines.size(), 2u);
                EXPECT_EQ(lines[lines.size() - 2], qvtest::kInstalledSuccessLine);
                EXPECT_EQ(lines.back(), gapLine);
                EXPECT_TRUE(emulated::Dialogs().empty());
            } else {
                EXPECT_TRUE(qvtest::ConsoleLines().empty());
                ASSERT_EQ(emulated::Dialogs().size(), 2u);
                EXPECT_EQ(emulated::Dialogs()[1].mainInstruction, qv::kInstalledInstruction);
                EXPECT_EQ(emulated::U8(emulated::Dialogs()[1].content),
                          emulated::U8(std::u16string(qv::kInstalledContent) + u"\n\n" + gapLine));
            }
        }
    }
    // A failure report says it too, and the code stays the failure's.
    {
        Machine machine("fulllog-failure");
        emulated::SetDriveQuota(u'D', 400);
        emulated::SetDriveQuota(u'C', 10);
        emulated::ScriptDialogs({{plat::S_OK, 100, {}}, {plat::S_OK, 100, {}}});
        EXPECT_EQ(machine.Run(u"/exitcodes=msi /log=" + kLogPath), 1603);
        ASSERT_EQ(emulated::Dialogs().size(), 2u);
        EXPECT_EQ(emulated::Dialogs()[1].mainInstruction, qv::kInstallFailedInstruction);
        EXPECT_EQ(emulated::U8(emulated::Dialogs()[1].content),
                  emulated::U8(u"There is not enough space on the disk.\n\n" + gapLine));
    }
    // A log that takes every line says nothing more.
    Machine machine("roomylog");
    EXPECT_EQ(machine.Run(u"/quiet /log=" + kLogPath), 0);
    EXPECT_EQ(qvtest::ConsoleLines().back(), qvtest::kInstalledSuccessLine);
    EXPECT_EQ(LogEvents().back(), "exit code 0");
}

// Paths in any script come out as valid UTF-8; a lone surrogate as U+FFFD.
TEST(DeploymentLog, IsValidUtf8WhateverAPathHolds) {
    Machine machine("utf8");
    const std::u16string dir = u"C:\\Gr\u00FC\u00DFe \u0416\xD800\\OFX";
    emulated::SetEnvironment(u"QUORVEL_INSTALL_DIR", dir);
    EXPECT_EQ(machine.Run(u"/quiet /log=" + kLogPath), 0);
    const std::string text = LogText();
    EXPECT_NE(text.find("installed 1.0.1 in C:\\Gr\xC3\xBC\xC3\x9F"
                        "e \xD0\x96\xEF\xBF\xBD\\OFX\r\n"),
              std::string::npos)
        << text;
    std::u16string decoded;
    EXPECT_TRUE(qv::Utf8ToUtf16Strict(text.data(), text.size(), decoded));
    EXPECT_NE(text.find("QUORVEL_INSTALL_DIR chose the directory: not listed in Settings > Apps"), std::string::npos);
}

const std::u16string kOthersFile = u"D:\\Users\\ana\\notes.txt";
const std::u16string kRefusedLog = u"The file cannot be accessed by the system.";

// The log's path made a link to `target` (an existing file of someone else's,
// or nothing), shown as Windows shows it or as Wine 8 shows a Linux
// symbolic link to a file: as the plain file it points to.
void LinkTheLog(const std::u16string& target, bool asWine) {
    if (target == kOthersFile) emulated::WriteFile(kOthersFile, "someone else's\r\n");
    if (target == u"D:\\Logs\\other.log") emulated::WriteFile(target, "another log\r\n");
    emulated::MakeJunction(kLogPath, target);
    emulated::SetFileLinksAsWine(asWine);
}

// A log that cannot be opened or written ends the run before anything is
// looked at or changed, with a line that names the path.
TEST(DeploymentLog, ALogThatCannotBeWrittenFailsBeforeAnythingChanges) {
    struct Case {
        const char* name;
        std::u16string path;
        std::function<void()> setUp;
        std::u16string reason;
    };
    const Case cases[] = {
        {"its folder is missing", u"D:\\Nowhere\\q.log", [] {}, u"The system cannot find the path specified."},
        {"a folder is in its place", u"D:\\Logs", [] {}, u"Access is denied."},
        {"it is read-only", kLogPath,
         [] {
             emulated::WriteFile(kLogPath, "");
             emulated::SetAttributes(kLogPath, plat::FILE_ATTRIBUTE_READONLY);
         },
         u"Access is denied."},
        {"the disk is full", kLogPath, [] { emulated::SetDriveQuota(u'D', 0); },
         u"There is not enough space on the disk."},
        // A log is never written through a link or into a device: the lines
        // of an elevated run would land in a file a standard user chose.
        {"it is a link to a file elsewhere", kLogPath, [] { LinkTheLog(kOthersFile, false); }, kRefusedLog},
        {"it is a link to a file elsewhere, as Wine shows it", kLogPath, [] { LinkTheLog(kOthersFile, true); },
         kRefusedLog},
        {"it is a link to another file of its folder, as Wine shows it", kLogPath,
         [] { LinkTheLog(u"D:\\Logs\\other.log", true); }, kRefusedLog},
        {"it is a link that leads nowhere", kLogPath, [] { LinkTheLog(u"D:\\Elsewhere\\made.log", false); },
         kRefusedLog},
        {"it is a link that leads nowhere, as Wine shows it", kLogPath,
         [] { LinkTheLog(u"D:\\Elsewhere\\made.log", true); }, kRefusedLog},
        {"it is another name of a file elsewhere", kLogPath,
         [] {
             emulated::WriteFile(kOthersFile, "someone else's\r\n");
             std::filesystem::create_hard_link(emulated::LinuxPath(kOthersFile), emulated::LinuxPath(kLogPath));
         },
         kRefusedLog},
        {"it is a device", u"D:\\Logs\\COM3", [] { emulated::MakeDevice(u"D:\\Logs\\COM3"); }, kRefusedLog},
    };
    for (const Case& c : cases) {
        for (const bool quiet : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (quiet ? " quiet" : " interactive"));
            Machine machine("nolog");
            machine.InstallOldBundle();
            c.setUp();
            emulated::ScriptDialogs({{plat::S_OK, 100, {}}, {plat::S_OK, 100, {}}});
            const qvtest::MachineImage before = machine.Image();
            const int callsBefore = static_cast<int>(emulated::CallLog().size());

            EXPECT_EQ(machine.Run(std::u16string(quiet ? u"/quiet " : u"") + u"\"/log=" + c.path + u"\""), 2);

            const std::u16string line = u"Quorvel could not write its log: " + c.path + u": " + c.reason;
            if (quiet) {
                EXPECT_EQ(qvtest::ConsoleLines(), std::vector<std::u16string>{line});
                EXPECT_TRUE(emulated::Dialogs().empty());
            } else {
                ASSERT_EQ(emulated::Dialogs().size(), 1u);  // the failure report, no question
                EXPECT_EQ(emulated::Dialogs()[0].mainInstruction, u"Quorvel could not write its log");
                EXPECT_EQ(emulated::U8(emulated::Dialogs()[0].content), emulated::U8(c.path + u": " + c.reason));
                EXPECT_EQ(emulated::Dialogs()[0].mainIconId, 0xFFFEu);
            }
            EXPECT_EQ(machine.Image(), before) << qvtest::Difference(before, machine.Image());
            // Not even the lock was taken, nor the bundle looked at.
            const std::vector<std::string> calls(emulated::CallLog().begin() + callsBefore, emulated::CallLog().end());
            EXPECT_EQ(qvtest::CallsOf(calls, "CreateMutexExW"), 0);
            EXPECT_EQ(qvtest::CallsOf(calls, "GetFileAttributesW"), 0);
            EXPECT_EQ(emulated::OpenHandleCount(), 0);
        }
    }
    // Where no one could read a dialog, the line goes to the console instead.
    Machine machine("nolog-nodesktop");
    emulated::MachineAnswers().windowStationVisible = false;
    EXPECT_EQ(machine.Run(u"/log=D:\\Nowhere\\q.log /exitcodes=msi"), 1603);
    EXPECT_TRUE(emulated::Dialogs().empty());
    EXPECT_EQ(qvtest::ConsoleLines(),
              std::vector<std::u16string>{
                  u"Quorvel could not write its log: D:\\Nowhere\\q.log: The system cannot find the path specified."});
}

// A log in a folder reached through a link is written: only the log file
// itself must be no link. An existing log is appended to.
TEST(DeploymentLog, ALogInAFolderReachedThroughALinkIsWritten) {
    Machine machine("log-through-folder-link");
    emulated::MakeJunction(u"D:\\LogLink", u"D:\\Logs");
    emulated::WriteFile(kLogPath, "an earlier run\r\n");
    for (const bool asWine : {false, true}) {
        emulated::SetFileLinksAsWine(asWine);
        EXPECT_EQ(machine.Run(u"/quiet /log=D:\\LogLink\\QUORVEL.LOG"), 0);
    }
    const std::string text = LogText();
    EXPECT_EQ(text.rfind("an earlier run\r\n", 0), 0u) << text;
    EXPECT_NE(text.find("installed 1.0.1"), std::string::npos) << text;
    EXPECT_NE(text.find("exit code 0"), text.rfind("exit code 0")) << "the second run's lines are missing:\n" << text;
}

// Without the new options a run makes exactly the platform calls it always made.
TEST(DeploymentLog, WithoutALogNoCallIsAdded) {
    Machine machine("nolog-calls");
    EXPECT_EQ(machine.Run(u"/quiet"), 0);
    for (const char* call : {"WideCharToMultiByte", "IsUserAnAdmin", "GetProcessWindowStation", "FormatMessageW"}) {
        EXPECT_EQ(qvtest::CallsOf(emulated::CallLog(), call), 0) << call;
    }
}

}  // namespace
