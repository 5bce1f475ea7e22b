// Libraries loaded at run time, and the system directory: forwarded to kernel32.
#include "platform/windows/Win32.h"

namespace {

// Before the C runtime's own constructors: the stack protector's (libssp)
// asks the Crypto API for its canary, which loads a provider DLL whose
// imports would otherwise be looked for in the program's folder first (a
// download folder). 101 is the earliest priority a program may take; the
// runtime's constructors have the default one, which runs later. wWinMain
// sets the same again and reports a failure: this one cannot report.
__attribute__((constructor(101))) void LibrariesFromTheSystemDirectoryOnly() {
    ::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

}  // namespace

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
