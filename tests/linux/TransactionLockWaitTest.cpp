// Waiting for the transaction lock: shared by LocalSystem and administrators
// whichever of them created it, bounded with a visible waiting state, and
// never waited for from inside the bundle being removed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/Flows.h"
#include "fs/Paths.h"
#include "tests/linux/ChildProcess.h"
#include "tests/linux/LockNamespaceKit.h"
#include "tests/linux/TransactionScenarios.h"
#include "transactions/TransactionLock.h"

namespace qvtest {
namespace {

// What a deployment tool of another account may have created in the lock's
// namespace: a mutex that gives administrators only what a wait and a
// release need. The namespace stays open with the process.
constexpr char16_t kRestrictiveSecurity[] = u"D:(A;;GA;;;SY)(A;;0x00100001;;;BA)";

plat::HANDLE TakeForeignMutex() {
    // The mutex's name lies in the lock's namespace, so the namespace has to be open in this
    // process before the mutex can be created there.
    if (OpenTheLockNamespace() == nullptr) return nullptr;
    void* descriptor = nullptr;
    // The administrators' mask is SYNCHRONIZE (0x00100000) plus MUTEX_MODIFY_STATE (0x00000001).
    // An administrator who asks for MUTEX_ALL_ACCESS on this mutex is refused.
    if (!plat::ConvertStringSecurityDescriptorToSecurityDescriptorW(kRestrictiveSecurity, plat::SDDL_REVISION_1,
                                                                    &descriptor, nullptr)) {
        return nullptr;
    }
    plat::SECURITY_ATTRIBUTES attributes{sizeof(attributes), descriptor, plat::FALSE};
    plat::HANDLE mutex = plat::CreateMutexExW(&attributes, qv::kTransactionMutexName, 0, plat::MUTEX_ALL_ACCESS);
    // The system keeps its own copy of the descriptor with the mutex, so it can go now. Freeing it
    // before the result is checked covers the failing path too.
    plat::LocalFree(descriptor);
    if (mutex == nullptr || plat::WaitForSingleObject(mutex, plat::INFINITE) != plat::WAIT_OBJECT_0) return nullptr;
    return mutex;
}

// OurLock takes the lock as a normal run does; ForeignMutex makes the mutex by hand, with narrower
// rights than a run's own.
enum class Holder { OurLock, ForeignMutex };

// Another run, in a process of its own, that holds the lock until Release()
// (or `holdMs`, when given) and checks that the plug-ins directory did not
// change meanwhile.
class OtherRun {
public:
    // Returns once the child has reported that it holds the lock, so a caller may start its own
    // run right after constructing this. A negative `holdMs` means holding until Release().
    OtherRun(Holder holder, const std::u16string& account, int holdMs = -1) {
        // Both pipes must exist before Spawn, so that parent and child share their ends.
        EXPECT_EQ(::pipe(ready_), 0);
        EXPECT_EQ(::pipe(release_), 0);
        pid_ = Spawn([this, holder, account, holdMs] {
            BecomeProcess(5001);
            emulated::SetAccount(account);
            // Declared whichever holder is asked for, but acquired only for OurLock. It lives to
            // the end of the child's function, so the lock is still held when the directory is
            // compared.
            qv::TransactionLock lock;
            if (holder == Holder::OurLock && !lock.Acquire(qv::LockWaitOfThisRun()).held()) return 1;
            plat::HANDLE foreign = holder == Holder::ForeignMutex ? TakeForeignMutex() : nullptr;
            if (holder == Holder::ForeignMutex && foreign == nullptr) return 2;
            // Taken under the lock and before the signal. Whatever differs later was changed by a
            // run that should have been waiting.
            const auto before = emulated::Snapshot(kPluginsDir);
            const char byte = 1;
            if (::write(ready_[1], &byte, 1) != 1) return 3;
            if (holdMs >= 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
            } else {
                char got = 0;
                if (::read(release_[0], &got, 1) != 1) return 4;
            }
            const bool untouched = emulated::Snapshot(kPluginsDir) == before;
            // The foreign mutex has no owner object that would release it, so this is done by
            // hand, and only after the comparison.
            if (foreign != nullptr) plat::ReleaseMutex(foreign);
            return untouched ? 0 : 5;
        });
        char byte = 0;
        EXPECT_EQ(::read(ready_[0], &byte, 1), 1) << "the other run did not take the lock";
    }
    void Release() {
        // Dialog callbacks, Finish() and the destructor all come through here; the flag makes sure
        // that a single byte is sent.
        if (released_) return;
        released_ = true;
        const char byte = 1;
        // A child with `holdMs` never reads this byte. The write still succeeds, because the
        // parent keeps its own read end open until the destructor.
        EXPECT_EQ(::write(release_[1], &byte, 1), 1);
    }
    // 0, or what went wrong: 1 to 4 it could not hold the lock, 5 someone changed the plug-ins directory meanwhile.
    int Finish() {
        // Has to come before the wait for the process: a child without `holdMs` ends only after
        // this byte, and waiting first would hang.
        Release();
        if (pid_ > 0) status_ = ExitStatusOf(pid_);
        // The process can be waited for only once. Later calls, such as the destructor's, skip the
        // wait and return the stored status.
        pid_ = -1;
        return status_;
    }
    ~OtherRun() {
        // Also runs when an assertion leaves the test early, so no child stays behind holding the
        // lock. The descriptors are closed only after it has ended.
        Finish();
        for (int fd : {ready_[0], ready_[1], release_[0], release_[1]}) ::close(fd);
    }
    // A copy would wait for the same process and close the same descriptors a second time.
    OtherRun(const OtherRun&) = delete;
    OtherRun& operator=(const OtherRun&) = delete;

private:
    int ready_[2] = {-1, -1};
    int release_[2] = {-1, -1};
    pid_t pid_ = -1;
    bool released_ = false;
    int status_ = -1;
};

// ---- Accounts --------------------------------------------------------------------

struct AccountCase {
    const char* name;
    Holder holder;
    const char16_t* holderAccount;
    const char16_t* waiterAccount;
};

TEST(TransactionLockWait, RunsOfLocalSystemAndAnAdministratorShareTheLock) {
    // The first two cases cross the accounts in both orders. In the third the mutex refuses full
    // access to an administrator, so the run has to get by with the rights to wait and release.
    const std::vector<AccountCase> cases = {
        {"an administrator after LocalSystem", Holder::OurLock, u"SY", u"BA"},
        {"LocalSystem after an administrator", Holder::OurLock, u"BA", u"SY"},
        {"a mutex that refuses full access", Holder::ForeignMutex, u"SY", u"BA"},
    };
    for (const AccountCase& c : cases) {
        SCOPED_TRACE(c.name);
        FreshMachine(SandboxFor(std::string("-") + c.name), RunMode::Quiet);
        SetPayload(NewBundle());
        PlaceBundle(kBundlePath, OldBundle());
        // Holds the lock for 600 ms from its signal. The clock starts just after that, so the 500
        // ms checked below leave 100 ms of slack.
        OtherRun other(c.holder, c.holderAccount, 600);
        const auto started = std::chrono::steady_clock::now();
        const std::u16string waiter = c.waiterAccount;
        const pid_t installer = Spawn([waiter] {
            BecomeProcess(5002);
            emulated::SetAccount(waiter);
            return qv::InstallAndReport(kPluginsDir, kVersion);
        });
        // The installer is waited for first. The other run ends by itself after its 600 ms, so
        // nothing has to release it before this.
        EXPECT_EQ(ExitStatusOf(installer), qv::ExitDone);
        EXPECT_EQ(other.Finish(), 0) << "the second run changed the plug-ins directory while the first held the lock";
        EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(500)) << "it did not wait";
        EXPECT_TRUE(BundleIsNew());
        EXPECT_TRUE(WorkingDirectories().empty());
    }
}

// ---- A bounded wait ----------------------------------------------------------------

struct WaitingRun {
    const char* name;
    std::function<int()> run;
    std::u16string failedInstruction;
};

std::vector<WaitingRun> WaitingRuns() {
    // Three ways into the lock with one expected behaviour. The last waits before the removal
    // itself has begun, yet must report with the removal's instruction.
    return {
        {"install", [] { return qv::InstallAndReport(kPluginsDir, kVersion); }, qv::kInstallFailedInstruction},
        {"removal", [] { return qv::RemoveAndReport(kBundlePath, u""); }, qv::kRemoveFailedInstruction},
        {"the installer's look before a removal", [] { return qv::RunInstaller(true); }, qv::kRemoveFailedInstruction},
    };
}

void PrepareWaitingMachine(const std::string& tag, bool quiet) {
    FreshMachine(SandboxFor(tag), RunMode::Quiet);
    qvtest::ChangeRunSettings([&](qv::RunSettings& settings) { settings.quiet = quiet; });
    SetPayload(NewBundle());
    PlaceBundle(kBundlePath, OldBundle());
    // An existing entry lets the tests see that a run which gave up left the registry alone as
    // well as the bundle.
    PlaceEntry(kBundlePath, u"1.0.0");
}

TEST(TransactionLockWait, AQuietRunSaysItWaitsAndGivesUpChangingNothing) {
    for (const WaitingRun& w : WaitingRuns()) {
        SCOPED_TRACE(w.name);
        PrepareWaitingMachine(std::string("-") + w.name, true);
        // The run prints its waiting line after 40 ms and gives up at 250 ms. The other run holds
        // the lock until Finish(), so it cannot be obtained in between.
        qvtest::ChangeRunSettings([&](qv::RunSettings& settings) { settings.lockWait = {40, 250}; });
        OtherRun other(Holder::OurLock, u"BA");
        const Before before = Capture();
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(w.run(), qv::ExitFailed);
        // 10 ms below the limit, which leaves room for timers that end a little early.
        EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(240));
        const std::u16string failure =
            w.failedInstruction + qv::kFailureLineSeparator + qv::kOtherRunStillRunningContent;
        EXPECT_EQ(Lines(), (std::vector<std::u16string>{qv::kWaitingForOtherRunLine, failure})) << Show(Lines());
        EXPECT_TRUE(BundleAsBefore(before));
        EXPECT_TRUE(EntryUnchanged(before));
        EXPECT_TRUE(WorkingDirectories().empty());
        EXPECT_EQ(emulated::OpenHandleCount(), 0);
        // Released only after all checks, so the failure above was met with the lock held
        // throughout. A 0 confirms from the other side that the directory did not change.
        EXPECT_EQ(other.Finish(), 0);
    }
}

