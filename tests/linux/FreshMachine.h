// A fresh emulated machine for each test: its own sandbox directory, default
// run settings and a console that has not been attached yet.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/linux/Sandbox.h"

namespace qvtest {

class FreshMachineTest : public ::testing::Test {
protected:
    void SetUp() override {
        machine_.emplace();
        sandbox_ = machine_->root;
    }
    void TearDown() override { machine_.reset(); }

    std::optional<FreshMachineScope> machine_;
    std::string sandbox_;
};

template <typename Param>
class FreshMachineParamTest : public FreshMachineTest, public ::testing::WithParamInterface<Param> {};

// Text of a recorded string value: the bytes as UTF-16 code units, the terminating zero included.
inline std::u16string Utf16Units(const std::vector<std::uint8_t>& bytes) {
    std::u16string text;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        text.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
    }
    return text;
}

}  // namespace qvtest
