// One machine-wide lock that every running copy takes before it changes the
// bundle, its working directories or the uninstall entry, so that two runs
// never work on them at the same time. The installer also takes it, briefly,
// to look at what is installed.
#pragma once

#include "platform/Platform.h"

namespace qv {

inline constexpr char16_t kTransactionMutexName[] = u"Global\\com.quorvel.resolve-ofx.transaction";

class TransactionLock {
public:
    // Waits for the lock; a lock abandoned by a run that died is taken over.
    TransactionLock();
    ~TransactionLock();
    // Gives the lock up early (before the closing report).
    void Release();
    TransactionLock(const TransactionLock&) = delete;
    TransactionLock& operator=(const TransactionLock&) = delete;

private:
    plat::HANDLE mutex_ = nullptr;
    bool owned_ = false;
};

}  // namespace qv
