// The process's window station and its token: whether a person can see its
// dialogs, and whether it runs elevated.
#include "platform/emulated/EmulatedState.h"

namespace plat {

using namespace emulated::detail;

namespace {
// The station's handle, as the system hands it out: owned by the system, never closed.
HWINSTA const kWindowStation = reinterpret_cast<HWINSTA>(static_cast<std::uintptr_t>(0x3C));
}  // namespace

HWINSTA GetProcessWindowStation() {
    if (InjectedFailure("GetProcessWindowStation")) return nullptr;
    return kWindowStation;
}

BOOL GetUserObjectInformationW(HANDLE object, int index, void* info, DWORD length, DWORD* lengthNeeded) {
    if (InjectedFailure("GetUserObjectInformationW")) return FALSE;
    Guard guard(StateLock());
    if (object != kWindowStation) return Fail(ERROR_INVALID_HANDLE, FALSE);
    if (index != UOI_FLAGS) return Fail(ERROR_INVALID_PARAMETER, FALSE);
    if (lengthNeeded != nullptr) *lengthNeeded = sizeof(USEROBJECTFLAGS);
    if (info == nullptr || length < sizeof(USEROBJECTFLAGS)) return Fail(ERROR_INSUFFICIENT_BUFFER, FALSE);
    USEROBJECTFLAGS flags{};
    flags.fInherit = FALSE;
    flags.dwFlags = M().answers.windowStationVisible ? WSF_VISIBLE : 0;
    *static_cast<USEROBJECTFLAGS*>(info) = flags;
    return TRUE;
}

BOOL IsUserAnAdmin() {
    if (InjectedFailure("IsUserAnAdmin")) return FALSE;
    Guard guard(StateLock());
    return M().answers.elevated ? TRUE : FALSE;
}

}  // namespace plat
