// A run killed at every platform call, then the next run on the same machine.
//
// Whatever an install leaves when it dies, running the installer again must
// end with the complete new bundle, the uninstall entry written, and no
// staging, old or removing directory left. Whatever a removal leaves, the next
// removal must end with the bundle and its entry gone.
#include <gtest/gtest.h>

#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include "fs/TreeOps.h"
#include "tests/host/TransactionScenarios.h"

namespace qvtest {
namespace {

class TransactionInterruptionTest : public ::testing::TestWithParam<Scenario> {};

std::vector<std::string> CleanCalls(const Scenario& s, const std::string& sandbox) {
    const int hold = Prepare(s, sandbox);
    const std::size_t start = host::CallLog().size();
    EXPECT_EQ(RunScenario(s), qv::ExitDone);
    if (hold >= 0) host::Release(hold);
    const auto& log = host::CallLog();
    return std::vector<std::string>(log.begin() + static_cast<std::ptrdiff_t>(start), log.end());
}

// Kills the scenario's run at call k; true when it died. (A kill at a call
// that releases a handle takes effect at the next call, so a kill at the
// run's last calls may find no call left to end.)
bool RunKilledAt(const Scenario& s, std::uint64_t k, int imageHold) {
    host::KillAtCall(k);
    bool killed = false;
    try {
        RunScenario(s);
    } catch (const host::Killed&) {
        killed = true;
    }
    // The dead uninstaller's image no longer keeps its directories.
    if (imageHold >= 0) host::Release(imageHold);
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
    int removingLeft = 0;  // removals after which a removing directory waited for a sweep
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
            const int exit = qv::InstallBundle(kPluginsDir, kVersion);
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
            // Run again the way the user can: the uninstaller where it still is, else the installer's Remove.
            const bool selfThere = s.selfInside && host::Exists(kSelfPath);
            const int hold = selfThere && s.tempOtherVolume ? host::HoldOpen(kSelfPath, plat::FILE_SHARE_READ) : -1;
            if (selfThere) host::SetModulePath(kSelfPath);
            const int exit = qv::RemoveBundle(kBundlePath, selfThere ? kSelfPath : std::u16string());
            if (hold >= 0) host::Release(hold);
            // A removal that finds no bundle does not sweep: a removing
            // directory of the killed run waits for the next install's sweep.
            bool onlyRemovingLeft = true;
            for (const std::u16string& name : WorkingDirectories()) {
                onlyRemovingLeft &= name.find(u".removing-") != std::u16string::npos;
            }
            const bool gone = !host::Exists(kBundlePath) || RegisteredForRestart(kBundlePath);
            const bool ok = exit == qv::ExitDone && gone && EntryNow().empty() && onlyRemovingLeft;
            if (!ok) {
                ++broken;
                ADD_FAILURE() << where << ": exit " << exit << ", bundle gone " << gone << ", entry "
                              << Show(EntryText(u"InstallLocation")) << ", working directories "
                              << WorkingDirectories().size();
            }
            removingLeft += !WorkingDirectories().empty();
            qv::SweepLeftovers(kPluginsDir);
            EXPECT_TRUE(UnregisteredWorkingDirectories().empty()) << where;
        }
        EXPECT_EQ(host::OpenHandleCount(), 0) << where;
    }
    std::cout << "[ kills    ] " << s.name << ": " << calls << " interruption points (" << killed
              << " ended the run, the rest fell on its closing releases), " << broken
              << " left a state the next run did not repair";
    if (s.kind == Kind::Remove) std::cout << ", " << removingLeft << " left a removing directory for the next sweep";
    std::cout << "\n";
    EXPECT_GE(killed, static_cast<int>(calls) - 3);
    RecordProperty("interruption_points", static_cast<int>(calls));
}

INSTANTIATE_TEST_SUITE_P(Scenarios, TransactionInterruptionTest, ::testing::ValuesIn(Scenarios()),
                         [](const ::testing::TestParamInfo<Scenario>& info) { return info.param.name; });

}  // namespace
}  // namespace qvtest
