#include "transactions/TransactionLock.h"

#include <algorithm>

#include "common/RunSettings.h"
#include "log/RunLog.h"

namespace qv {

// Two copies of the program working on the same plug-ins directory at once
// would each take the other's working directories for leftovers: one run's
// sweep deletes the other's staging directory, and an install can then move a
// half-deleted staging directory into place and report success. Every
// transaction therefore holds this lock from its first change to the disk to
// its last change to the disk or registry.

namespace {

// A deployment tool running as LocalSystem and an administrator at the
// desktop must share the lock whichever of them created it. Without a
// descriptor, the creator's default one would keep the other account out.
constexpr char16_t kLockSecurity[] = u"D:(A;;GA;;;SY)(A;;GA;;;BA)";
// What a wait and a release need, and no more: an existing mutex of another
// account may refuse the full access that CreateMutexW asks for.
constexpr plat::DWORD kLockAccess = plat::SYNCHRONIZE | plat::MUTEX_MODIFY_STATE;

// The mutex, created or opened; null with the reason in `error` when neither works.
plat::HANDLE OpenLockMutex(plat::DWORD& error) {
    void* descriptor = nullptr;
    // Without the descriptor the default security still serves runs of one account.
    plat::ConvertStringSecurityDescriptorToSecurityDescriptorW(kLockSecurity, plat::SDDL_REVISION_1, &descriptor,
                                                               nullptr);
    plat::SECURITY_ATTRIBUTES attributes{sizeof(plat::SECURITY_ATTRIBUTES), descriptor, plat::FALSE};
    plat::HANDLE mutex =
        plat::CreateMutexExW(descriptor != nullptr ? &attributes : nullptr, kTransactionMutexName, 0, kLockAccess);
    error = mutex == nullptr ? plat::GetLastError() : 0;
    if (descriptor != nullptr) plat::LocalFree(descriptor);
    return mutex;
}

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
    mutex_ = OpenLockMutex(error);
    // A run that cannot take the lock does not work unguarded: nothing has changed yet.
    if (mutex_ == nullptr) {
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
}

}  // namespace qv
