// A run killed at every platform call, then the next run on the same machine.
//
// Whatever an install leaves when it dies, running the installer again must
// end with the complete new bundle, the uninstall entry written, and no
// staging, old or removing directory left. Whatever a removal leaves, the next
// removal must end with the bundle and its entry gone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "app/Flows.h"
#include "tests/linux/ChildProcess.h"
#include "tests/linux/TransactionScenarios.h"

namespace qvtest {
namespace {

const std::u16string kInstallerPath = u"C:\\Users\\ana\\Downloads\\Quorvel-installer.exe";

std::u16string NotInstalledLine() { return qv::FillText(qv::kNotInstalledLine, {{u"directory", kPluginsDir}}); }

// Working directories beside the bundle that are not waiting for the restart.
std::vector<std::u16string> UnregisteredLeftovers() {
    std::vector<std::u16string> left;
    for (const std::u16string& name : WorkingDirectories()) {
        if (!RegisteredForRestart(kPluginsDir + u"\\" + name)) left.push_back(name);
    }
    return left;
}

class TransactionInterruptionTest : public ::testing::TestWithParam<Scenario> {};

std::vector<std::string> CleanCalls(const Scenario& s, const std::string& sandbox) {
    const int hold = Prepare(s, sandbox);
    const std::size_t start = emulated::CallLog().size();
    EXPECT_EQ(RunScenario(s), qv::ExitDone);
    if (hold >= 0) emulated::Release(hold);
    const auto& log = emulated::CallLog();
    return std::vector<std::string>(log.begin() + static_cast<std::ptrdiff_t>(start), log.end());
}

// Kills the scenario's run at call k; true when it died. (A kill at a call
// that releases a handle takes effect at the next call, so a kill at the
// run's last calls may find no call left to end.)
bool RunKilledAt(const Scenario& s, std::uint64_t k, int imageHold) {
    emulated::KillAtCall(k);
    bool killed = false;
    try {
        RunScenario(s);
    } catch (const emulated::Killed&) {
        killed = true;
    }
    // The dead uninstaller's image no longer keeps its directories.
    if (imageHold >= 0) emulated::Release(imageHold);
    NewProcess();
    return killed;
}

TEST_P(TransactionInterruptionTest, TheNextRunFinishesTheJob) {
    const Scenario& s = GetParam();
    const std::string sandbox = SandboxFor("");
    const std::vector<std::string> clean = CleanCalls(s, sandbox);
    const std::uint64_t calls = clean.size();
    ASSERT_GT(calls, 0u);

    int broken = 0;
    int killed = 0;
    for (std::uint64_t k = 1; k <= calls; ++k) {
        const int imageHold = Prepare(s, sandbox);
        killed += RunKilledAt(s, k, imageHold);
        const std::string where =
            std::string(s.name) + ", killed at call " + std::to_string(k) + " (" + clean[k - 1] + ")";
        const std::size_t linesBefore = Lines().size();
        const auto newLines = [linesBefore] {
            const std::vector<std::u16string> all = Lines();
            return std::vector<std::u16string>(all.begin() + static_cast<std::ptrdiff_t>(linesBefore), all.end());
        };

        if (s.kind == Kind::Install) {
            const int exit = qv::InstallAndReport(kPluginsDir, kVersion);
            const bool ok = exit == qv::ExitDone && BundleIsNew() && EntryText(u"InstallLocation") == kBundlePath &&
                            EntryText(u"DisplayVersion") == kVersion && WorkingDirectories().empty() &&
                            newLines() == std::vector<std::u16string>{InstalledLine(), InstallSuccessLine()};
            if (!ok) {
                ++broken;
                ADD_FAILURE() << where << ": exit " << exit << ", new bundle " << BundleIsNew() << ", entry "
                              << Show(EntryText(u"InstallLocation")) << ", working directories "
                              << WorkingDirectories().size() << ", lines\n"
                              << Show(newLines());
            }
        } else {
            // Run again the way the user can: the uninstaller is gone with its
            // bundle or moved away, so the installer's /quiet /remove it is.
            const bool ourThingsLeft =
                emulated::Exists(kBundlePath) || !EntryNow().empty() || !WorkingDirectories().empty();
            emulated::SetModulePath(kInstallerPath);
            const int exit = qv::RunInstaller(true);
            const std::vector<std::u16string> lines = newLines();
            // Nothing of ours left but a moved copy waiting for the restart: "not installed" is the truth.
            const bool reported =
                ourThingsLeft ? exit == qv::ExitDone && !lines.empty() && lines.back() == RemoveSuccessLine(true)
                              : exit == qv::ExitCancelled && lines == std::vector<std::u16string>{NotInstalledLine()};
            const bool gone = !emulated::Exists(kBundlePath) || RegisteredForRestart(kBundlePath);
            bool copiesGone = true;  // every moved copy of the uninstaller goes
            for (const std::u16string& copy : MovedUninstallers()) copiesGone &= RegisteredForRestart(copy);
            const bool ok = reported && gone && EntryNow().empty() && UnregisteredLeftovers().empty() && copiesGone;
            if (!ok) {
                ++broken;
                ADD_FAILURE() << where << ": exit " << exit << ", bundle gone " << gone << ", entry "
                              << Show(EntryText(u"InstallLocation")) << ", working directories "
                              << WorkingDirectories().size() << ", moved copies " << MovedUninstallers().size()
                              << ", lines\n"
                              << Show(lines);
            }
            if (s.imageInUse) {
                // A copy that could not be moved is deleted in place: no moved copy waits.
                EXPECT_TRUE(MovedUninstallers().empty()) << where;
            }
        }
        EXPECT_EQ(emulated::OpenHandleCount(), 0) << where;
    }
    std::cout << "[ kills    ] " << s.name << ": " << calls << " interruption points (" << killed
              << " ended the run, the rest fell on its closing releases), " << broken
              << " left a state the next run did not repair\n";
    EXPECT_GE(killed, static_cast<int>(calls) - 3);
    RecordProperty("interruption_points", static_cast<int>(calls));
}

INSTANTIATE_TEST_SUITE_P(Scenarios, TransactionInterruptionTest, ::testing::ValuesIn(Scenarios()),
                         [](const ::testing::TestParamInfo<Scenario>& info) { return info.param.name; });

}  // namespace
}  // namespace qvtest

