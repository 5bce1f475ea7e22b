// The console of the parent process: forwarded to kernel32.
#include "platform/windows/Win32.h"

plat::BOOL plat::AttachConsole(plat::DWORD processId) { return ::AttachConsole(processId); }

plat::BOOL plat::WriteConsoleW(plat::HANDLE console, const void* buffer, plat::DWORD charsToWrite,
                               plat::DWORD* charsWritten, void* reserved) {
    winplat::DwordOut written(charsWritten);
    return ::WriteConsoleW(console, buffer, charsToWrite, written.get(), reserved);
}
