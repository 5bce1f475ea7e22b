// A fresh emulated machine for one test: its own sandbox directory below one
// root of this test program, every emulated state reset, and the run
// settings and console attachment back to their start values.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "common/ExitCode.h"
#include "common/RunSettings.h"
#include "platform/emulated/EmulatedPlatform.h"
#include "ui/ConsoleTesting.h"

namespace qvtest {

// Every sandbox of this test program lies below this directory.
inline std::string SandboxRoot() { return "/tmp/qvtests-" + std::to_string(::getpid()); }

// The sandbox of the running test; `tag` tells apart the machines of a test that makes several.
inline std::string SandboxFor(const std::string& tag = "") {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info ? std::string(info->test_suite_name()) + "-" + info->name() : "sandbox";
    if (!tag.empty()) name += "-" + tag;
    for (char& c : name) {
        if (c == '/' || c == ' ') c = '_';
    }
    return SandboxRoot() + "/" + name;
}

// A new machine in `sandbox`, and the process-wide state of a new run: the
// run settings and the console attachment at their start values. The
// overload with a Run (TransactionTestKit.h) also sets up a run of the program.
inline void FreshMachine(const std::string& sandbox) {
    emulated::Reset(sandbox);
    qv::SetRunSettings(qv::RunSettings());
    qv::ResetConsoleAttachmentForTests();
}

// Changes the run settings through the entry point's door: `change` edits a
// copy of this run's settings, which then replaces them as a whole.
template <typename Change>
void ChangeRunSettings(Change change) {
    qv::RunSettings settings = qv::ThisRun();
    change(settings);
    qv::SetRunSettings(settings);
}

// A fresh machine in the running test's own sandbox, whose directory goes
// when the scope ends.
struct FreshMachineScope {
    std::string root;
    explicit FreshMachineScope(const std::string& tag = "") : root(SandboxFor(tag)) { FreshMachine(root); }
    ~FreshMachineScope() {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    FreshMachineScope(const FreshMachineScope&) = delete;
    FreshMachineScope& operator=(const FreshMachineScope&) = delete;
};

// Removes every sandbox when the test program ends (child processes end without it).
class SandboxCleanup : public ::testing::Environment {
public:
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(SandboxRoot(), ignored);
    }
};
inline ::testing::Environment* const kSandboxCleanup = ::testing::AddGlobalTestEnvironment(new SandboxCleanup);

}  // namespace qvtest
