// A fresh emulated machine for one test: its own sandbox directory, every
// emulated state reset, and the run settings back to their start values.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "common/ExitCode.h"
#include "common/RunSettings.h"
#include "platform/host/HostPlatform.h"
#include "ui/ConsoleTesting.h"

namespace qvtest {

inline std::string SandboxDirectory() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "sandbox";
    for (char& c : name) {
        if (c == '/') c = '_';
    }
    return "/tmp/qvtests-" + std::to_string(::getpid()) + "/" + name;
}

struct Sandbox {
    std::string root;
    Sandbox() : root(SandboxDirectory()) {
        host::Reset(root);
        qv::runSettings = qv::RunSettings();
        qv::ResetConsoleAttachmentForTests();
    }
    ~Sandbox() {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;
};

}  // namespace qvtest
