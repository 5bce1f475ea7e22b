// The process's window station: forwarded to user32.
#include "platform/windows/Win32.h"

plat::HWINSTA plat::GetProcessWindowStation() { return ::GetProcessWindowStation(); }

plat::BOOL plat::GetUserObjectInformationW(plat::HANDLE object, int index, void* info, plat::DWORD length,
                                           plat::DWORD* lengthNeeded) {
    // Windows fills the caller's struct through the untyped `info`, so the two layouts must at
    // least agree in size.
    static_assert(sizeof(plat::USEROBJECTFLAGS) == sizeof(::USEROBJECTFLAGS), "USEROBJECTFLAGS size");
    // Copied back on return, also when the call fails.
    winplat::DwordOut needed(lengthNeeded);
    return ::GetUserObjectInformationW(object, index, info, length, needed.get());
}
