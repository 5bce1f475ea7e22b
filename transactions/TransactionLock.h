// One machine-wide lock that every running copy takes before it changes the
// bundle, its working directories or the uninstall entry, so that two runs
// never work on them at the same time. The installer also takes it, briefly,
// to look at what is installed.
#pragma once

#include <string>

#include "common/ExitCode.h"
#include "platform/Platform.h"

namespace qv {

inline constexpr char16_t kTransactionMutexName[] = u"Global\\com.quorvel.resolve-ofx.transaction";

class TransactionLock {
public:
    TransactionLock() = default;
    ~TransactionLock();
    // Waits for the lock, within the run settings' lock waits, showing that it
    // waits once the quiet spell is over; a lock abandoned by a run that died
    // is taken over. True: held. False: not held, and the run ends with
    // `end`: 1 when the user cancelled the wait, 2 after the failure report
    // (with `failedInstruction`) that this call has made, marked busy when
    // another run still held the lock at the end of the wait.
    bool Acquire(const std::u16string& failedInstruction, RunResult& end);
    // Gives the lock up early (before the closing report).
    void Release();
    TransactionLock(const TransactionLock&) = delete;
    TransactionLock& operator=(const TransactionLock&) = delete;

private:
    plat::HANDLE mutex_ = nullptr;
    bool owned_ = false;
};

}  // namespace qv
