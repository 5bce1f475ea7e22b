// What the process knows of itself: its module's path and handle, and its
// process id, as the test sets them.
#include <cstring>
#include "platform/emulated/EmulatedState.h"

namespace emulated {

using namespace detail;

void SetModulePath(const std::u16string& path) {
    Guard guard(StateLock());
    M().modulePath = path;
}

void SetProcessId(plat::DWORD pid) {
    Guard guard(StateLock());
    M().pid = pid;
}

}  // namespace emulated

namespace plat {

using namespace emulated::detail;

DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size) {
    if (InjectedFailure("GetModuleFileNameW")) return 0;
    Guard guard(StateLock());
    const std::u16string& path = M().modulePath;
    if ((module != nullptr && module != kModuleHandle) || path.empty()) return Fail(ERROR_MOD_NOT_FOUND, 0);
    if (fileName == nullptr || size == 0) return Fail(ERROR_INSUFFICIENT_BUFFER, 0);
    if (size < path.size() + 1) {
        // Truncated to size units, terminator included, as Windows does.
        std::memcpy(fileName, path.c_str(), (size - 1) * sizeof(char16_t));
        fileName[size - 1] = 0;
        return Fail(ERROR_INSUFFICIENT_BUFFER, size);
    }
    std::memcpy(fileName, path.c_str(), (path.size() + 1) * sizeof(char16_t));
    return static_cast<DWORD>(path.size());
}

HMODULE GetModuleHandleW(LPCWSTR moduleName) {
    if (InjectedFailure("GetModuleHandleW")) return nullptr;
    if (moduleName != nullptr) return Fail(ERROR_MOD_NOT_FOUND, nullptr);
    return kModuleHandle;
}

DWORD GetCurrentProcessId() {
    Gate gate = Enter("GetCurrentProcessId");
    if (gate.fail) return 0;  // cannot fail on Windows; an injected failure answers 0
    Guard guard(StateLock());
    return M().pid;
}

}  // namespace plat
