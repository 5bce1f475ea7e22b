// Private object namespaces, forwarded to kernel32, and the well-known SIDs
// their boundaries hold, built by advapi32.
#include "platform/windows/Win32.h"

// sidSize works both ways: the caller passes the buffer's size in and gets the SID's size back, so
// it must be set before the call.
plat::BOOL plat::CreateWellKnownSid(int wellKnownSidType, void* domainSid, void* sid, plat::DWORD* sidSize) {
    winplat::DwordOut size(sidSize);
    return ::CreateWellKnownSid(static_cast<WELL_KNOWN_SID_TYPE>(wellKnownSidType), domainSid, sid, size.get());
}

plat::HANDLE plat::CreateBoundaryDescriptorW(plat::LPCWSTR name, plat::DWORD flags) {
    return ::CreateBoundaryDescriptorW(winplat::Wide(name), flags);
}

// Takes the address of the handle because the system may replace the descriptor as it adds the
// SID. Use the updated handle from then on.
plat::BOOL plat::AddSIDToBoundaryDescriptor(plat::HANDLE* boundaryDescriptor, void* requiredSid) {
    return ::AddSIDToBoundaryDescriptor(boundaryDescriptor, requiredSid);
}

// A boundary descriptor is freed here, not with CloseHandle.
void plat::DeleteBoundaryDescriptor(plat::HANDLE boundaryDescriptor) { ::DeleteBoundaryDescriptor(boundaryDescriptor); }

plat::HANDLE plat::CreatePrivateNamespaceW(plat::SECURITY_ATTRIBUTES* privateNamespaceAttributes,
                                           void* boundaryDescriptor, plat::LPCWSTR aliasPrefix) {
    // The cast only reinterprets the pointer, so plat::SECURITY_ATTRIBUTES must keep the system's
    // layout.
    return ::CreatePrivateNamespaceW(reinterpret_cast<LPSECURITY_ATTRIBUTES>(privateNamespaceAttributes),
                                     boundaryDescriptor, winplat::Wide(aliasPrefix));
}

plat::HANDLE plat::OpenPrivateNamespaceW(void* boundaryDescriptor, plat::LPCWSTR aliasPrefix) {
    return ::OpenPrivateNamespaceW(boundaryDescriptor, winplat::Wide(aliasPrefix));
}

// Ends handles from both the create and the open call.
plat::BOOLEAN plat::ClosePrivateNamespace(plat::HANDLE handle, plat::DWORD flags) {
    return ::ClosePrivateNamespace(handle, flags);
}

void plat::SetLastError(plat::DWORD errorCode) { ::SetLastError(errorCode); }
