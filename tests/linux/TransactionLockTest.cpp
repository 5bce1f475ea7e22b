// The machine-wide transaction lock: what it covers in each transaction, that
// a report waiting for the user does not hold it, and two runs at once, as
// two real processes on the same emulated machine.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "app/Flows.h"
#include "tests/linux/ChildProcess.h"
#include "tests/linux/TransactionScenarios.h"
#include "transactions/TransactionLock.h"

namespace qvtest {
namespace {

// Decides by name which logged calls count as a change. A transaction that starts to use another
// call that changes disk or registry needs it added here, or that call goes unchecked.
bool ChangesDiskOrRegistry(const std::string& call) {
    return call == "SHCreateDirectoryExW" || call == "WriteFile" || call == "MoveFileExW" || call == "DeleteFileW" ||
           call == "RemoveDirectoryW" || call == "SetFileAttributesW" || call == "RegCreateKeyExW" ||
           call == "RegSetValueExW" || call == "RegDeleteKeyExW";
}

bool Reports(const std::string& call) {
    return call == "AttachConsole" || call == "WriteConsoleW" || call == "TaskDialogIndirect";
}

// Every change lies inside the lock; every report after it.
TEST(TransactionLockTest, CoversEveryChangeAndNoReport) {
    for (const Scenario& s : Scenarios()) {
        for (const bool quiet : {true, false}) {
            SCOPED_TRACE(std::string(s.name) + (quiet ? ", quiet" : ", interactive"));
            // A result of 0 or more stands for something the scenario keeps held during the run.
            // It is released below, before the open handles are counted.
            const int hold = Prepare(s, SandboxFor(std::string(s.name) + (quiet ? "-q" : "-i")));
            qvtest::ChangeRunSettings([&](qv::RunSettings& settings) { settings.quiet = quiet; });
            // While the report's dialog is open, the lock is already given up.
            bool releasedWhileOpen = false;
            emulated::ScriptDialogs({emulated::DialogAnswer{plat::S_OK, 100, [&releasedWhileOpen] {
                                                                const auto& log = emulated::CallLog();
                                                                // Walks back from the newest call to the last one
                                                                // that touched the lock. With a log ending in
                                                                // WaitForSingleObject, MoveFileExW, ReleaseMutex,
                                                                // TaskDialogIndirect it meets ReleaseMutex first and
                                                                // sets the flag; meeting the wait first would mean
                                                                // that the lock is still held.
                                                                for (auto it = log.rbegin(); it != log.rend(); ++it) {
                                                                    if (*it == "ReleaseMutex") releasedWhileOpen = true;
                                                                    if (*it == "ReleaseMutex" ||
                                                                        *it == "WaitForSingleObject")
                                                                        break;
                                                                }
                                                            }}});
            // Taken after the preparation, so that the slice of the log holds only the scenario's
            // own calls and the indexes below count from its start.
            const std::uint64_t start = emulated::CallCount();
            ASSERT_EQ(RunScenario(s), qv::ExitDone);
            if (hold >= 0) emulated::Release(hold);
            const std::vector<std::string> log(emulated::CallLog().begin() + static_cast<std::ptrdiff_t>(start),
                                               emulated::CallLog().end());

            // The log's size stands for "not found". `taken` keeps the first wait and `released`
            // the last release, so the two enclose everything done under the lock.
            std::size_t taken = log.size(), released = log.size();
            for (std::size_t i = 0; i < log.size(); ++i) {
                if (log[i] == "WaitForSingleObject" && taken == log.size()) taken = i;
                if (log[i] == "ReleaseMutex") released = i;
            }
            // Fails when no wait was logged, as `taken` then still equals the log's size. It also
            // keeps the index below from being used on an empty log.
            ASSERT_LT(taken, released);
            // Ties the first wait to the lock's mutex: exactly one logged call lies between making
            // it and waiting for it. Adding or removing a logged call there shifts this index.
            EXPECT_EQ(log[taken - 2], "CreateMutexExW");
            for (std::size_t i = 0; i < log.size(); ++i) {
                if (ChangesDiskOrRegistry(log[i])) {
                    // Both bounds are strict; the index and name in the message point at the call
                    // that slipped out of the lock.
                    EXPECT_TRUE(i > taken && i < released) << log[i] << " at " << i;
                }
                if (Reports(log[i])) {
                    EXPECT_GT(i, released) << log[i] << " at " << i;
                }
            }
            if (!quiet) {
                EXPECT_TRUE(releasedWhileOpen);
            }
            EXPECT_EQ(emulated::OpenHandleCount(), 0);
        }
    }
}

// ---- Two processes --------------------------------------------------------------

// An installing child: 0 when its install succeeded and listed the bundle.
int InstallingChild(plat::DWORD pid) {
    BecomeProcess(pid);
    const int exit = qv::InstallAndReport(kPluginsDir, kVersion);
    // The status tells which step failed: 10 plus the install's exit code, 20 for an entry that
    // names another place, 30 for unexpected lines. A waiting line also leads to 30, so callers
    // must keep the wait within the quiet spell.
    if (exit != qv::ExitDone) return 10 + exit;
    if (EntryText(u"InstallLocation") != kBundlePath) return 20;
    return Lines() == std::vector<std::u16string>{InstalledLine(), InstallSuccessLine()} ? 0 : 30;
}

TEST(TransactionLockTest, ASecondRunWaitsForTheFirst) {
    FreshMachine(SandboxFor(""), RunMode::Quiet);
    SetPayload(NewBundle());
    PlaceBundle(kBundlePath, OldBundle());

    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    // The first run holds the lock for a while, and watches the plug-ins
    // directory meanwhile: nothing of the second run may appear in it.
    const pid_t holder = Spawn([&ready] {
        BecomeProcess(5001);
        qv::TransactionLock lock;
        if (!lock.Acquire(qv::LockWaitOfThisRun()).held()) return 3;
        // Taken under the lock and before the byte is sent, so the second run does not exist yet
        // and cannot have left anything in it.
        const auto before = emulated::Snapshot(kPluginsDir);
        const char byte = 1;
        if (::write(ready[1], &byte, 1) != 1) return 1;
        // Has to be longer than the 600 ms checked below, yet shorter than the default quiet
        // spell, or the second run would print its waiting line and InstallingChild would return
        // 30.
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        // Compared while `lock` is still in scope. After its release the second run may rightly
        // change the directory.
        const bool untouched = emulated::Snapshot(kPluginsDir) == before;
        return untouched ? 0 : 2;
    });
    char byte = 0;
    // The installer is started only once the holder has the lock; otherwise it could go first and
    // not wait at all.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    const auto started = std::chrono::steady_clock::now();
    const pid_t installer = Spawn([] { return InstallingChild(5002); });

    EXPECT_EQ(ExitStatusOf(holder), 0) << "the second run changed the plug-ins directory while the first held the lock";
    EXPECT_EQ(ExitStatusOf(installer), 0);
    // The clock starts after the holder's signal, when part of its 700 ms may have passed already;
    // the 100 ms of slack covers that.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(600)) << "it did not wait";
    EXPECT_TRUE(BundleIsNew());
    EXPECT_TRUE(WorkingDirectories().empty());
    ::close(ready[0]);
    ::close(ready[1]);
}

TEST(TransactionLockTest, TwoInstallsAtOnceBothEndWithTheWholeBundle) {
    // Which process gets the lock first is left to the scheduler, so several rounds give different
    // orders a chance. The checks hold for either order.
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        FreshMachine(SandboxFor("-" + std::to_string(round)), RunMode::Quiet);
        SetPayload(NewBundle());
        PlaceBundle(kBundlePath, OldBundle());
        const pid_t first = Spawn([] { return InstallingChild(6001); });
        const pid_t second = Spawn([] { return InstallingChild(6002); });
        EXPECT_EQ(ExitStatusOf(first), 0);
        // The run that comes second replaces a bundle that is already new, and must report a plain
        // success all the same.
        EXPECT_EQ(ExitStatusOf(second), 0);
        EXPECT_TRUE(BundleIsNew());
        EXPECT_TRUE(WorkingDirectories().empty()) << "leftovers: " << WorkingDirectories().size();
        // Nothing may be left for the next restart to delete, as it would be if one run had found
        // files of the bundle in use by the other.
        EXPECT_TRUE(emulated::RestartDeletions().empty());
    }
}

TEST(TransactionLockTest, AnInstallAndARemovalAtOnce) {
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        FreshMachine(SandboxFor("-" + std::to_string(round)), RunMode::Quiet);
        SetPayload(NewBundle());
        PlaceBundle(kBundlePath, OldBundle());
        const pid_t installer = Spawn([] { return InstallingChild(6101); });
        const pid_t remover = Spawn([] {
            BecomeProcess(6102);
            return qv::RemoveAndReport(kBundlePath, u"");
        });
        EXPECT_EQ(ExitStatusOf(installer), 0);
        // The removal has a bundle to remove in either order: the old one if it goes first, the
        // new one if it goes second. It succeeds both times.
        EXPECT_EQ(ExitStatusOf(remover), 0);
        // Whichever came second decides: the whole new bundle, or nothing.
        EXPECT_TRUE(BundleIsNew() || !emulated::Exists(kBundlePath));
        EXPECT_TRUE(WorkingDirectories().empty()) << "leftovers: " << WorkingDirectories().size();
    }
}

