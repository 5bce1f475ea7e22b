// Fault injection: every emulated call passes Enter, which counts it, logs
// its name and applies the test's plan (fail the n-th call, fail every call
// of a function, end the run at a call). The plan itself is part of the
// machine's state (Machine::faults), so Reset and Revive clear it.
#include <exception>

#include "platform/emulated/EmulatedState.h"

namespace emulated::detail {

bool IsReleaseCall(const std::string& name) {
    return name == "CloseHandle" || name == "FindClose" || name == "RegCloseKey" || name == "CloseDecompressor" ||
           name == "LocalFree" || name == "CoTaskMemFree" || name == "ReleaseMutex" || name == "CoUninitialize" ||
           name == "DeleteBoundaryDescriptor" || name == "ClosePrivateNamespace";
}

Gate Enter(const char* name) {
    Guard guard(StateLock());
    FaultPlan& plan = M().faults;
    const Gate dead{true, ERROR_PROCESS_ABORTED, true};
    bool mayThrow = !IsReleaseCall(name) && std::uncaught_exceptions() == 0;
    if (plan.dead) {
        if (plan.killPending && mayThrow) {
            plan.killPending = false;
            throw Killed{};
        }
        return dead;
    }
    ++plan.calls;
    plan.log.emplace_back(name);
    if (plan.killAt != 0 && plan.calls == plan.killAt) {
        plan.killAt = 0;
        plan.dead = true;
        if (!mayThrow) {
            plan.killPending = true;
            return dead;
        }
        throw Killed{};
    }
    auto at = plan.failAt.find(plan.calls);
    if (at != plan.failAt.end()) {
        DWORD code = at->second;
        plan.failAt.erase(at);
        return Gate{true, code};
    }
    auto function = plan.failFunctions.find(name);
    if (function != plan.failFunctions.end() && function->second.second != 0) {
        DWORD code = function->second.first;
        if (function->second.second > 0) --function->second.second;
        return Gate{true, code};
    }
    return Gate{};
}

bool InjectedFailure(const char* name) {
    const Gate gate = Enter(name);
    if (gate.fail) SetLastError(gate.error);
    return gate.fail;
}

}  // namespace emulated::detail

namespace emulated {

using namespace detail;

std::uint64_t CallCount() {
    Guard guard(StateLock());
    return M().faults.calls;
}

const std::vector<std::string>& CallLog() { return M().faults.log; }

void FailCall(std::uint64_t n, plat::DWORD lastError) {
    Guard guard(StateLock());
    M().faults.failAt[M().faults.calls + n] = lastError;
}

void FailFunction(const std::string& function, plat::DWORD lastError, int times) {
    Guard guard(StateLock());
    M().faults.failFunctions[function] = {lastError, times};
}

bool IsDead() {
    Guard guard(StateLock());
    return M().faults.dead;
}

void KillAtCall(std::uint64_t n) {
    Guard guard(StateLock());
    M().faults.killAt = M().faults.calls + n;
}

}  // namespace emulated