TEST(TransactionLockWait, AQuietRunThatGetsTheLockWithinTheQuietSpellSaysNothingOfIt) {
    PrepareWaitingMachine("", true);
    // The 200 ms must stay below the default quiet spell, which this test leaves as it is; a
    // longer hold would add the waiting line.
    OtherRun other(Holder::OurLock, u"BA", 200);
    EXPECT_EQ(qv::InstallAndReport(kPluginsDir, kVersion), qv::ExitDone);
    EXPECT_EQ(Lines(), (std::vector<std::u16string>{InstalledLine(), InstallSuccessLine()}));
    EXPECT_EQ(other.Finish(), 0);
}

void ExpectWaitingDialog(const emulated::DialogRecord& dialog) {
    EXPECT_EQ(dialog.mainInstruction, qv::kOtherRunInstruction);
    EXPECT_EQ(dialog.content, qv::kOtherRunContent);
    // These numbers are what the scripted answers refer to: while waiting, 100 is Try again and
    // 101 is Cancel.
    EXPECT_EQ(dialog.buttons,
              (std::vector<std::pair<int, std::u16string>>{{100, qv::kTryAgainButton}, {101, qv::kCancelButton}}));
}

TEST(TransactionLockWait, AnInteractiveRunShowsTheWaitAndCanBeCancelled) {
    for (const WaitingRun& w : WaitingRuns()) {
        SCOPED_TRACE(w.name);
        PrepareWaitingMachine(std::string("-") + w.name, false);
        // The question comes after 40 ms, while the limit of a minute is far off. Only the
        // scripted Cancel can end this run in time.
        qvtest::ChangeRunSettings([&](qv::RunSettings& settings) { settings.lockWait = {40, 60000}; });
        OtherRun other(Holder::OurLock, u"BA");
        const Before before = Capture();
        emulated::ScriptDialogs({emulated::DialogAnswer{plat::S_OK, 101, {}}});
        EXPECT_EQ(w.run(), qv::ExitCancelled);
        ASSERT_EQ(emulated::Dialogs().size(), 1u);
        ExpectWaitingDialog(emulated::Dialogs()[0]);
        EXPECT_TRUE(BundleAsBefore(before));
        EXPECT_TRUE(EntryUnchanged(before));
        EXPECT_TRUE(WorkingDirectories().empty());
        // An interactive run tells of the wait in its dialog alone, and a cancelled one has
        // nothing to report afterwards.
        EXPECT_TRUE(emulated::ConsoleWrites().empty());
        EXPECT_EQ(emulated::OpenHandleCount(), 0);
        EXPECT_EQ(other.Finish(), 0);
    }
}

