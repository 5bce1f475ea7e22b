#include "transactions/TransactionLock.h"

namespace qv {

// Two copies of the program working on the same plug-ins directory at once
// would each take the other's working directories for leftovers: one run's
// sweep deletes the other's staging directory, and an install can then move a
// half-deleted staging directory into place and report success. Every
// transaction therefore holds this lock from its first change to the disk to
// its last change to the disk or registry.
//
// When the mutex cannot be created or waited on, the run goes on without it:
// refusing to install or remove because a lock failed would leave the user
// worse off than working unguarded, which is how a single run works anyway.
TransactionLock::TransactionLock() {
    mutex_ = plat::CreateMutexW(nullptr, plat::FALSE, kTransactionMutexName);
    if (mutex_ == nullptr) return;
    const plat::DWORD wait = plat::WaitForSingleObject(mutex_, plat::INFINITE);
    // An abandoned lock belonged to a run that died mid-way; what it left
    // behind is removed by the sweep that follows, so it is simply taken over.
    owned_ = wait == plat::WAIT_OBJECT_0 || wait == plat::WAIT_ABANDONED;
}

TransactionLock::~TransactionLock() { Release(); }

void TransactionLock::Release() {
    if (owned_) plat::ReleaseMutex(mutex_);
    owned_ = false;
    if (mutex_ != nullptr) plat::CloseHandle(mutex_);
    mutex_ = nullptr;
}

}  // namespace qv
