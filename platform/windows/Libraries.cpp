// Libraries loaded at run time, and the system directory: forwarded to kernel32.
#include "platform/windows/Win32.h"

plat::BOOL plat::SetDefaultDllDirectories(plat::DWORD directoryFlags) {
    return ::SetDefaultDllDirectories(directoryFlags);
}

plat::HMODULE plat::LoadLibraryExW(plat::LPCWSTR fileName, plat::HANDLE file, plat::DWORD flags) {
    return ::LoadLibraryExW(winplat::Wide(fileName), file, flags);
}

// FARPROC is a pointer to a function of no arguments on both sides; the
// caller casts it to the function's own type.
plat::FARPROC plat::GetProcAddress(plat::HMODULE module, const char* procName) {
    return reinterpret_cast<plat::FARPROC>(::GetProcAddress(winplat::Module(module), procName));
}

plat::UINT plat::GetSystemDirectoryW(plat::LPWSTR buffer, plat::UINT size) {
    return ::GetSystemDirectoryW(winplat::Wide(buffer), size);
}