TEST(TransactionLockWait, TryAgainGoesOnOnceTheOtherRunIsDone) {
    PrepareWaitingMachine("", false);
    // Only the limit of 60000 ms lasts: the quiet spell set here is replaced before the run
    // starts.
    qvtest::ChangeRunSettings([&](qv::RunSettings& settings) { settings.lockWait = {40, 60000}; });
    OtherRun other(Holder::OurLock, u"BA");
    // The first answer lets the other run go while the question is still open, so the lock was
    // certainly held when the question appeared. The second answer closes the report.
    emulated::ScriptDialogs({emulated::DialogAnswer{plat::S_OK, 100, [&other] { other.Release(); }},
                             emulated::DialogAnswer{plat::S_OK, 100, {}}});
    // The first Try again may still find the lock held for a moment: then the question comes again.
    qvtest::ChangeRunSettings([&](qv::RunSettings& settings) { settings.lockWait.quietMs = 2000; });
    // The first question comes after 2000 ms. Try again then waits as long once more, which gives
    // the other run ample time to compare its directory and let go.
    EXPECT_EQ(qv::InstallAndReport(kPluginsDir, kVersion), qv::ExitDone);
    // One question and one report. A second question would use up the answer meant for the report
    // and make this count 3.
    ASSERT_EQ(emulated::Dialogs().size(), 2u);
    ExpectWaitingDialog(emulated::Dialogs()[0]);
    EXPECT_EQ(emulated::Dialogs()[1].mainInstruction, qv::kInstalledInstruction);
    EXPECT_TRUE(BundleIsNew());
    EXPECT_EQ(other.Finish(), 0);
}

