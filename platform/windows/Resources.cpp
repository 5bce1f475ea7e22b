// Resources of a module: forwarded to kernel32.
#include "platform/windows/Win32.h"

plat::HRSRC plat::FindResourceW(plat::HMODULE module, plat::LPCWSTR name, plat::LPCWSTR type) {
    // Integer identifiers (MAKEINTRESOURCEW) pass through the same cast as names.
    return ::FindResourceW(winplat::Module(module), winplat::Wide(name), winplat::Wide(type));
}

plat::HGLOBAL plat::LoadResource(plat::HMODULE module, plat::HRSRC resource) {
    return ::LoadResource(winplat::Module(module), winplat::Resource(resource));
}

void* plat::LockResource(plat::HGLOBAL data) { return ::LockResource(data); }

plat::DWORD plat::SizeofResource(plat::HMODULE module, plat::HRSRC resource) {
    return ::SizeofResource(winplat::Module(module), winplat::Resource(resource));
}
