// A fresh emulated machine for each test: its own sandbox directory, default
// run settings and a console that has not been attached yet.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "app/RunSettings.h"
#include "platform/host/HostPlatform.h"
#include "ui/ConsoleTesting.h"

namespace qvtest {

inline std::string SandboxForCurrentTest() {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "-" + info->name();
    for (char& c : name) {
        if (c == '/') c = '_';
    }
    return "/tmp/qvtests-" + std::to_string(::getpid()) + "-" + name;
}

class FreshMachine : public ::testing::Test {
protected:
    void SetUp() override {
        sandbox_ = SandboxForCurrentTest();
        host::Reset(sandbox_);
        qv::runSettings = qv::RunSettings{};
        qv::ResetConsoleAttachmentForTests();
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(sandbox_, ignored);
    }

    std::string sandbox_;
};

template <typename Param>
class FreshMachineWithParam : public FreshMachine, public ::testing::WithParamInterface<Param> {};

// Text of a recorded string value: the bytes as UTF-16 code units, the terminating zero included.
inline std::u16string Utf16Units(const std::vector<std::uint8_t>& bytes) {
    std::u16string text;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        text.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
    }
    return text;
}

}  // namespace qvtest
