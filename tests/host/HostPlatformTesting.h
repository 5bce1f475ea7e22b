// A fresh emulated machine for each host platform test, in a sandbox of its own.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/Platform.h"
#include "platform/host/HostPlatform.h"

namespace hosttest {

class HostPlatformTest : public ::testing::Test {
protected:
    void SetUp() override {
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "-" + info->name();
        for (char& c : name) {
            if (c == '/') c = '_';
        }
        sandbox_ = "/tmp/qvhost-" + std::to_string(::getpid()) + "/" + name;
        host::Reset(sandbox_);
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(sandbox_, ignored);
    }
    std::string sandbox_;
};

// The last error after a call, taken at once.
template <typename Call>
std::pair<decltype(std::declval<Call>()()), plat::DWORD> WithError(Call call) {
    auto result = call();
    return {result, plat::GetLastError()};
}

}  // namespace hosttest