TEST(TransactionLockWait, AnInteractiveRunGivesUpAtTheLimit) {
    PrepareWaitingMachine("", false);
    qvtest::ChangeRunSettings([&](qv::RunSettings& settings) { settings.lockWait = {40, 100}; });
    OtherRun other(Holder::OurLock, u"BA");
    const Before before = Capture();
    // Try again, Try again, then the report's OK: waits of 40, 40 and 20 ms make the limit.
    emulated::ScriptDialogs({emulated::DialogAnswer{plat::S_OK, 100, {}}, emulated::DialogAnswer{plat::S_OK, 100, {}},
                             emulated::DialogAnswer{plat::S_OK, 100, {}}});
    EXPECT_EQ(qv::InstallAndReport(kPluginsDir, kVersion), qv::ExitFailed);
    // The third wait is cut to the 20 ms left of the 100, after which the run reports its failure
    // and does not ask a third time.
    ASSERT_EQ(emulated::Dialogs().size(), 3u);
    ExpectWaitingDialog(emulated::Dialogs()[0]);
    ExpectWaitingDialog(emulated::Dialogs()[1]);
    EXPECT_EQ(emulated::Dialogs()[2].mainInstruction, qv::kInstallFailedInstruction);
    EXPECT_EQ(emulated::Dialogs()[2].content, qv::kOtherRunStillRunningContent);
    EXPECT_TRUE(BundleAsBefore(before));
    EXPECT_TRUE(EntryUnchanged(before));
    EXPECT_EQ(other.Finish(), 0);
}

TEST(TransactionLockWait, ReadsItsLimitsFromATestCopysVariableOnly) {
    const qv::LockWait fallback;
    const qv::LockWait parsed = qv::ParseLockWait(u"50,400", fallback);
    EXPECT_EQ(parsed.quietMs, 50u);
    EXPECT_EQ(parsed.limitMs, 400u);
    // Refused are, in order: nothing at all, a missing second number, a quiet spell of 0, one
    // above the limit, a sign, a trailing letter, and a ten-digit number that also exceeds its
    // limit.
    for (const char16_t* bad : {u"", u"50", u"0,400", u"500,400", u"-5,400", u"5,4x", u"1234567890,1"}) {
        // A bad text is dropped as a whole. For "5,4x" the readable 5 is not used either: both
        // values come from the fallback.
        const qv::LockWait got = qv::ParseLockWait(bad, fallback);
        EXPECT_EQ(got.quietMs, fallback.quietMs) << Show(bad);
        EXPECT_EQ(got.limitMs, fallback.limitMs) << Show(bad);
    }
}

