// The transaction lock's private namespace as other processes meet it: a
// run of another account, or a standard user's process trying to get in
// first. Each attempt goes through the same platform calls the lock makes.
#pragma once

#include "platform/Platform.h"
#include "transactions/TransactionLock.h"

namespace qvtest {

constexpr int kWinBuiltinUsersSid = 27;  // WELL_KNOWN_SID_TYPE of BUILTIN\Users

// A namespace handle, or null and the code of the call that refused it.
struct NamespaceAttempt {
    plat::HANDLE handle = nullptr;
    plat::DWORD error = 0;
};

// The lock's boundary name, holding the well-known SID `sidType`
// (plat::WinBuiltinAdministratorsSid for the lock's own boundary).
inline plat::HANDLE LockBoundary(int sidType) {
    plat::HANDLE boundary = plat::CreateBoundaryDescriptorW(qv::kLockBoundaryName, 0);
    plat::BYTE sid[plat::SECURITY_MAX_SID_SIZE];
    plat::DWORD size = sizeof(sid);
    if (boundary == nullptr || !plat::CreateWellKnownSid(sidType, nullptr, sid, &size) ||
        !plat::AddSIDToBoundaryDescriptor(&boundary, sid)) {
        return nullptr;
    }
    return boundary;
}

// Creates (`create`) or opens the namespace of the lock's alias within the
// boundary of `sidType`, with `security` (SDDL; null for none) when creating.
inline NamespaceAttempt TryLockNamespace(int sidType, bool create, const char16_t* security = nullptr) {
    NamespaceAttempt attempt;
    plat::HANDLE boundary = LockBoundary(sidType);
    if (boundary == nullptr) {
        attempt.error = plat::GetLastError();
        return attempt;
    }
    void* descriptor = nullptr;
    if (security != nullptr) {
        plat::ConvertStringSecurityDescriptorToSecurityDescriptorW(security, plat::SDDL_REVISION_1, &descriptor,
                                                                   nullptr);
    }
    plat::SECURITY_ATTRIBUTES attributes{sizeof(attributes), descriptor, plat::FALSE};
    attempt.handle =
        create ? plat::CreatePrivateNamespaceW(descriptor ? &attributes : nullptr, boundary, qv::kLockNamespaceAlias)
               : plat::OpenPrivateNamespaceW(boundary, qv::kLockNamespaceAlias);
    attempt.error = attempt.handle == nullptr ? plat::GetLastError() : 0;
    if (descriptor != nullptr) plat::LocalFree(descriptor);
    plat::DeleteBoundaryDescriptor(boundary);
    return attempt;
}

// The lock's own namespace, opened as a run of LocalSystem or an
// administrator would open it (created when no one has it open).
inline plat::HANDLE OpenTheLockNamespace() {
    const char16_t* security = u"D:(A;;GA;;;SY)(A;;GA;;;BA)";
    NamespaceAttempt attempt = TryLockNamespace(plat::WinBuiltinAdministratorsSid, true, security);
    if (attempt.handle == nullptr && attempt.error == plat::ERROR_ALREADY_EXISTS) {
        attempt = TryLockNamespace(plat::WinBuiltinAdministratorsSid, false);
    }
    return attempt.handle;
}

}  // namespace qvtest
