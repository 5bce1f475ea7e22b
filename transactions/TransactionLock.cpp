#include "transactions/TransactionLock.h"

#include <algorithm>

#include "common/RunSettings.h"
#include "log/RunLog.h"
#include "transactions/SecurityDescriptor.h"

namespace qv {

// Two copies of the program working on the same plug-ins directory at once
// would each take the other's working directories for leftovers: one run's
// sweep deletes the other's staging directory, and an install can then move a
// half-deleted staging directory into place and report success. Every
// transaction therefore holds this lock from its first change to the disk to
// its last change to the disk or registry.

namespace {

// A deployment tool running as LocalSystem and an administrator at the
// desktop must share the lock whichever of them created it: the namespace and
// the mutex get this descriptor. Without it, the creator's default one could
// keep the other account out, so a run that cannot build it takes no lock.
constexpr char16_t kLockSecurity[] = u"D:(A;;GA;;;SY)(A;;GA;;;BA)";
// What a wait and a release need, and no more: an existing mutex of another
// account may refuse the full access that CreateMutexW asks for.
constexpr plat::DWORD kLockAccess = plat::SYNCHRONIZE | plat::MUTEX_MODIFY_STATE;
// The run that has the namespace open may close it between this run's
// finding it there and opening it; it is then created again, a few times.
constexpr int kNamespaceAttempts = 3;

// The lock's private namespace, created, or opened when another run has it
// open already. Null with the reason in `error` when neither works.
plat::HANDLE CreateOrOpenNamespace(plat::HANDLE boundary, plat::SECURITY_ATTRIBUTES* security, plat::DWORD& error) {
    for (int attempt = 0; attempt < kNamespaceAttempts; ++attempt) {
        plat::HANDLE created = plat::CreatePrivateNamespaceW(security, boundary, kLockNamespaceAlias);
        if (created != nullptr) return created;
        error = plat::GetLastError();
        if (error != plat::ERROR_ALREADY_EXISTS) return nullptr;
        plat::HANDLE opened = plat::OpenPrivateNamespaceW(boundary, kLockNamespaceAlias);
        if (opened != nullptr) return opened;
        error = plat::GetLastError();
        if (error != plat::ERROR_FILE_NOT_FOUND && error != plat::ERROR_PATH_NOT_FOUND) return nullptr;
    }
    return nullptr;
}

struct LockNamespace {
    plat::HANDLE handle = nullptr;
    bool systemHasNone = false;  // the system has no private namespaces at all
    plat::DWORD error = 0;       // why it could not be had otherwise
};

// The namespace whose boundary is the Administrators group.
//
// Wine 8 has no private namespaces: its CreateBoundaryDescriptorW fails
// without setting a last error, and every other namespace call ends the
// process, so none is made after that failure. On Windows the call only takes
// memory of this process, and a failure there says why: that is a failure of
// the lock, never a reason to use the machine-wide name that a standard
// user's process could take first.
LockNamespace OpenLockNamespace(plat::SECURITY_ATTRIBUTES* security) {
    LockNamespace found;
    plat::SetLastError(plat::ERROR_SUCCESS);
    plat::HANDLE boundary = plat::CreateBoundaryDescriptorW(kLockBoundaryName, 0);
    if (boundary == nullptr) {
        found.error = plat::GetLastError();
        found.systemHasNone = found.error == plat::ERROR_SUCCESS;
        return found;
    }
    plat::BYTE administrators[plat::SECURITY_MAX_SID_SIZE];
    plat::DWORD sidSize = sizeof(administrators);
    if (plat::CreateWellKnownSid(plat::WinBuiltinAdministratorsSid, nullptr, administrators, &sidSize) &&
        plat::AddSIDToBoundaryDescriptor(&boundary, administrators)) {
        found.handle = CreateOrOpenNamespace(boundary, security, found.error);
    } else {
        found.error = plat::GetLastError();
    }
    plat::DeleteBoundaryDescriptor(boundary);
    return found;
}

}  // namespace

// The mutex, created or opened in the lock's namespace (or, on a system
// without namespaces, machine-wide); false with the reason in `error`.
bool TransactionLock::Open(plat::DWORD& error) {
    SecurityDescriptor security(kLockSecurity);
    if (!security.built()) {
        error = security.error();
        return false;
    }
    const LockNamespace found = OpenLockNamespace(security.attributes());
    if (found.handle == nullptr && !found.systemHasNone) {
        error = found.error;
        return false;
    }
    namespace_ = found.handle;
    if (found.systemHasNone) LogLine(u"this system has no private namespaces: the lock is the machine-wide mutex");
    const char16_t* name = namespace_ != nullptr ? kTransactionMutexName : kMachineWideMutexName;
    mutex_ = plat::CreateMutexExW(security.attributes(), name, 0, kLockAccess);
    error = mutex_ == nullptr ? plat::GetLastError() : 0;
    return mutex_ != nullptr;
}

namespace {

bool Taken(plat::DWORD wait) {
    // An abandoned lock belonged to a run that died mid-way; what it left
    // behind is removed by the sweep that follows, so it is simply taken over.
    return wait == plat::WAIT_OBJECT_0 || wait == plat::WAIT_ABANDONED;
}

}  // namespace

TransactionLock::~TransactionLock() { Release(); }

LockAttempt TransactionLock::Acquire(const LockWaitTalk& talk) {
    Release();
    plat::DWORD error = 0;
    // A run that cannot take the lock does not work unguarded: nothing has changed yet.
    if (!Open(error)) {
        Release();
        LogError(u"the transaction lock could not be opened", error);
        return {LockEnd::Failed, error};
    }

    const LockWait& limits = ThisRun().lockWait;
    plat::DWORD waited = limits.quietMs;
    plat::DWORD wait = plat::WaitForSingleObject(mutex_, limits.quietMs);
    if (talk.waitingTold && wait == plat::WAIT_TIMEOUT) {
        talk.waitingTold();
        wait = plat::WaitForSingleObject(mutex_, limits.limitMs - limits.quietMs);
        waited = limits.limitMs;
    }
    // Each Try again waits as long as the quiet spell did, until the limit is spent.
    while (talk.tryAgain && wait == plat::WAIT_TIMEOUT && waited < limits.limitMs) {
        if (!talk.tryAgain()) {
            Release();
            LogLine(u"the wait for another run was cancelled after " + DecimalText(waited) + u" ms");
            return {LockEnd::Cancelled, 0};
        }
        const plat::DWORD slice = std::min<plat::DWORD>(limits.quietMs, limits.limitMs - waited);
        wait = plat::WaitForSingleObject(mutex_, slice);
        waited += slice;
    }
    if (Taken(wait)) {
        owned_ = true;
        if (wait == plat::WAIT_ABANDONED) LogLine(u"the transaction lock was taken over from a run that ended");
        LogLine(waited > limits.quietMs || wait == plat::WAIT_ABANDONED
                    ? u"transaction lock taken, after another run (waited up to " + DecimalText(waited) + u" ms)"
                    : std::u16string(u"transaction lock taken"));
        return {LockEnd::Held, 0};
    }
    const plat::DWORD waitError = plat::GetLastError();
    Release();
    if (wait == plat::WAIT_TIMEOUT) {
        LogLine(u"another run still held the transaction lock after " + DecimalText(waited) + u" ms");
        return {LockEnd::Busy, 0};
    }
    LogError(u"waiting for the transaction lock failed", waitError);
    return {LockEnd::Failed, waitError};
}

void TransactionLock::Release() {
    if (owned_) plat::ReleaseMutex(mutex_);
    owned_ = false;
    if (mutex_ != nullptr) plat::CloseHandle(mutex_);
    mutex_ = nullptr;
    // Never destroyed: another run may be waiting in it. It goes when its last handle does.
    if (namespace_ != nullptr) plat::ClosePrivateNamespace(namespace_, 0);
    namespace_ = nullptr;
}

}  // namespace qv
