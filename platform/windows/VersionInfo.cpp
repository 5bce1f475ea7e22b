// Version resources of files: forwarded to version.dll.
#include "platform/windows/Win32.h"

#include <winver.h>

plat::DWORD plat::GetFileVersionInfoSizeW(plat::LPCWSTR fileName, plat::DWORD* handle) {
    // The temporary copies its value back to `handle` when it is destroyed, which is after the
    // call has filled it. A null `handle` reaches Windows as null.
    winplat::DwordOut ignored(handle);
    return ::GetFileVersionInfoSizeW(winplat::Wide(fileName), ignored.get());
}

plat::BOOL plat::GetFileVersionInfoW(plat::LPCWSTR fileName, plat::DWORD handle, plat::DWORD length, void* data) {
    return ::GetFileVersionInfoW(winplat::Wide(fileName), handle, length, data);
}

plat::BOOL plat::VerQueryValueW(const void* block, plat::LPCWSTR subBlock, void** buffer, plat::UINT* length) {
    return ::VerQueryValueW(block, winplat::Wide(subBlock), buffer, length);
}