namespace qvtest {
namespace {

// What an interrupted install left, coarsely: what the bundle path holds and
// what each working directory holds (the old bundle, the new one, or part of one).
std::string StateAfterKill() {
    const auto whatIs = [](const std::u16string& path) -> std::string {
        if (!emulated::Exists(path)) return "nothing";
        const auto tree = emulated::Snapshot(path);
        if (tree == TreeOf(OldBundle())) return "old";
        if (tree == TreeOf(NewBundle())) return "new";
        return "part";
    };
    std::string state = "bundle " + whatIs(kBundlePath);
    std::vector<std::string> leftovers;
    for (const std::u16string& name : WorkingDirectories()) {
        const std::string marker = name.find(u".new-") != std::u16string::npos   ? "new-"
                                   : name.find(u".old-") != std::u16string::npos ? "old-"
                                                                                 : "removing-";
        leftovers.push_back(marker + whatIs(kPluginsDir + u"\\" + name));
    }
    std::sort(leftovers.begin(), leftovers.end());
    for (const std::string& leftover : leftovers) state += ", " + leftover;
    return state;
}

plat::DWORD FailureCode(const std::string& function) {
    return function == "WriteFile" ? plat::ERROR_DISK_FULL : plat::ERROR_ACCESS_DENIED;
}

// Runs the second install of every pair for one killed state, call j failing
// in turn; the number of pairs that left no whole bundle.
int FailEveryCallAfterKill(const Scenario& s, const std::string& sandbox, std::uint64_t k, const std::string& state) {
    Prepare(s, sandbox);
    RunKilledAt(s, k, -1);
    // The second run's own calls, counted on a clean course of it.
    const std::uint64_t secondStart = emulated::CallCount();
    if (qv::InstallAndReport(kPluginsDir, kVersion) != qv::ExitDone) return 1;
    const std::vector<std::string> secondLog(emulated::CallLog().begin() + static_cast<std::ptrdiff_t>(secondStart),
                                             emulated::CallLog().end());
    const std::size_t lockTaken =
        std::find(secondLog.begin(), secondLog.end(), "WaitForSingleObject") - secondLog.begin();
    int broken = 0;
    for (std::uint64_t j = 1; j <= secondLog.size(); ++j) {
        Prepare(s, sandbox);
        RunKilledAt(s, k, -1);
        emulated::FailCall(j, FailureCode(secondLog[j - 1]));
        const int exit = qv::InstallAndReport(kPluginsDir, kVersion);
        const bool whole =
            BundleIsNew() || (emulated::Exists(kBundlePath) && emulated::Snapshot(kBundlePath) == TreeOf(OldBundle()));
        // A run that fails before it holds the lock (a damaged installer, a
        // lock that cannot be had) touches nothing, so it puts nothing back
        // either: what the kill left stays for the next install.
        const bool untouched = j - 1 <= lockTaken && StateAfterKill() == state;
        const bool ok = exit == qv::ExitDone ? BundleIsNew() : whole || untouched;
        if (!ok) {
            ++broken;
            std::fprintf(stderr,
                         "%s: killed at call %llu (%s), then call %llu (%s) failing: exit %d, no whole bundle\n",
                         s.name, static_cast<unsigned long long>(k), state.c_str(), static_cast<unsigned long long>(j),
                         secondLog[j - 1].c_str(), exit);
        }
        NewProcess();
    }
    return std::min(broken, 100);
}

// An install killed at any call, then an install that fails at any call:
// unless one of the two completed, the bundle path still holds a whole bundle
// (the previous one, or the new one where the killed run got that far).
// Killed states that look alike are tried once, each in a process of its own.
TEST(TransactionInterruptionPairs, AKilledThenAFailingInstallLeaveAWholeBundle) {
    struct Job {
        const Scenario* scenario;
        std::uint64_t k;
        std::string state;
        pid_t pid;
    };
    std::vector<Job> jobs;
    for (const Scenario& s : Scenarios()) {
        if (s.kind != Kind::Install || !s.bundleBefore) continue;
        const std::string sandbox = SandboxFor(std::string("-") + s.name);
        Prepare(s, sandbox);
        const std::uint64_t start = emulated::CallCount();
        ASSERT_EQ(RunScenario(s), qv::ExitDone);
        const std::uint64_t calls = emulated::CallCount() - start;
        std::set<std::string> states;
        for (std::uint64_t k = 1; k <= calls; ++k) {
            Prepare(s, sandbox);
            RunKilledAt(s, k, -1);
            const std::string state = StateAfterKill();
            if (!states.insert(state).second) continue;
            const std::string own = sandbox + "-" + std::to_string(k);
            const pid_t pid = Spawn([&s, own, k, state] { return FailEveryCallAfterKill(s, own, k, state); });
            jobs.push_back({&s, k, state, pid});
        }
        NewProcess();
    }
    for (const Job& job : jobs) {
        EXPECT_EQ(ExitStatusOf(job.pid), 0) << job.scenario->name << ", killed at call " << job.k << " (" << job.state
                                            << "): pairs that left no whole bundle (listed above)";
        std::cout << "[ pairs    ] " << job.scenario->name << ", killed at call " << job.k << ": " << job.state << "\n";
    }
    EXPECT_GE(jobs.size(), 4u) << "the kills should leave several different states";
}

}  // namespace
}  // namespace qvtest