TEST(TransactionLockTest, ALockAbandonedByADeadRunIsTakenOver) {
    FreshMachine(SandboxFor(""), RunMode::Quiet);
    SetPayload(NewBundle());
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t dying = Spawn([&ready] {
        BecomeProcess(7001);
        qv::TransactionLock lock;
        if (!lock.Acquire(qv::LockWaitOfThisRun()).held()) return 3;
        // Imitates a staging directory left half written, named after the dying process, 7001. It
        // is written before the signal, so it surely exists when the process is killed.
        emulated::WriteFile(kPluginsDir + u"\\Quorvel.ofx.bundle.new-7001-1\\Contents\\half", "half");
        const char byte = 1;
        if (::write(ready[1], &byte, 1) != 1) return 1;
        ::pause();  // killed here, the lock still held
        return 0;
    });
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::kill(dying, SIGKILL);
    // 128 plus the signal's number, 137 for SIGKILL, shows that the process was killed and did not
    // return. Waiting for it here also makes sure it is gone before the next run starts.
    EXPECT_EQ(ExitStatusOf(dying), 128 + SIGKILL);

    // This run finds a mutex whose owner died without releasing it. Its wait must count that as
    // taken, and not as a failure.
    const pid_t next = Spawn([] { return InstallingChild(7002); });
    EXPECT_EQ(ExitStatusOf(next), 0);
    EXPECT_TRUE(BundleIsNew());
    EXPECT_TRUE(WorkingDirectories().empty()) << "the dead run's staging directory was not swept";
    ::close(ready[0]);
    ::close(ready[1]);
}

}  // namespace
}  // namespace qvtest
