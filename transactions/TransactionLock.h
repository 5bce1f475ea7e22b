// One machine-wide lock that every running copy takes before it changes the
// bundle, its working directories or the uninstall entry, so that two runs
// never work on them at the same time. The installer also takes it, briefly,
// to look at what is installed.
//
// The lock talks to no one: how its wait reaches the user (a console line, a
// "try again?") is handed in by the flow, and how it ended is handed back for
// the flow to report. A TransactionLock object holds the lock from a
// successful Acquire to the end of its scope.
#pragma once

#include <functional>
#include <string>

#include "platform/Platform.h"

namespace qv {

inline constexpr char16_t kTransactionMutexName[] = u"Global\\com.quorvel.resolve-ofx.transaction";

// How the wait for another run reaches the user, chosen by the flow. Exactly
// one of the two is set:
//   waitingTold  told once when the first spell (the run settings' quiet
//                spell) is over; the rest of the limit is then waited in one go;
//   tryAgain     asked after each spell while the limit lasts; false gives up.
struct LockWaitTalk {
    std::function<void()> waitingTold;
    std::function<bool()> tryAgain;
};

// How an Acquire ended.
enum class LockEnd {
    Held,       // the lock is held until the object's scope ends
    Cancelled,  // the user gave up the wait
    Busy,       // another run still held it at the end of the wait
    Failed,     // it could not be opened or waited for; `error` says why
};
struct LockAttempt {
    LockEnd end = LockEnd::Failed;
    plat::DWORD error = 0;
    bool held() const { return end == LockEnd::Held; }
};

class TransactionLock {
public:
    TransactionLock() = default;
    ~TransactionLock();
    // Waits for the lock within the run settings' lock waits, reaching the
    // user only through `talk`; a lock abandoned by a run that died is taken
    // over. Not held after any end but Held.
    LockAttempt Acquire(const LockWaitTalk& talk);
    TransactionLock(const TransactionLock&) = delete;
    TransactionLock& operator=(const TransactionLock&) = delete;

private:
    void Release();
    plat::HANDLE mutex_ = nullptr;
    bool owned_ = false;
};

}  // namespace qv
