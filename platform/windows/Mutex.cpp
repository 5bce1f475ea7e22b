// The named mutex that every running copy on the machine shares: forwarded
// to kernel32, its security descriptor built by advapi32.
#include "platform/windows/Win32.h"

#include <sddl.h>

// Creates named mutexes, waits on them and releases them, and turns a textual security descriptor
// into the binary form that a new mutex can be given. That descriptor goes into the
// SECURITY_ATTRIBUTES passed to CreateMutexExW and is freed with LocalFree. A thread that gained
// ownership by waiting must be the one that calls ReleaseMutex.
plat::HANDLE plat::CreateMutexW(void* securityAttributes, plat::BOOL initialOwner, plat::LPCWSTR name) {
    return ::CreateMutexW(static_cast<LPSECURITY_ATTRIBUTES>(securityAttributes), initialOwner, winplat::Wide(name));
}

plat::HANDLE plat::CreateMutexExW(plat::SECURITY_ATTRIBUTES* securityAttributes, plat::LPCWSTR name, plat::DWORD flags,
                                  plat::DWORD desiredAccess) {
    // The structure is reinterpreted in place instead of copied, so a size mismatch has to stop
    // the build.
    static_assert(sizeof(plat::SECURITY_ATTRIBUTES) == sizeof(::SECURITY_ATTRIBUTES),
                  "SECURITY_ATTRIBUTES must match the system's layout");
    return ::CreateMutexExW(reinterpret_cast<LPSECURITY_ATTRIBUTES>(securityAttributes), winplat::Wide(name), flags,
                            desiredAccess);
}

plat::BOOL plat::ConvertStringSecurityDescriptorToSecurityDescriptorW(plat::LPCWSTR text, plat::DWORD revision,
                                                                      void** descriptor, plat::DWORD* size) {
    ULONG length = 0;
    const BOOL ok =
        ::ConvertStringSecurityDescriptorToSecurityDescriptorW(winplat::Wide(text), revision, descriptor, &length);
    // `size` is optional, and it is written after a failed conversion too.
    if (size) *size = static_cast<plat::DWORD>(length);
    return ok;
}

// WAIT_ABANDONED also grants ownership: the previous owner ended without releasing, and the mutex
// must still be released.
plat::DWORD plat::WaitForSingleObject(plat::HANDLE handle, plat::DWORD milliseconds) {
    return ::WaitForSingleObject(handle, milliseconds);
}

plat::BOOL plat::ReleaseMutex(plat::HANDLE mutex) { return ::ReleaseMutex(mutex); }
