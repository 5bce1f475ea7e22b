// COM initialisation and known folders: forwarded to ole32 and shell32.
#include "platform/windows/Win32.h"

#include <objbase.h>
#include <shlobj.h>

namespace {

static_assert(sizeof(plat::GUID) == sizeof(::GUID), "GUID size");

::GUID Copy(const plat::GUID& from) {
    ::GUID to{};
    to.Data1 = from.Data1;
    to.Data2 = from.Data2;
    to.Data3 = from.Data3;
    for (int i = 0; i < 8; ++i) to.Data4[i] = from.Data4[i];
    return to;
}

}  // namespace

plat::HRESULT plat::CoInitializeEx(void* reserved, plat::DWORD coInit) { return ::CoInitializeEx(reserved, coInit); }

void plat::CoUninitialize() { ::CoUninitialize(); }

void plat::CoTaskMemFree(void* mem) { ::CoTaskMemFree(mem); }

plat::HRESULT plat::SHGetKnownFolderPath(const plat::GUID& folderId, plat::DWORD flags, plat::HANDLE token,
                                         plat::LPWSTR* path) {
    const ::GUID folder = Copy(folderId);
    PWSTR found = nullptr;
    ::HRESULT result = ::SHGetKnownFolderPath(folder, flags, token, &found);
    // The system sets the path even on failure (to null); pass on whatever it gave.
    *path = winplat::Utf16(found);
    return result;
}

plat::BOOL plat::IsUserAnAdmin() { return ::IsUserAnAdmin(); }