// ---- The uninstaller's current directory ---------------------------------------------

// While it waits for another run, the uninstaller keeps nothing of its bundle
// open: the other run could rename it.
TEST(TransactionLockWait, TheUninstallerStepsOutOfItsBundleBeforeWaiting) {
    PrepareWaitingMachine("", false);
    qvtest::ChangeRunSettings([&](qv::RunSettings& settings) { settings.lockWait = {40, 60000}; });
    emulated::WriteFile(kSelfPath, "MZ uninstaller");
    emulated::SetModulePath(kSelfPath);
    // Starts the uninstaller as if launched from its own folder. Windows keeps a process's current
    // directory open, which alone would stop the bundle above it from being renamed.
    emulated::SetCurrentDirectory(qv::ParentPath(kSelfPath));
    OtherRun other(Holder::OurLock, u"BA");
    bool renamable = false;
    emulated::ScriptDialogs({emulated::DialogAnswer{plat::S_OK, 100, {}},  // Remove
                             emulated::DialogAnswer{plat::S_OK, 101, [&renamable] {
                                                        const std::u16string probe = kBundlePath + u".probe";
                                                        // Tries the rename for real while the waiting
                                                        // question is open, which is the moment when another
                                                        // run would need it.
                                                        renamable = plat::MoveFileExW(kBundlePath.c_str(),
                                                                                      probe.c_str(), 0) != 0;
                                                        // Puts the bundle back under its name. The other run
                                                        // compares the plug-ins directory before it ends,
                                                        // and would return 5 if the probe's name were still
                                                        // there.
                                                        if (renamable)
                                                            plat::MoveFileExW(probe.c_str(), kBundlePath.c_str(), 0);
                                                    }}});
    EXPECT_EQ(qv::RunUninstaller(), qv::ExitCancelled);
    // The question whether to remove comes first and the waiting one second, so the rename above
    // was tried during the wait and not before it.
    ASSERT_EQ(emulated::Dialogs().size(), 2u);
    ExpectWaitingDialog(emulated::Dialogs()[1]);
    EXPECT_TRUE(renamable) << "its current directory kept the bundle from being renamed while it waited";
    EXPECT_EQ(other.Finish(), 0);
}

// A bundle at a drive's root: "C:" would be the drive's current directory,
// still inside the bundle; the uninstaller steps out to "C:\".
TEST(TransactionLockWait, AnUninstallerAtADriveRootStepsOutToTheRoot) {
    FreshMachine(SandboxFor(""), RunMode::Quiet);
    // Makes the drive's root the install directory, so that the bundle's parent is the root
    // itself, the one place where dropping the last backslash changes the meaning of a path.
    emulated::SetEnvironment(qv::kInstallDirVariable, u"C:\\");
    const std::u16string bundle = u"C:\\Quorvel.ofx.bundle";
    const std::u16string self = bundle + u"\\" + qv::kUninstallerRelPath;
    PlaceBundle(bundle, OldBundle());
    emulated::SetModulePath(self);
    // The current directory lies inside the bundle that is to go. The removal can only succeed if
    // the uninstaller leaves it first.
    emulated::SetCurrentDirectory(qv::ParentPath(self));
    EXPECT_EQ(qv::RunUninstaller(), qv::ExitDone);
    EXPECT_FALSE(emulated::Exists(bundle));
    // Nothing beside it but the moved copy's own directory, which its delayed delete removes.
    const std::vector<std::u16string> left = WorkingDirectories(u"C:\\");
    // Asserted, because the lines below read the first element, which an empty list does not have.
    ASSERT_EQ(left.size(), 1u) << "a removing directory was left beside the bundle";
    EXPECT_EQ(emulated::Snapshot(u"C:\\" + left[0]).size(), 1u);
    EXPECT_NE(left[0].find(u"-uninstaller"), std::u16string::npos) << Show(left[0]);
    EXPECT_EQ(Lines(), (std::vector<std::u16string>{RemovedLine(u"C:"), RemoveSuccessLine(true)})) << Show(Lines());
}

}  // namespace
}  // namespace qvtest
