// The fixture of the host platform's own tests: a fresh emulated machine per
// test (FreshMachineTest), and the last error of a call taken at once.
#pragma once

#include <gtest/gtest.h>

#include <utility>

#include "platform/Platform.h"
#include "platform/emulated/EmulatedPlatform.h"
#include "tests/host/FreshMachine.h"

namespace qvtest {

class HostPlatformTest : public FreshMachineTest {};

template <typename Call>
std::pair<decltype(std::declval<Call>()()), plat::DWORD> WithError(Call call) {
    auto result = call();
    return {result, plat::GetLastError()};
}

}  // namespace qvtest
