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

// The lock is a mutex in a private namespace that only administrators can
// make: its boundary holds the Administrators group, which no standard user's
// token has, so no such process can create the namespace before the first
// run does; and its security admits only LocalSystem and administrators, so
// none can open it to create or hold the mutex in it. A mutex of the same
// name anywhere else (machine-wide, or in a namespace of another boundary) is
// another object, and keeps no run waiting.
inline constexpr char16_t kLockBoundaryName[] = u"com.quorvel.resolve-ofx";
inline constexpr char16_t kLockNamespaceAlias[] = u"com.quorvel.resolve-ofx";
inline constexpr char16_t kTransactionMutexName[] = u"com.quorvel.resolve-ofx\\transaction";
// A system without private namespaces (Wine) has no accounts to keep apart
// either: there the lock is this machine-wide mutex, the one earlier
// versions used.
inline constexpr char16_t kMachineWideMutexName[] = u"Global\\com.quorvel.resolve-ofx.transaction";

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
    bool Open(plat::DWORD& error);
    void Release();
    plat::HANDLE namespace_ = nullptr;  // the private namespace, open while the mutex is
    plat::HANDLE mutex_ = nullptr;
    bool owned_ = false;
};

}  // namespace qv
