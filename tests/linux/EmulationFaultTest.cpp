// Fault injection and the end of a "process": counting calls, failing the
// n-th call or a named function, killing at a call, reviving; the
// machine-wide mutex across real processes, abandoned by a dead owner,
// owned recursively, and what its creation says in the last error.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "EmulationTesting.h"

namespace qvtest {
namespace {

using namespace plat;

// Arms a fault or a kill in the emulated Win32 layer, makes ordinary calls, and checks both what
// they return and what they leave on the emulated disk. Faults are armed just before the call they
// should hit, because the countdown starts with the next counted call. A kill leaves the emulated
// process dead until Revive, which drops its handles but keeps its files. The mutex tests go
// further and fork real processes, since a named mutex must exclude across process borders. Fork
// starts such a child, ExitStatus collects its result, and WhatAnotherProcessGets turns that into
// a word to compare.
class EmulationFaultTest : public EmulationTest {};

// The handle is opened with share mode 0 and belongs to the caller, so a file whose handle is kept
// cannot be deleted until that handle is closed or its process is revived.
HANDLE CreateEmpty(const char16_t* path) {
    return CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

TEST_F(EmulationFaultTest, EveryCallCountsAndTheNthFailsWithTheChosenCode) {
    // Both baselines are taken first, so the checks hold whatever the counter and the log already
    // contain.
    const std::uint64_t start = emulated::CallCount();
    const std::size_t logged = emulated::CallLog().size();
    GetFileAttributesW(u"C:\\x");
    GetLastError();  // not a call of its own
    GetTickCount64();
    EXPECT_EQ(emulated::CallCount() - start, 2u);
    EXPECT_EQ(std::vector<std::string>(emulated::CallLog().begin() + std::ptrdiff_t(logged), emulated::CallLog().end()),
              (std::vector<std::string>{"GetFileAttributesW", "GetTickCount64"}));

    emulated::MakeDirectory(u"C:\\D");
    // The count starts with the next call: creating a is call 1 and works, creating b is call 2
    // and fails, and creating c works again because the fault is used up by one hit.
    emulated::FailCall(2, ERROR_WRITE_PROTECT);
    HANDLE first = CreateEmpty(u"C:\\D\\a");
    EXPECT_NE(first, INVALID_HANDLE_VALUE);
    auto [second, error] = WithError([] { return CreateEmpty(u"C:\\D\\b"); });
    EXPECT_EQ(second, INVALID_HANDLE_VALUE);
    EXPECT_EQ(error, ERROR_WRITE_PROTECT);
    EXPECT_FALSE(emulated::Exists(u"C:\\D\\b")) << "a failing call does nothing";
    EXPECT_NE(CreateEmpty(u"C:\\D\\c"), INVALID_HANDLE_VALUE);
}

TEST_F(EmulationFaultTest, FailingCallsReturnTheirDocumentedFailureValues) {
    emulated::MakeDirectory(u"C:\\D");
    const DWORD code = ERROR_ACCESS_DENIED;
    // One armed fault serves one call, so it has to be armed again before each call below.
    auto failNext = [&] { emulated::FailCall(1, code); };
    failNext();
    EXPECT_EQ(GetFileAttributesW(u"C:\\D"), INVALID_FILE_ATTRIBUTES);
    failNext();
    // The shell call returns the error code as its result, as the registry call below does, so
    // neither check looks at the last error.
    EXPECT_EQ(SHCreateDirectoryExW(nullptr, u"C:\\D\\E", nullptr), int(code));
    EXPECT_FALSE(emulated::Exists(u"C:\\D\\E"));
    failNext();
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\X", 0, nullptr, 0, KEY_WRITE | KEY_WOW64_64KEY, nullptr,
                              &key, nullptr),
              LSTATUS(code));
    EXPECT_EQ(emulated::FindKey(u"SOFTWARE\\X"), nullptr);
    failNext();
    int button = 0;
    TASKDIALOGCONFIG config{};
    config.cbSize = sizeof config;
    // An HRESULT wraps the same code: access denied is 5, and the Win32 facility with the failure
    // bit makes it 0x80070005.
    EXPECT_EQ(TaskDialogIndirect(&config, &button, nullptr, nullptr), HRESULT(0x80070005u));
    failNext();
    LPWSTR path = nullptr;
    EXPECT_EQ(SHGetKnownFolderPath(FOLDERID_ProgramFilesCommon, 0, nullptr, &path), HRESULT(0x80070005u));
    EXPECT_EQ(path, nullptr);
    failNext();
    WIN32_FIND_DATAW data;
    EXPECT_EQ(FindFirstFileW(u"C:\\D\\*", &data), INVALID_HANDLE_VALUE);
    // Reading the last error is not a counted call, so it neither uses up a fault nor disturbs the
    // code left by the failed search.
    EXPECT_EQ(GetLastError(), code);
    failNext();
    // The zeroes are needed: a void call has no result to report failure with, so an untouched
    // year is the only sign that it did nothing.
    SYSTEMTIME time{};
    GetLocalTime(&time);
    EXPECT_EQ(time.wYear, 0) << "a void call does nothing";
    EXPECT_EQ(emulated::OpenHandleCount(), 0);
}

TEST_F(EmulationFaultTest, FailFunctionCountsItsTimes) {
    emulated::MakeDirectory(u"C:\\D");
    // The third argument limits the fault to two hits, so the third move succeeds and C:\E exists
    // for the second half.
    emulated::FailFunction("MoveFileExW", ERROR_SHARING_VIOLATION, 2);
    for (int i = 0; i < 2; ++i) {
        auto [moved, error] = WithError([] { return MoveFileExW(u"C:\\D", u"C:\\E", 0); });
        EXPECT_FALSE(moved);
        EXPECT_EQ(error, ERROR_SHARING_VIOLATION);
    }
    EXPECT_TRUE(MoveFileExW(u"C:\\D", u"C:\\E", 0));
    // Without a count the fault does not wear off within the five tries. The directory is empty,
    // so a refusal can come only from the fault.
    emulated::FailFunction("RemoveDirectoryW", ERROR_DIR_NOT_EMPTY);
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(RemoveDirectoryW(u"C:\\E"));
    EXPECT_TRUE(emulated::Exists(u"C:\\E"));
}

TEST_F(EmulationFaultTest, AFailingReleaseStillReleases) {
    emulated::MakeDirectory(u"C:\\D");
    HANDLE file = CreateEmpty(u"C:\\D\\a");
    // The call reports failure although the handle is gone. Had it stayed open, its share mode 0
    // would block the deletion at the end.
    emulated::FailFunction("CloseHandle", ERROR_INVALID_HANDLE, 1);
    EXPECT_FALSE(CloseHandle(file));
    EXPECT_EQ(emulated::OpenHandleCount(), 0);
    EXPECT_TRUE(DeleteFileW(u"C:\\D\\a")) << "nothing holds the file any more";
}

TEST_F(EmulationFaultTest, AKilledRunStopsAtItsCallAndANewProcessStartsClean) {
    emulated::MakeDirectory(u"C:\\D");
    HANDLE held = CreateEmpty(u"C:\\D\\held");
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    // Creating a is call 1 and completes; creating b is call 2 and throws before it has any effect
    // on the disk.
    emulated::KillAtCall(2);
    EXPECT_NE(CreateEmpty(u"C:\\D\\a"), INVALID_HANDLE_VALUE);
    EXPECT_THROW(CreateEmpty(u"C:\\D\\b"), emulated::Killed);
    EXPECT_TRUE(emulated::IsDead());
    // The call that was hit is logged although it did nothing, so the log ends with the place of
    // death.
    EXPECT_EQ(emulated::CallLog().back(), "CreateFileW");
    const std::uint64_t calls = emulated::CallCount();
    // After the one throw, a dead process gets plain failure values, and its calls no longer move
    // the counter.
    EXPECT_EQ(CreateEmpty(u"C:\\D\\c"), INVALID_HANDLE_VALUE) << "a dead process does nothing";
    EXPECT_FALSE(DeleteFileW(u"C:\\D\\a"));
    EXPECT_EQ(emulated::CallCount(), calls);
    EXPECT_FALSE(emulated::Exists(u"C:\\D\\b"));
    EXPECT_FALSE(emulated::Exists(u"C:\\D\\c"));
    // Work finished before the kill stays on disk, as it would after a real crash.
    EXPECT_TRUE(emulated::Exists(u"C:\\D\\a"));

    emulated::Revive();
    EXPECT_FALSE(emulated::IsDead());
    EXPECT_EQ(emulated::OpenHandleCount(), 0) << "the dead process's handles are gone";
    EXPECT_TRUE(DeleteFileW(u"C:\\D\\held")) << "and so are its share locks";
    // The handle value from before the kill means nothing to the revived process.
    EXPECT_FALSE(CloseHandle(held));
}

TEST_F(EmulationFaultTest, AKillAtAReleaseCallThrowsAtTheNextCall) {
    emulated::MakeDirectory(u"C:\\D");
    HANDLE file = CreateEmpty(u"C:\\D\\a");
    // The kill lands on CloseHandle. An exception leaving a destructor would end the test program,
    // so the death is only noted here and thrown later.
    emulated::KillAtCall(1);
    EXPECT_NO_THROW(CloseHandle(file)) << "release calls run in destructors and never throw";
    EXPECT_TRUE(emulated::IsDead());
    // Another release call does not use up the pending exception; it waits for the first call that
    // may throw.
    EXPECT_NO_THROW(FindClose(file));
    EXPECT_THROW(GetFileAttributesW(u"C:\\D\\a"), emulated::Killed);
    EXPECT_NO_THROW(GetFileAttributesW(u"C:\\D\\a")) << "thrown once; afterwards calls just fail";
    // The call that threw was made by an already dead process, so it is not logged and the release
    // remains the last entry.
    EXPECT_EQ(emulated::CallLog().back(), "CloseHandle");
    emulated::Revive();
    EXPECT_EQ(emulated::OpenHandleCount(), 0);
}

TEST_F(EmulationFaultTest, TheLastErrorBelongsToItsThread) {
    // The two threads need different codes to be told apart: here only the last name is missing,
    // while in the thread below the parent is missing too.
    GetFileAttributesW(u"C:\\missing");
    ASSERT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    DWORD other = 0;
    std::thread([&] {
        GetFileAttributesW(u"C:\\missing\\deeper");
        other = GetLastError();
    }).join();
    EXPECT_EQ(other, ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

// Runs `child` in a forked process against the same sandbox; returns its exit status.
template <typename Child>
pid_t Fork(Child child) {
    pid_t pid = ::fork();
    // _exit ends the child at once, without returning into the test runner, running exit handlers
    // or flushing output buffers inherited from the parent.
    if (pid == 0) ::_exit(child());
    return pid;
}

// Blocks until the child ends and reaps it. A child ended by a signal gives -1, which differs from
// the small codes the child bodies return.
int ExitStatus(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(EmulationFaultTest, TheNamedMutexIsMachineWideAndAbandonedByADeadOwner) {
    const char16_t* name = u"Global\\Quorvel.Transaction";
    // The pipe carries one byte that says the mutex is held; without it the parent could ask
    // before the child owns anything.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    // A first "process" takes the mutex, says so, holds it a while and dies without releasing it.
    pid_t owner = Fork([&] {
        HANDLE mutex = CreateMutexW(nullptr, FALSE, name);
        if (mutex == nullptr || WaitForSingleObject(mutex, INFINITE) != WAIT_OBJECT_0) return 1;
        char byte = 1;
        if (::write(ready[1], &byte, 1) != 1) return 2;
        // The hold must outlast the parent's wait without delay, and be well above the 100 ms that
        // its blocking wait is checked for.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return 0;
    });
    char byte = 0;
    // Blocks until the child has written, so from here on the child is known to own the mutex.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    HANDLE mutex = CreateMutexW(nullptr, FALSE, name);
    ASSERT_NE(mutex, nullptr);
    EXPECT_EQ(WaitForSingleObject(mutex, 0), 0x102u) << "WAIT_TIMEOUT while the other process owns it";
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitForSingleObject(mutex, INFINITE), WAIT_ABANDONED);
    // Shows that the wait really blocked until the owner died. The bound is far below 300 ms
    // because part of the hold has passed before the clock is read.
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(100));
    EXPECT_EQ(ExitStatus(owner), 0);
    // An abandoned wait still grants ownership, so it needs one release; the second has nothing
    // left to release.
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_FALSE(ReleaseMutex(mutex));

    // Released properly, the next owner sees a plain acquisition.
    pid_t next = Fork([&] {
        HANDLE again = CreateMutexW(nullptr, FALSE, name);
        DWORD wait = WaitForSingleObject(again, INFINITE);
        ReleaseMutex(again);
        CloseHandle(again);
        // A plain result also shows that the abandoned state was reported once and does not stick
        // to the mutex.
        return wait == WAIT_OBJECT_0 ? 0 : 1;
    });
    EXPECT_EQ(ExitStatus(next), 0);
    EXPECT_TRUE(CloseHandle(mutex));
    ::close(ready[0]);
    ::close(ready[1]);
}

TEST_F(EmulationFaultTest, AMutexOwnerKilledInTheEmulationLeavesItAbandoned) {
    const char16_t* name = u"Global\\Quorvel.Transaction";
    HANDLE mutex = CreateMutexW(nullptr, FALSE, name);
    ASSERT_EQ(WaitForSingleObject(mutex, INFINITE), WAIT_OBJECT_0);
    // The clock call serves only as the place to die; the mutex is still held at that moment.
    emulated::KillAtCall(1);
    EXPECT_THROW(GetTickCount64(), emulated::Killed);
    emulated::Revive();
    // The old handle went with the dead process, so the revived one must open the mutex by name
    // again.
    HANDLE again = CreateMutexW(nullptr, FALSE, name);
    EXPECT_EQ(WaitForSingleObject(again, INFINITE), WAIT_ABANDONED);
    EXPECT_TRUE(ReleaseMutex(again));
    EXPECT_TRUE(CloseHandle(again));
}

constexpr DWORD kErrorNotOwner = 288;

// What a wait without delay by another process gets: "taken" (it releases
// again at once), "busy" while someone else owns the mutex, or "failed".
std::string WhatAnotherProcessGets(const char16_t* name) {
    // The question needs another process, because an owner that waits again simply gets the mutex
    // once more.
    const int status = ExitStatus(Fork([&] {
        HANDLE other = CreateMutexW(nullptr, FALSE, name);
        const DWORD wait = WaitForSingleObject(other, 0);
        if (wait == WAIT_OBJECT_0 && !ReleaseMutex(other)) return 3;
        CloseHandle(other);
        // An abandoned mutex falls under 2, and a release that fails gives 3; both come out as
        // "failed", so neither passes for a plain acquisition.
        return wait == WAIT_OBJECT_0 ? 0 : wait == WAIT_TIMEOUT ? 1 : 2;
    }));
    return status == 0 ? "taken" : status == 1 ? "busy" : "failed";
}

TEST_F(EmulationFaultTest, AnOwnerThatWaitsAgainMustReleaseAsOftenBeforeAnotherProcessTakesIt) {
    const char16_t* name = u"Global\\Quorvel.Recursion";
    HANDLE mutex = CreateMutexW(nullptr, FALSE, name);
    ASSERT_NE(mutex, nullptr);
    ASSERT_EQ(WhatAnotherProcessGets(name), "taken");
    // Each wait by the owner succeeds at once and adds one hold, so three releases are owed.
    for (int wait = 0; wait < 3; ++wait) EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
    // Two of three holds are given back here, which leaves one, so the other process must still
    // find the mutex busy.
    for (int release = 0; release < 2; ++release) {
        EXPECT_TRUE(ReleaseMutex(mutex));
        EXPECT_EQ(WhatAnotherProcessGets(name), "busy") << "still owned after release " << release + 1;
    }
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_EQ(WhatAnotherProcessGets(name), "taken");
    EXPECT_EQ(WithError([&] { return ReleaseMutex(mutex); }), std::make_pair(FALSE, kErrorNotOwner))
        << "one release more than waits";

    // Ownership starts over from one after the last release.
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_EQ(WhatAnotherProcessGets(name), "taken");
    EXPECT_TRUE(CloseHandle(mutex));
}

TEST_F(EmulationFaultTest, OnlyTheOwnerReleasesAMutex) {
    const char16_t* name = u"Global\\Quorvel.Owner";
    // TRUE gives ownership at creation and counts as one hold, so a single release later frees the
    // mutex without any wait.
    HANDLE owner = CreateMutexW(nullptr, TRUE, name);
    HANDLE other = CreateMutexW(nullptr, FALSE, name);
    ASSERT_NE(owner, nullptr);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(WithError([&] { return ReleaseMutex(other); }), std::make_pair(FALSE, kErrorNotOwner));
    EXPECT_EQ(WhatAnotherProcessGets(name), "busy") << "a refused release leaves the owner's hold";
    EXPECT_TRUE(ReleaseMutex(owner));
    EXPECT_EQ(WithError([&] { return ReleaseMutex(owner); }), std::make_pair(FALSE, kErrorNotOwner));
    EXPECT_EQ(WhatAnotherProcessGets(name), "taken");
    EXPECT_TRUE(CloseHandle(other));
    EXPECT_TRUE(CloseHandle(owner));
}

TEST_F(EmulationFaultTest, CreatingAMutexSaysWhetherItExistedOnlyWhenItGivesAHandle) {
    const char16_t* name = u"Global\\Quorvel.Created";
    ASSERT_EQ(GetFileAttributesW(u"C:\\missing"), INVALID_FILE_ATTRIBUTES);  // leaves a last error behind
    auto [created, createdError] = WithError([&] { return CreateMutexW(nullptr, TRUE, name); });
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(createdError, ERROR_SUCCESS) << "a new mutex clears what an earlier call left";

    // It also leaves the mutex unowned but still open, which is the state the next creation has to
    // meet.
    EXPECT_TRUE(ReleaseMutex(created)) << "the creator owned it from the start";

    // An existing mutex ignores the request for initial ownership, even when nobody owns it.
    auto [opened, openedError] = WithError([&] { return CreateMutexW(nullptr, TRUE, name); });
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(openedError, ERROR_ALREADY_EXISTS);
    // The refusal proves that the TRUE passed above gave no ownership.
    EXPECT_EQ(WithError([&] { return ReleaseMutex(opened); }), std::make_pair(FALSE, kErrorNotOwner));
    EXPECT_EQ(WhatAnotherProcessGets(name), "taken");
    auto [openedEx, openedExError] = WithError([&] { return CreateMutexExW(nullptr, name, 0, SYNCHRONIZE); });
    ASSERT_NE(openedEx, nullptr);
    EXPECT_EQ(openedExError, ERROR_ALREADY_EXISTS);

    // Refused by the creator's descriptor: no handle, and the last error says why, not that it exists.
    void* descriptor = nullptr;
    // SY is the system account with full access; BA, the administrators, get 0x00100001, which is
    // the right to wait plus the right to release. CreateMutexW asks for all access and is
    // therefore refused to them.
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(u"D:(A;;GA;;;SY)(A;;0x00100001;;;BA)",
                                                                     SDDL_REVISION_1, &descriptor, nullptr));
    SECURITY_ATTRIBUTES attributes{sizeof(attributes), descriptor, FALSE};
    emulated::SetAccount(u"SY");
    HANDLE guarded = CreateMutexExW(&attributes, u"Global\\Quorvel.Guarded", 0, MUTEX_ALL_ACCESS);
    // attributes still points at the freed descriptor, so it must not be passed to a call after
    // this.
    LocalFree(descriptor);
    ASSERT_NE(guarded, nullptr);
    emulated::SetAccount(u"BA");
    EXPECT_EQ(WithError([] { return CreateMutexW(nullptr, FALSE, u"Global\\Quorvel.Guarded"); }),
              std::make_pair(HANDLE{nullptr}, ERROR_ACCESS_DENIED));

    // Once every handle is closed the mutex is gone, and the next one is new again.
    for (HANDLE handle : {created, opened, openedEx}) EXPECT_TRUE(CloseHandle(handle));
    auto [again, againError] = WithError([&] { return CreateMutexW(nullptr, FALSE, name); });
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(againError, ERROR_SUCCESS);
    EXPECT_TRUE(CloseHandle(again));
    EXPECT_TRUE(CloseHandle(guarded));
}

}  // namespace
}  // namespace qvtest
