// The registry: forwarded to advapi32.
#include "platform/windows/Win32.h"

// Creates, writes, reads and deletes registry keys and values, with each function returning its
// error code directly, ERROR_SUCCESS being zero, instead of through the last error. A key opened
// here is passed to the others and ends with RegCloseKey. `result` is written after a failure as
// well, from a handle that starts as null, so the status decides whether it may be used.
plat::LSTATUS plat::RegCreateKeyExW(plat::HKEY key, plat::LPCWSTR subKey, plat::DWORD reserved, plat::LPWSTR className,
                                    plat::DWORD options, plat::DWORD samDesired, void* securityAttributes,
                                    plat::HKEY* result, plat::DWORD* disposition) {
    ::HKEY created = nullptr;
    winplat::DwordOut createdOrOpened(disposition);
    ::LSTATUS status = ::RegCreateKeyExW(winplat::Key(key), winplat::Wide(subKey), reserved, winplat::Wide(className),
                                         options, samDesired, static_cast<LPSECURITY_ATTRIBUTES>(securityAttributes),
                                         &created, createdOrOpened.get());
    *result = created;
    return status;
}

plat::LSTATUS plat::RegSetValueExW(plat::HKEY key, plat::LPCWSTR valueName, plat::DWORD reserved, plat::DWORD type,
                                   const plat::BYTE* data, plat::DWORD size) {
    // `size` counts bytes, not characters, and for string types it includes the terminator: "ab"
    // takes 6.
    return ::RegSetValueExW(winplat::Key(key), winplat::Wide(valueName), reserved, type, data, size);
}

plat::LSTATUS plat::RegCloseKey(plat::HKEY key) { return ::RegCloseKey(winplat::Key(key)); }

plat::LSTATUS plat::RegGetValueW(plat::HKEY key, plat::LPCWSTR subKey, plat::LPCWSTR value, plat::DWORD flags,
                                 plat::DWORD* type, void* data, plat::DWORD* size) {
    winplat::DwordOut valueType(type);
    // The size works both ways: capacity of `data` in bytes going in, bytes stored or needed
    // coming out.
    winplat::DwordOut valueSize(size);
    return ::RegGetValueW(winplat::Key(key), winplat::Wide(subKey), winplat::Wide(value), flags, valueType.get(), data,
                          valueSize.get());
}

plat::LSTATUS plat::RegDeleteKeyExW(plat::HKEY key, plat::LPCWSTR subKey, plat::DWORD samDesired,
                                    plat::DWORD reserved) {
    // `samDesired` picks the 32-bit or 64-bit view of the registry. A key that still has subkeys
    // is not deleted.
    return ::RegDeleteKeyExW(winplat::Key(key), winplat::Wide(subKey), samDesired, reserved);
}
