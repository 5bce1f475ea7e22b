// The named mutex that every running copy on the machine shares: forwarded
// to kernel32.
#include "platform/windows/Win32.h"

plat::HANDLE plat::CreateMutexW(void* securityAttributes, plat::BOOL initialOwner, plat::LPCWSTR name) {
    return ::CreateMutexW(static_cast<LPSECURITY_ATTRIBUTES>(securityAttributes), initialOwner,
                          winplat::Wide(name));
}

plat::DWORD plat::WaitForSingleObject(plat::HANDLE handle, plat::DWORD milliseconds) {
    return ::WaitForSingleObject(handle, milliseconds);
}

plat::BOOL plat::ReleaseMutex(plat::HANDLE mutex) { return ::ReleaseMutex(mutex); }
