// Environment variables: GetEnvironmentVariableW over the variables a test
// sets, whose names match without regard to case, as on Windows.
#include <cstring>
#include "platform/emulated/EmulatedState.h"

namespace emulated::detail {
namespace {

const std::u16string* FindVariable(const std::u16string& name) {
    for (auto& entry : M().environment) {
        if (EqualNoCase(entry.first, name)) return &entry.second;
    }
    return nullptr;
}

}  // namespace
}  // namespace emulated::detail

namespace emulated {

using namespace detail;

void SetEnvironment(const std::u16string& name, const std::u16string& value) {
    Guard guard(StateLock());
    for (auto& entry : M().environment) {
        if (EqualNoCase(entry.first, name)) {
            entry.second = value;
            return;
        }
    }
    M().environment.emplace_back(name, value);
}

void UnsetEnvironment(const std::u16string& name) {
    Guard guard(StateLock());
    auto& environment = M().environment;
    for (auto it = environment.begin(); it != environment.end(); ++it) {
        if (EqualNoCase(it->first, name)) {
            environment.erase(it);
            return;
        }
    }
}

}  // namespace emulated

namespace plat {

using namespace emulated::detail;

DWORD GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size) {
    if (InjectedFailure("GetEnvironmentVariableW")) return 0;
    Guard guard(StateLock());
    if (name == nullptr) return Fail(ERROR_INVALID_PARAMETER, 0);
    const std::u16string* value = FindVariable(name);
    if (value == nullptr) return Fail(ERROR_ENVVAR_NOT_FOUND, 0);
    if (buffer == nullptr || size < value->size() + 1) {
        // Too small: the size needed, terminator included.
        return static_cast<DWORD>(value->size() + 1);
    }
    std::memcpy(buffer, value->c_str(), (value->size() + 1) * sizeof(char16_t));
    if (value->empty()) emulated::detail::SetLastError(ERROR_SUCCESS);  // 0 then means an empty value, not a failure
    return static_cast<DWORD>(value->size());
}

}  // namespace plat
