// The transaction lock's private namespace: a standard user's process cannot
// take the lock first, whatever it creates; every way the namespace can fail
// ends the run before it changes anything; and a system without private
// namespaces (Wine) keeps the machine-wide mutex of earlier versions.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "app/Flows.h"
#include "tests/linux/ChildProcess.h"
#include "tests/linux/LockNamespaceKit.h"
#include "tests/linux/TransactionScenarios.h"
#include "transactions/TransactionLock.h"

namespace qvtest {
namespace {

// Takes `mutexName` (which must not exist yet) and waits on it: the handle
// while it is owned, null otherwise.
plat::HANDLE Hold(const char16_t* mutexName) {
    plat::HANDLE mutex = plat::CreateMutexExW(nullptr, mutexName, 0, plat::MUTEX_ALL_ACCESS);
    // CreateMutexExW also returns a handle when the name is already taken, so only the last error,
    // read before any other call can replace it, tells a new mutex from one that somebody else
    // made.
    if (mutex == nullptr || plat::GetLastError() == plat::ERROR_ALREADY_EXISTS) return nullptr;
    // The mutex was created without an owner (flags 0), so this wait is what takes it. With a
    // timeout of 0 it answers at once and never blocks the child.
    return plat::WaitForSingleObject(mutex, 0) == plat::WAIT_OBJECT_0 ? mutex : nullptr;
}

// What a standard user's process does to get the lock first. 0 when it holds
// what it made; anything else says what it could not do.
struct Squatter {
    const char* name;
    // Runs in the child under the users' account. The result goes to the parent as a single byte,
    // so the codes have to stay small.
    std::function<int()> squat;
};

std::vector<Squatter> Squatters() {
    return {
        {"the machine-wide name of earlier versions", [] { return Hold(qv::kMachineWideMutexName) ? 0 : 1; }},
        {"the lock's name without its namespace", [] { return Hold(qv::kTransactionMutexName) ? 0 : 1; }},
        {"a namespace of the lock's alias bounded by the users",
         [] {
             // The alias is the lock's own, but the boundary holds the Users SID, which a standard
             // user's token does have. The attempt is therefore expected to succeed, and to yield
             // a namespace different from the one bounded by Administrators.
             const NamespaceAttempt own = TryLockNamespace(kWinBuiltinUsersSid, true, u"D:(A;;GA;;;BU)");
             // The offset of 10 keeps the system's error apart from the 1 returned when the mutex
             // cannot be held: access denied, error 5, comes out as 15.
             if (own.handle == nullptr) return 10 + static_cast<int>(own.error);
             return Hold(qv::kTransactionMutexName) ? 0 : 1;
         }},
        {"the lock's own namespace, made first",
         [] {
             // Refused: a standard user's token lacks the Administrators group of the boundary.
             const NamespaceAttempt made = TryLockNamespace(plat::WinBuiltinAdministratorsSid, true, u"D:(A;;GA;;;BU)");
             // Here the refusal is the expected result. A namespace that was made after all gives
             // 2, and so does a refusal for any reason other than access denied.
             return made.handle == nullptr && made.error == plat::ERROR_ACCESS_DENIED ? 0 : 2;
         }},
    };
}

// Each attempt runs in a real second process that keeps what it made until the install has been
// checked. The install must then finish as if that process were not there.
TEST(TransactionLockNamespace, AStandardUsersProcessCannotMakeAnInstallWait) {
    for (const Squatter& squatter : Squatters()) {
        SCOPED_TRACE(squatter.name);
        FreshMachine(SandboxFor(std::string("-") + squatter.name), RunMode::Quiet);
        SetPayload(NewBundle());
        PlaceBundle(kBundlePath, OldBundle());
        // A quiet spell of 40 ms and a limit of 400 ms: an install that was blocked would say so
        // after 40 ms and fail after 400 ms, so the checks below notice it quickly.
        qvtest::ChangeRunSettings([](qv::RunSettings& settings) { settings.lockWait = {40, 400}; });
        // Two pipes order the processes: the child reports over `ready` that its attempt is over,
        // and the parent tells it over `done` that it may end.
        int ready[2], done[2];
        ASSERT_EQ(::pipe(ready), 0);
        ASSERT_EQ(::pipe(done), 0);
        const std::function<int()> squat = squatter.squat;
        const pid_t user = Spawn([&] {
            BecomeProcess(5301);
            emulated::SetAccount(u"BU");
            const char result = static_cast<char>(squat());
            if (::write(ready[1], &result, 1) != 1) return 1;
            char got = 0;
            // The read blocks, which keeps the process alive and with it every handle it opened.
            // If it returned early, its mutex would go before the install looks for it.
            return ::read(done[0], &got, 1) == 1 ? 0 : 1;  // holds what it made until the install is over
        });
        char result = -1;
        // Blocks until the child has finished its attempt. Without this the install could take the
        // lock first and the test would prove nothing.
        ASSERT_EQ(::read(ready[0], &result, 1), 1);
        EXPECT_EQ(result, 0) << "the standard user's process did not get as far as it can";

        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(qv::InstallAndReport(kPluginsDir, kVersion), qv::ExitDone);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(400)) << "it waited";
        // Exactly these two lines: an install that had met a held lock beyond the quiet spell
        // would have added the waiting line.
        EXPECT_EQ(Lines(), (std::vector<std::u16string>{InstalledLine(), InstallSuccessLine()})) << Show(Lines());
        EXPECT_TRUE(BundleIsNew());
        EXPECT_EQ(emulated::OpenHandleCount(), 0);
        const char byte = 1;
        // Comes after all checks of the install, so the other process held its objects through the
        // whole run.
        EXPECT_EQ(::write(done[1], &byte, 1), 1);
        EXPECT_EQ(ExitStatusOf(user), 0);
        for (int fd : {ready[0], ready[1], done[0], done[1]}) ::close(fd);
    }
}

// While a run holds the lock, its namespace opens for LocalSystem and
// administrators only.
TEST(TransactionLockNamespace, WhileARunHoldsTheLockOnlyAdministratorsOpenItsNamespace) {
    FreshMachine(SandboxFor(""), RunMode::Quiet);
    qv::TransactionLock lock;
    // The parent holds the lock until the test ends, so each child below meets a namespace that
    // exists and a mutex that is owned.
    ASSERT_TRUE(lock.Acquire(qv::LockWaitOfThisRun()).held());
    // The second value is both the error of the open and the child's exit status: 5 for access
    // denied, 0 when the child got in and found the mutex held.
    const std::vector<std::pair<const char16_t*, plat::DWORD>> cases = {
        {u"BU", plat::ERROR_ACCESS_DENIED},
        {u"BA", plat::ERROR_SUCCESS},
        {u"SY", plat::ERROR_SUCCESS},
    };
    for (const auto& [account, expected] : cases) {
        SCOPED_TRACE(emulated::U8(account));
        const std::u16string who = account;
        const pid_t other = Spawn([who] {
            BecomeProcess(5302);
            emulated::SetAccount(who);
            const NamespaceAttempt opened = TryLockNamespace(plat::WinBuiltinAdministratorsSid, false);
            // A refused open ends the child with the error itself, which the parent compares with
            // the expected one.
            if (opened.handle == nullptr) return static_cast<int>(opened.error);
            // Inside it, the lock's mutex is there and held.
            plat::HANDLE mutex = plat::CreateMutexExW(nullptr, qv::kTransactionMutexName, 0, plat::SYNCHRONIZE);
            // All three parts are needed: the handle shows that the mutex is accessible,
            // ERROR_ALREADY_EXISTS that this call did not just make it, and the timeout that
            // another process owns it.
            const bool held = mutex != nullptr && plat::GetLastError() == plat::ERROR_ALREADY_EXISTS &&
                              plat::WaitForSingleObject(mutex, 0) == plat::WAIT_TIMEOUT;
            // 100 lies clear of the expected statuses 0 and 5, so a mutex that is missing or free
            // cannot pass for either.
            return held ? 0 : 100;
        });
        EXPECT_EQ(ExitStatusOf(other), static_cast<int>(expected));
    }
}

// ---- Failures ------------------------------------------------------------------

struct NamespaceFault {
    const char* name;
    std::function<void()> arrange;
    int exit;
    plat::DWORD code;  // the report's code, for ExitFailed
};

std::vector<NamespaceFault> NamespaceFaults() {
    using namespace plat;
    return {
        {"the boundary cannot be made, with a reason",
         [] { emulated::FailFunction("CreateBoundaryDescriptorW", ERROR_NOT_ENOUGH_MEMORY); }, qv::ExitFailed,
         ERROR_NOT_ENOUGH_MEMORY},
        {"the Administrators SID cannot be had",
         [] { emulated::FailFunction("CreateWellKnownSid", ERROR_INVALID_PARAMETER); }, qv::ExitFailed,
         ERROR_INVALID_PARAMETER},
        {"the SID cannot be added to the boundary",
         [] { emulated::FailFunction("AddSIDToBoundaryDescriptor", ERROR_NOT_ENOUGH_MEMORY); }, qv::ExitFailed,
         ERROR_NOT_ENOUGH_MEMORY},
        {"the namespace cannot be made", [] { emulated::FailFunction("CreatePrivateNamespaceW", ERROR_ACCESS_DENIED); },
         qv::ExitFailed, ERROR_ACCESS_DENIED},
        {"the namespace exists and refuses to open",
         [] {
             // The first failure sends the lock from making the namespace to opening it. The
             // report must then carry the error of the open, not ERROR_ALREADY_EXISTS.
             emulated::FailFunction("CreatePrivateNamespaceW", ERROR_ALREADY_EXISTS);
             emulated::FailFunction("OpenPrivateNamespaceW", ERROR_ACCESS_DENIED);
         },
         qv::ExitFailed, ERROR_ACCESS_DENIED},
        {"the namespace goes between finding it and opening it, and is made again",
         [] {
             // The count of 1 makes each call fail once. The first try finds the namespace and
             // loses it again; the second try makes it, and the run ends with ExitDone.
             emulated::FailFunction("CreatePrivateNamespaceW", ERROR_ALREADY_EXISTS, 1);
             emulated::FailFunction("OpenPrivateNamespaceW", ERROR_FILE_NOT_FOUND, 1);
         },
         qv::ExitDone, 0},
        {"the namespace keeps going between finding it and opening it",
         [] {
             // Without a count the same pair of failures meets every try. The run must therefore
             // stop trying at some point, and it reports the last open's error.
             emulated::FailFunction("CreatePrivateNamespaceW", ERROR_ALREADY_EXISTS);
             emulated::FailFunction("OpenPrivateNamespaceW", ERROR_FILE_NOT_FOUND);
         },
         qv::ExitFailed, ERROR_FILE_NOT_FOUND},
        // The install's first is the bundle's descriptor (InstallBundleTest), the removal's the lock's.
        {"a security descriptor cannot be built",
         [] {
             emulated::FailFunction("ConvertStringSecurityDescriptorToSecurityDescriptorW", ERROR_NOT_ENOUGH_MEMORY);
         },
         qv::ExitFailed, ERROR_NOT_ENOUGH_MEMORY},
        {"the mutex cannot be made in the namespace",
         [] { emulated::FailFunction("CreateMutexExW", ERROR_ACCESS_DENIED); }, qv::ExitFailed, ERROR_ACCESS_DENIED},
    };
}

// Crosses every fault with an install and a removal, since both take the lock. Each pair gets its
// own machine, so neither a fault nor a changed bundle carries over to the next.
TEST(TransactionLockNamespace, EachFailureOfTheLockEndsTheRunBeforeItChangesAnything) {
    struct Run {
        const char* name;
        std::function<int()> run;
        std::u16string failedInstruction;
    };
    const std::vector<Run> runs = {
        {"install", [] { return qv::InstallAndReport(kPluginsDir, kVersion); }, qv::kInstallFailedInstruction},
        {"removal", [] { return qv::RemoveAndReport(kBundlePath, u""); }, qv::kRemoveFailedInstruction},
    };
    for (const NamespaceFault& fault : NamespaceFaults()) {
        for (const Run& run : runs) {
            SCOPED_TRACE(std::string(fault.name) + ", " + run.name);
            FreshMachine(SandboxFor(std::string("-") + fault.name + "-" + run.name), RunMode::Quiet);
            SetPayload(NewBundle());
            PlaceBundle(kBundlePath, OldBundle());
            // Gives the machine an entry of an older version, so that EntryUnchanged has something
            // to compare and the removal has something it could wrongly delete.
            PlaceEntry(kBundlePath, u"1.0.0");
            const Before before = Capture();
            // Arranged only after the machine is set up and captured; earlier, the fault could
            // strike the preparation instead of the run.
            fault.arrange();
            EXPECT_EQ(run.run(), fault.exit);
            // The fault that passes on the second try ends in ExitDone and rightly changes the
            // machine, so the checks for an untouched machine apply to failures only.
            if (fault.exit == qv::ExitFailed) {
                const std::u16string line =
                    run.failedInstruction + qv::kFailureLineSeparator + qv::SystemErrorText(fault.code);
                EXPECT_EQ(Lines(), std::vector<std::u16string>{line}) << Show(Lines());
                EXPECT_TRUE(BundleAsBefore(before));
                EXPECT_TRUE(EntryUnchanged(before));
                EXPECT_EQ(Elsewhere(), before.elsewhere);
                EXPECT_TRUE(WorkingDirectories().empty());
            }
            // Outside the condition on purpose: a run must close its handles whether it failed
            // halfway through taking the lock or went on to succeed.
            EXPECT_EQ(emulated::OpenHandleCount(), 0);
        }
    }
}

// ---- A system without private namespaces ----------------------------------------------

// As under Wine 8: the lock is the machine-wide mutex that earlier versions
// and the Wine tests' lock holder use. The emulation ends the process at any
// namespace call after the boundary's failure, as Wine does.
TEST(TransactionLockNamespace, WithoutPrivateNamespacesTheLockIsTheMachineWideMutex) {
    FreshMachine(SandboxFor(""), RunMode::Quiet);
    emulated::SetPrivateNamespaces(false);
    SetPayload(NewBundle());
    PlaceBundle(kBundlePath, OldBundle());
    // The waiting line is due after 40 ms and the run gives up at 250 ms, while the holder keeps
    // the mutex for as long as the parent likes.
    qvtest::ChangeRunSettings([](qv::RunSettings& settings) { settings.lockWait = {40, 250}; });
    int ready[2], done[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(done), 0);
    const pid_t holder = Spawn([&] {
        BecomeProcess(5303);
        // Takes the mutex by its plain name and not through TransactionLock. The install can only
        // be blocked by it if it really falls back to that same name.
        const char result = Hold(qv::kMachineWideMutexName) ? 0 : 1;
        if (::write(ready[1], &result, 1) != 1) return 1;
        char got = 0;
        return ::read(done[0], &got, 1) == 1 ? 0 : 1;
    });
    char result = -1;
    ASSERT_EQ(::read(ready[0], &result, 1), 1);
    // An assertion, because without a held mutex the install would succeed and every check below
    // would fail for the wrong reason.
    ASSERT_EQ(result, 0);
    const Before before = Capture();
    EXPECT_EQ(qv::InstallAndReport(kPluginsDir, kVersion), qv::ExitFailed);
    const std::u16string failure =
        std::u16string(qv::kInstallFailedInstruction) + qv::kFailureLineSeparator + qv::kOtherRunStillRunningContent;
    EXPECT_EQ(Lines(), (std::vector<std::u16string>{qv::kWaitingForOtherRunLine, failure})) << Show(Lines());
    EXPECT_TRUE(BundleAsBefore(before));
    const char byte = 1;
    EXPECT_EQ(::write(done[1], &byte, 1), 1);
    // Waits for the holder's end, and so for its mutex to be let go. The second install must not
    // start before that, or it could meet the lock once more.
    EXPECT_EQ(ExitStatusOf(holder), 0);

    // Once it is free, the install takes it; of the namespace calls only the boundary's was made.
    NewProcess();
    // Marks where the log stands now, so that the slice below covers the second install alone and
    // leaves out the calls of the first.
    const std::uint64_t start = emulated::CallCount();
    EXPECT_EQ(qv::InstallAndReport(kPluginsDir, kVersion), qv::ExitDone);
    EXPECT_TRUE(BundleIsNew());
    const std::vector<std::string> calls(emulated::CallLog().begin() + static_cast<std::ptrdiff_t>(start),
                                         emulated::CallLog().end());
    // A count of exactly 1 shows that the namespace was tried before the fallback, and that its
    // absence was not tried again within the run.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "CreateBoundaryDescriptorW"), 1);
    EXPECT_EQ(emulated::OpenHandleCount(), 0);
    for (int fd : {ready[0], ready[1], done[0], done[1]}) ::close(fd);
}

}  // namespace
}  // namespace qvtest
