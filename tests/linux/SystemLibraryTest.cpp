// Libraries from the system directory alone: the entry point's first call, the
// two libraries that are no KnownDLLs loaded by name with the system-directory
// flag, and each library or function that cannot be had reported with the
// system's text while nothing changes.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "app/Flows.h"
#include "common/ExitCode.h"
#include "platform/emulated/EmulatedPlatform.h"
#include "tests/linux/FlowTestKit.h"
#include "tests/linux/PeImages.h"
#include "tests/linux/TransactionScenarios.h"
#include "ui/Texts.h"
#include "ui/Ui.h"

namespace {

using namespace qvtest;

const std::u16string kInstallerPath = u"C:\\Users\\ana\\Downloads\\Quorvel-for-DaVinci-Resolve-windows.exe";

// A quiet installer of 1.0.1 over an older bundle that is installed and listed.
void PrepareInstaller(const std::string& sandbox, const std::u16string& options) {
    FreshMachine(sandbox, RunMode::Quiet);
    emulated::SetModulePath(kInstallerPath);
    emulated::WriteFile(kInstallerPath, VersionedImage(kVersion));
    SetPayload(NewBundle());
    PlaceBundle(kBundlePath, OldBundle());
    PlaceEntry(kBundlePath, u"1.0.0");
    emulated::SetCommandLine(u"\"" + kInstallerPath + u"\" " + options);
}

int RunEntry() { return qv::wWinMain(nullptr, nullptr, nullptr, 0); }

std::vector<std::string> CallsSince(std::uint64_t start) {
    const std::vector<std::string>& log = emulated::CallLog();
    return std::vector<std::string>(log.end() - static_cast<std::ptrdiff_t>(emulated::CallCount() - start), log.end());
}

TEST(SystemLibraries, EveryLibraryComesFromTheSystemDirectoryAfterTheDefaultIsSet) {
    const std::string sandbox = SandboxFor("libraries-clean");
    PrepareInstaller(sandbox, u"/quiet");
    const std::uint64_t start = emulated::CallCount();
    ASSERT_EQ(RunEntry(), qv::ExitDone);
    ASSERT_TRUE(BundleIsNew());

    const std::vector<std::string> calls = CallsSince(start);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0], "SetDefaultDllDirectories") << "not the first call of the process";
    EXPECT_EQ(emulated::DefaultDllDirectories(), plat::LOAD_LIBRARY_SEARCH_SYSTEM32);
    std::set<std::string> names;
    for (const emulated::LibraryLoad& load : emulated::LibraryLoads()) {
        EXPECT_EQ(load.flags, plat::LOAD_LIBRARY_SEARCH_SYSTEM32) << emulated::U8(load.name);
        names.insert(emulated::U8(load.name));
    }
    EXPECT_EQ(names, (std::set<std::string>{"Cabinet.dll", "VERSION.dll"}));
    RemoveSandbox(sandbox);
}

// The first load of each library and its three functions, each made to fail
// in turn: the run stops there with the system's text for the code, before
// anything is looked at or changed. A later load of a library in the same
// process finds it loaded already, so the first is where it can fail.
TEST(SystemLibraries, ALibraryOrFunctionThatCannotBeHadStopsTheRunAndChangesNothing) {
    struct Run {
        std::u16string options;
        const char16_t* instruction;
        std::set<std::string> libraries;  // whose first load and functions are made to fail
    };
    const Run runs[] = {
        {u"/quiet", qv::kInstallFailedInstruction, {"VERSION.dll", "Cabinet.dll"}},
        {u"/quiet /remove", qv::kRemoveFailedInstruction, {"VERSION.dll"}},
    };
    for (const Run& run : runs) {
        SCOPED_TRACE(emulated::U8(run.options));
        const std::string sandbox = SandboxFor("libraries-failing");
        PrepareInstaller(sandbox, run.options);
        const std::uint64_t start = emulated::CallCount();
        RunEntry();
        const std::vector<std::string> clean = CallsSince(start);
        const std::vector<emulated::LibraryLoad> loads = emulated::LibraryLoads();

        // The calls of each library's first load: LoadLibraryExW, then its GetProcAddress calls.
        std::vector<std::size_t> points;
        std::set<std::string> seen;
        std::size_t loadIndex = 0;
        for (std::size_t i = 0; i < clean.size(); ++i) {
            if (clean[i] != "LoadLibraryExW") continue;
            ASSERT_LT(loadIndex, loads.size());
            const std::string name = emulated::U8(loads[loadIndex++].name);
            if (!seen.insert(name).second) continue;
            points.push_back(i);
            for (std::size_t j = i + 1; j < clean.size() && clean[j] == "GetProcAddress"; ++j) points.push_back(j);
        }
        EXPECT_EQ(seen, run.libraries);
        EXPECT_EQ(points.size(), 4 * run.libraries.size()) << "a library and its three functions each";

        for (const std::size_t index : points) {
            const plat::DWORD code =
                clean[index] == "LoadLibraryExW" ? plat::ERROR_MOD_NOT_FOUND : plat::ERROR_PROC_NOT_FOUND;
            SCOPED_TRACE("call " + std::to_string(index + 1) + " (" + clean[index] + ") failing with " +
                         std::to_string(code));
            PrepareInstaller(sandbox, run.options);
            const Before before = Capture();
            emulated::FailCall(index + 1, code);
            EXPECT_EQ(RunEntry(), qv::ExitFailed);
            EXPECT_EQ(Lines(), (std::vector<std::u16string>{std::u16string(run.instruction) +
                                                            qv::kFailureLineSeparator + qv::SystemErrorText(code)}));
            EXPECT_TRUE(BundleAsBefore(before));
            EXPECT_TRUE(EntryUnchanged(before));
            EXPECT_TRUE(Elsewhere() == before.elsewhere);
            EXPECT_TRUE(WorkingDirectories().empty()) << Show(WorkingDirectories());
            EXPECT_TRUE(emulated::RestartDeletions().empty());
            EXPECT_EQ(emulated::OpenHandleCount(), 0);
        }
        RemoveSandbox(sandbox);
    }
}

// Without the system directory as the only source of libraries the run does
// nothing at all, COM and dialogs included (both load libraries by name): one
// console line says why.
TEST(SystemLibraries, ARunThatCannotRestrictWhereLibrariesComeFromDoesNothing) {
    const std::string sandbox = SandboxFor("libraries-default");
    PrepareInstaller(sandbox, u"/quiet");
    const Before before = Capture();
    emulated::FailFunction("SetDefaultDllDirectories", plat::ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RunEntry(), qv::ExitFailed);
    EXPECT_EQ(Lines(),
              (std::vector<std::u16string>{InstallFailureLine(qv::SystemErrorText(plat::ERROR_INVALID_PARAMETER))}));
    EXPECT_TRUE(emulated::Dialogs().empty());
    EXPECT_TRUE(emulated::CoInitializeCalls().empty());
    EXPECT_TRUE(emulated::LibraryLoads().empty());
    EXPECT_TRUE(BundleAsBefore(before));
    EXPECT_TRUE(EntryUnchanged(before));
    EXPECT_EQ(emulated::OpenHandleCount(), 0);
    RemoveSandbox(sandbox);
}

}  // namespace
