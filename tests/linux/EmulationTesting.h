// The fixture of the emulation's own tests: a fresh emulated machine per
// test (FreshMachineTest), and the last error of a call taken at once.
#pragma once

#include <gtest/gtest.h>

#include <utility>

#include "platform/Platform.h"
#include "platform/emulated/EmulatedPlatform.h"
#include "tests/linux/FreshMachine.h"

namespace qvtest {

class EmulationTest : public FreshMachineTest {};

template <typename Call>
std::pair<decltype(std::declval<Call>()()), plat::DWORD> WithError(Call call) {
    auto result = call();
    return {result, plat::GetLastError()};
}

}  // namespace qvtest
