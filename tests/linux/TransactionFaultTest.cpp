// Every platform call of a clean install or removal, made to fail in turn.
//
// For each starting state the clean run's calls are counted; then, for every
// k, the same run starts again from the same state with call k failing with a
// last-error code that call can really give, and the outcome is checked:
//   * the exit code is the one that failure leads to (2 only where the failing
//     call decides the transaction, 0 where its result is not examined);
//   * after 2 the bundle path holds the previous bundle byte for byte (or
//     nothing, where nothing was there) and the uninstall entry is unchanged;
//   * after 0 the bundle path holds the complete new bundle (install) or
//     nothing (removal);
//   * every line written is one of the transaction's, in its order, and a
//     failure report names the code of the call that failed;
//   * nothing outside the plug-ins directory changes, every
//     working directory left behind is registered for deletion at restart,
//     and every handle is closed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fs/Paths.h"
#include "fs/WritableLocation.h"
#include "tests/linux/TransactionScenarios.h"

namespace qvtest {
namespace {

// Last-error codes a call can plausibly fail with; the k-th fault takes one in turn.
plat::DWORD CodeFor(const std::string& function, std::uint64_t k) {
    using namespace plat;
    static const std::map<std::string, std::vector<DWORD>> codes = {
        {"CreateFileW", {ERROR_ACCESS_DENIED, ERROR_DISK_FULL, ERROR_SHARING_VIOLATION}},
        {"WriteFile", {ERROR_DISK_FULL, ERROR_ACCESS_DENIED}},
        {"SHCreateDirectoryExW", {ERROR_ACCESS_DENIED, ERROR_DISK_FULL, ERROR_PATH_NOT_FOUND}},
        {"MoveFileExW", {ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION}},
        {"DeleteFileW", {ERROR_SHARING_VIOLATION, ERROR_ACCESS_DENIED}},
        {"RemoveDirectoryW", {ERROR_DIR_NOT_EMPTY, ERROR_SHARING_VIOLATION, ERROR_ACCESS_DENIED}},
        {"FindFirstFileW", {ERROR_ACCESS_DENIED, ERROR_PATH_NOT_FOUND}},
        {"FindNextFileW", {ERROR_ACCESS_DENIED}},
        {"GetFileAttributesW", {ERROR_ACCESS_DENIED}},
        {"SetFileAttributesW", {ERROR_ACCESS_DENIED}},
        {"GetFileInformationByHandle", {ERROR_ACCESS_DENIED}},
        {"GetFinalPathNameByHandleW", {ERROR_NOT_ENOUGH_MEMORY}},
        {"RegCreateKeyExW", {ERROR_ACCESS_DENIED}},
        {"RegSetValueExW", {ERROR_ACCESS_DENIED}},
        {"RegGetValueW", {ERROR_ACCESS_DENIED, ERROR_FILE_NOT_FOUND}},
        {"RegDeleteKeyExW", {ERROR_ACCESS_DENIED}},
        {"FindResourceW", {ERROR_RESOURCE_NOT_FOUND}},
        {"CreateDecompressor", {ERROR_NOT_ENOUGH_MEMORY}},
        {"Decompress", {ERROR_INVALID_DATA, ERROR_NOT_ENOUGH_MEMORY}},
        {"MultiByteToWideChar", {ERROR_NO_UNICODE_TRANSLATION}},
        {"CreateMutexExW", {ERROR_ACCESS_DENIED}},
        {"ConvertStringSecurityDescriptorToSecurityDescriptorW", {ERROR_NOT_ENOUGH_MEMORY, ERROR_INVALID_PARAMETER}},
        {"CreateBoundaryDescriptorW", {ERROR_NOT_ENOUGH_MEMORY}},
        {"CreateWellKnownSid", {ERROR_INVALID_PARAMETER}},
        {"AddSIDToBoundaryDescriptor", {ERROR_NOT_ENOUGH_MEMORY}},
        {"CreatePrivateNamespaceW", {ERROR_ACCESS_DENIED, ERROR_NOT_ENOUGH_MEMORY}},
        {"WaitForSingleObject", {ERROR_INVALID_HANDLE}},
        {"CreateProcessW", {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED}},
        {"FormatMessageW", {317}},  // ERROR_MR_MID_NOT_FOUND
        {"AttachConsole", {ERROR_ACCESS_DENIED, ERROR_INVALID_HANDLE}},
    };
    const auto it = codes.find(function);
    if (it == codes.end()) return ERROR_ACCESS_DENIED;
    return it->second[k % it->second.size()];
}

bool IsPayloadCall(const std::string& f) {
    return f == "FindResourceW" || f == "LoadResource" || f == "LockResource" || f == "SizeofResource" ||
           f == "CreateDecompressor" || f == "Decompress" || f == "MultiByteToWideChar";
}

// Cabinet.dll or one of its functions cannot be had from the system
// directory: the install ends before it looks at anything, with the system's text.
bool IsLibraryCall(const std::string& f) { return f == "LoadLibraryExW" || f == "GetProcAddress"; }

// The transaction lock (its descriptor, its namespace, its mutex) cannot be
// had or waited on, or the bundle's descriptor cannot be built: the run ends
// before it changes anything.
bool IsLockOrSecurityCall(const std::string& f) {
    return f == "ConvertStringSecurityDescriptorToSecurityDescriptorW" || f == "CreateBoundaryDescriptorW" ||
           f == "CreateWellKnownSid" || f == "AddSIDToBoundaryDescriptor" || f == "CreatePrivateNamespaceW" ||
           f == "CreateMutexExW" || f == "WaitForSingleObject";
}

// The clean run, call by call.
struct CleanRun {
    std::vector<std::string> log;
    std::size_t firstConsoleCall = 0;  // the closing output starts here
};

// The move by which DeleteTree's empty stand-in takes a file's name before
// the file is deleted: right after the stand-in is made and closed. Its
// failure only means that the file is deleted as it stands.
bool IsStandInMove(const CleanRun& clean, std::size_t index) {
    return clean.log[index] == "MoveFileExW" && index > 0 && clean.log[index - 1] == "CloseHandle";
}

// Which MoveFileExW of the clean run call `index` is (1-based), not counting
// the stand-ins' moves; 0 if it is not one.
int MoveOrdinal(const CleanRun& clean, std::size_t index) {
    if (clean.log[index] != "MoveFileExW" || IsStandInMove(clean, index)) return 0;
    int ordinal = 0;
    for (std::size_t i = 0; i <= index; ++i) ordinal += clean.log[i] == "MoveFileExW" && !IsStandInMove(clean, i);
    return ordinal;
}

// Which MoveFileExW of a clean removal renames the bundle aside: after the
// uninstaller's move out and, when that succeeds, the restart registrations
// of the copy and of its directory. The image in use cannot move: one
// refused move first.
int RenameOrdinal(const Scenario& s) {
    if (!s.selfInside) return 1;
    if (s.imageInUse) return 2;
    return 4;
}

// With the image in use, the bundle is deleted in place: the move after the
// refused rename registers the running image for the restart before anything
// is deleted, and the ones after it are the deletion's own registrations.
bool InPlaceSelfRegistration(const Scenario& s, const CleanRun& clean, std::size_t index) {
    return s.kind == Kind::Remove && s.imageInUse && MoveOrdinal(clean, index) == RenameOrdinal(s) + 1;
}
bool InPlaceDeletionRegistration(const Scenario& s, const CleanRun& clean, std::size_t index) {
    return s.kind == Kind::Remove && s.imageInUse && MoveOrdinal(clean, index) > RenameOrdinal(s) + 1;
}

// The look at the running image, before anything is moved: when it fails,
// the image is not known to be the bundle's own file and stays where it is.
// An image in use then keeps the bundle from being renamed, as a file in use
// does, and it is not deleted in place: the removal fails with nothing changed.
bool SelfCheckCall(const Scenario& s, const CleanRun& clean, std::size_t index) {
    const std::string& f = clean.log[index];
    if (s.kind != Kind::Remove || !s.selfInside) return false;
    if (f != "CreateFileW" && f != "GetFileInformationByHandle" && f != "GetFinalPathNameByHandleW" &&
        f != "CompareStringOrdinal")
        return false;
    for (std::size_t i = 0; i < index; ++i) {
        if (clean.log[i] == "MoveFileExW" || clean.log[i] == "SHCreateDirectoryExW") return false;
    }
    return true;
}

// A directory that the removal makes beside the bundle (for the uninstaller,
// or to ask whether the location takes changes) refused with access denied:
// the location is taken for one that takes no changes, and told as such.
// A removal's refused directory decides only where the bundle's rename fails
// too: the probe after a failed rename, or the running uninstaller's own
// directory when the image is in use. An uninstaller whose directory is
// refused, but whose bundle can be renamed, goes with the bundle.
bool RefusedDirectory(const Scenario& s, const std::string& f, plat::DWORD code) {
    return s.kind == Kind::Remove && f == "SHCreateDirectoryExW" && qv::IsRefusalOfChanges(code) &&
           !(s.selfInside && !s.imageInUse);
}

std::size_t FirstIndexOf(const CleanRun& clean, const std::string& function) {
    for (std::size_t i = 0; i < clean.log.size(); ++i) {
        if (clean.log[i] == function) return i;
    }
    return clean.log.size();
}

// The rights of the directory a removal makes for the running uninstaller
// beside the bundle (every descriptor a removal builds after the lock's):
// without them that directory is not made, as when it cannot be created.
bool UninstallerDirectoryRights(const Scenario& s, const CleanRun& clean, std::size_t index) {
    const std::string descriptor = "ConvertStringSecurityDescriptorToSecurityDescriptorW";
    return s.kind == Kind::Remove && clean.log[index] == descriptor && index != FirstIndexOf(clean, descriptor);
}

// Whether a failure of clean call `index` must end the transaction with ExitFailed.
bool MustFail(const Scenario& s, const CleanRun& clean, std::size_t index, plat::DWORD code) {
    const std::string& f = clean.log[index];
    if (index >= clean.firstConsoleCall) return false;  // the closing lines: a lost line changes nothing
    // no run goes on without the lock, nor an install without the bundle's rights
    if (IsLockOrSecurityCall(f) && !UninstallerDirectoryRights(s, clean, index)) return true;
    if (IsLibraryCall(f)) return true;  // nor without the library it needs
    if (s.kind == Kind::Install) {
        if (IsPayloadCall(f)) {
            // The look for the payload check (after the payload's own calls)
            // failing with "not found", the one code it is given here, is what
            // an installer without a check meets: it loads unchecked.
            const bool checkLookup = f == "FindResourceW" && index > 0 && clean.log[index - 1] == "SizeofResource";
            return !checkLookup;
        }
        // The open through which DeleteTree deletes a file, and the stand-in
        // it makes where that open does not serve, decide nothing.
        const bool standIn = f == "CreateFileW" && index + 2 < clean.log.size() && IsStandInMove(clean, index + 2);
        const bool deletingOpen =
            f == "CreateFileW" && index + 1 < clean.log.size() && clean.log[index + 1] == "GetFinalPathNameByHandleW";
        if (f == "SHCreateDirectoryExW" || (f == "CreateFileW" && !standIn && !deletingOpen) || f == "WriteFile")
            return true;
        // The clean run's moves are the swap, then the replaced bundle's
        // rename to its removing name, a clean-up after the point of no return.
        if (f == "MoveFileExW") return MoveOrdinal(clean, index) >= 1 && MoveOrdinal(clean, index) <= 2;
        if (f == "GetFileAttributesW") {
            // The look at the bundle path before the swap: no bundle seen, the
            // final move meets it. DeleteTree's own look at its top (is it a
            // link?) only changes how the tree is taken apart, and the look for
            // an interrupted swap's old bundle decides nothing: a bundle is there.
            const bool beforeSwap = index + 1 < clean.log.size() && clean.log[index + 1] == "MoveFileExW";
            return s.bundleBefore && beforeSwap;
        }
        return false;
    }
    // Removal: the rename of the bundle decides, while the uninstaller is
    // not left inside it (then it deletes in place); so does a location that
    // refuses a directory, and, in place, a registration for the restart
    // that fails: the restart would not delete what stays either.
    if (RefusedDirectory(s, f, code)) return true;
    if (InPlaceSelfRegistration(s, clean, index) || InPlaceDeletionRegistration(s, clean, index)) return true;
    if (s.imageInUse && SelfCheckCall(s, clean, index)) return true;
    return MoveOrdinal(clean, index) == RenameOrdinal(s) && !s.imageInUse;
}

// The part of a snapshot below `prefix`, with the prefix taken off.
std::map<std::u16string, std::string> SubtreeOf(const std::map<std::u16string, std::string>& tree,
                                                const std::u16string& prefix) {
    std::map<std::u16string, std::string> part;
    for (const auto& [path, content] : tree) {
        if (path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0)
            part[path.substr(prefix.size())] = content;
    }
    return part;
}

struct Outcome {
    std::vector<std::string> problems;
    void Expect(bool holds, const std::string& what) {
        if (!holds) problems.push_back(what);
    }
};

void CheckInstall(const Scenario& s, const Before& before, const CleanRun& clean, std::size_t index, plat::DWORD code,
                  int exit, Outcome& out) {
    const std::string& f = clean.log[index];
    const std::vector<std::u16string> lines = Lines();
    const bool consoleFault = index >= clean.firstConsoleCall;
    const bool mustFail = MustFail(s, clean, index, code);
    out.Expect(exit == (mustFail ? qv::ExitFailed : qv::ExitDone), "exit code " + std::to_string(exit));

    if (exit == qv::ExitFailed) {
        out.Expect(BundleAsBefore(before), "the previous bundle is not in place byte for byte");
        out.Expect(EntryUnchanged(before), "the uninstall entry changed");
        std::u16string content;
        if (IsPayloadCall(f)) {
            content = IncompleteContent();
        } else if (f == "MoveFileExW" && s.bundleBefore && MoveOrdinal(clean, index) == 1) {
            content = qv::kInUseContent;
        } else if (f == "GetFileAttributesW") {
            // The bundle went unseen, so the final move found its name taken.
            const std::u16string taken = InstallFailureLine(qv::SystemErrorText(plat::ERROR_ALREADY_EXISTS));
            const std::u16string exists = InstallFailureLine(qv::SystemErrorText(plat::ERROR_FILE_EXISTS));
            out.Expect(lines.size() == 1 && (lines[0] == taken || lines[0] == exists), "lines:\n" + Show(lines));
            return;
        } else {
            content = qv::SystemErrorText(code);
        }
        out.Expect(lines == std::vector<std::u16string>{InstallFailureLine(content)}, "lines:\n" + Show(lines));
        return;
    }

    out.Expect(BundleIsNew(), "the bundle path does not hold the complete new bundle");
    const bool listed = f != "RegCreateKeyExW";
    if (!listed) {
        out.Expect(EntryUnchanged(before), "an unwritable entry changed");
    } else if (f == "RegSetValueExW") {
        out.Expect(EntryText(u"InstallLocation") == kBundlePath || EntryText(u"DisplayVersion") == kVersion,
                   "the entry was not rewritten");
    } else {
        out.Expect(EntryText(u"InstallLocation") == kBundlePath && EntryText(u"DisplayVersion") == kVersion &&
                       EntryNow().size() >= 12,
                   "the entry was not written");
    }
    std::vector<std::u16string> expected;
    if (!listed) expected.push_back(qv::kSettingsAppsFailedLine);
    expected.push_back(InstalledLine());
    expected.push_back(InstallSuccessLine());
    if (consoleFault) {
        out.Expect(LinesWithin(lines, expected), "lines:\n" + Show(lines));
    } else {
        out.Expect(lines == expected, "lines:\n" + Show(lines));
    }
}

void CheckRemove(const Scenario& s, const Before& before, const CleanRun& clean, std::size_t index, plat::DWORD code,
                 int exit, Outcome& out) {
    const std::string& f = clean.log[index];
    const std::vector<std::u16string> lines = Lines();
    const bool consoleFault = index >= clean.firstConsoleCall;
    const bool mustFail = MustFail(s, clean, index, code);
    out.Expect(exit == (mustFail ? qv::ExitFailed : qv::ExitDone), "exit code " + std::to_string(exit));
    const std::vector<std::u16string> moved = MovedUninstallers();

    if (exit == qv::ExitFailed) {
        // Deleted in place up to a registration that failed: part of the
        // bundle is gone, and the report says the removal did not happen.
        const bool partial = InPlaceDeletionRegistration(s, clean, index);
        if (!partial) out.Expect(BundleAsBefore(before), "the bundle is not as it was, uninstaller included");
        out.Expect(EntryUnchanged(before), "the uninstall entry changed");
        out.Expect(moved.empty(), "a moved copy of the uninstaller stayed beside the bundle");
        // At most the registrations of the copy and its directory, made as it
        // was moved out; the copy is back in the bundle, its directory gone.
        for (const std::u16string& path : partial ? std::vector<std::u16string>{} : emulated::RestartDeletions()) {
            out.Expect(path.rfind(kBundlePath + qv::kRemovingMarker, 0) == 0 &&
                           path.find(u"-uninstaller") != std::u16string::npos && !emulated::Exists(path),
                       "registered for restart: " + Show(path));
        }
        out.Expect(emulated::StartedProcesses().empty(), "a process was started");
        const bool systemText =
            IsLockOrSecurityCall(f) || RefusedDirectory(s, f, code) || InPlaceSelfRegistration(s, clean, index);
        const std::u16string line = systemText ? std::u16string(qv::kRemoveFailedInstruction) +
                                                     qv::kFailureLineSeparator + qv::SystemErrorText(code)
                                               : RemoveFailureLine();
        out.Expect(lines == std::vector<std::u16string>{line}, "lines:\n" + Show(lines));
        return;
    }

    // A bundle that cannot be looked at (GetFileAttributesW failing with
    // access denied) is not taken for absent: the removal goes on as usual.

    // The running image not known to be the bundle's own file: it is not
    // moved, and the directory that holds it is set aside whole, for the next
    // run to sweep; the rest of the bundle is deleted, nothing is registered
    // for the restart and no delayed delete starts.
    if (SelfCheckCall(s, clean, index)) {
        const std::vector<std::u16string> aside = MovedUninstallers();
        out.Expect(aside.size() == 1 &&
                       emulated::Snapshot(qv::ParentPath(aside[0])) == SubtreeOf(before.bundle, u"Contents\\Win64\\"),
                   "the directory of the running image was not set aside whole");
        out.Expect(!emulated::Exists(kBundlePath), "the bundle is still there");
        out.Expect(emulated::RestartDeletions().empty(), "something was registered for the restart");
        out.Expect(emulated::StartedProcesses().empty(), "a process was started");
        out.Expect(EntryNow().empty(), "the uninstall entry stayed");
        out.Expect(lines == std::vector<std::u16string>{RemovedLine(), RemoveSuccessLine(true)},
                   "lines:\n" + Show(lines));
        return;
    }

    // A restart registration that fails is not looked at: what it was for stays where it is.
    const bool selfRegistration =
        s.selfInside && !s.imageInUse && (MoveOrdinal(clean, index) == 2 || MoveOrdinal(clean, index) == 3);
    const bool registrationFailed =
        f == "MoveFileExW" && (selfRegistration || MoveOrdinal(clean, index) > RenameOrdinal(s));
    if (!registrationFailed) {
        out.Expect(!emulated::Exists(kBundlePath) || RegisteredForRestart(kBundlePath),
                   "the bundle path still holds something that is not waiting for the restart");
    }
    const bool entryKept = f == "RegGetValueW" || f == "RegDeleteKeyExW" ||
                           (f == "CompareStringOrdinal" && !SelfCheckCall(s, clean, index));
    if (entryKept) {
        out.Expect(EntryUnchanged(before), "the entry changed although it could not be read or deleted");
    } else {
        out.Expect(EntryNow().empty(), "the uninstall entry stayed");
    }

    // Something of the bundle (in place or moved aside), or of what the sweep
    // found beside it, waits for the restart: the removal says so.
    bool deferred = false;
    for (const std::u16string& path : emulated::RestartDeletions()) {
        // The uninstaller's own copy beside the bundle is the delayed command's to delete.
        const bool copyBeside = path.find(u"-uninstaller") != std::u16string::npos;
        deferred |= !copyBeside && path.rfind(kBundlePath, 0) == 0;
    }
    const std::vector<std::u16string> expected = {RemovedLine(), RemoveSuccessLine(!deferred)};
    if (consoleFault) {
        out.Expect(LinesWithin(lines, expected), "lines:\n" + Show(lines));
    } else {
        out.Expect(lines == expected, "lines:\n" + Show(lines));
    }

    // The moved uninstaller: registered for restart and handed to the delayed delete.
    out.Expect(moved.size() <= 1, "more than one moved uninstaller");
    if (!s.selfInside || s.imageInUse) out.Expect(moved.empty(), "an uninstaller was moved");
    if (moved.size() == 1) {
        if (!registrationFailed) {
            out.Expect(RegisteredForRestart(moved[0]), "the moved uninstaller is not registered for restart");
        }
        // Without the system directory nothing is started: the restart registration does the work.
        if (f == "CreateProcessW" || f == "GetSystemDirectoryW") {
            out.Expect(emulated::StartedProcesses().empty(), "a process that failed to start is recorded");
        } else {
            out.Expect(emulated::StartedProcesses().size() == 1 &&
                           emulated::StartedProcesses()[0].commandLine == DelayedDeleteCommand(moved[0]),
                       "the delayed delete was not started for the moved copy");
        }
    } else {
        out.Expect(emulated::StartedProcesses().empty(), "a delayed delete without a moved copy");
    }
}

std::string Where(const Scenario& s, std::uint64_t k, const std::string& function, plat::DWORD code) {
    std::ostringstream where;
    where << s.name << ": call " << k << " (" << function << ") failing with " << code;
    return where.str();
}

class TransactionFaultTest : public ::testing::TestWithParam<Scenario> {};

TEST_P(TransactionFaultTest, EveryCallFailingLeavesAWholeBundle) {
    const Scenario& s = GetParam();
    const std::string sandbox = SandboxFor("");

    // The clean run: it must succeed, and it fixes the calls to fail.
    Prepare(s, sandbox);
    const std::uint64_t start = emulated::CallCount();
    ASSERT_EQ(RunScenario(s), qv::ExitDone);
    CleanRun clean;
    clean.log.assign(emulated::CallLog().end() - static_cast<std::ptrdiff_t>(emulated::CallCount() - start),
                     emulated::CallLog().end());
    clean.firstConsoleCall = FirstIndexOf(clean, "AttachConsole");
    ASSERT_FALSE(clean.log.empty());
    ASSERT_LT(clean.firstConsoleCall, clean.log.size());

    int failedRuns = 0;
    int problemRuns = 0;
    for (std::uint64_t k = 1; k <= clean.log.size(); ++k) {
        const std::size_t index = k - 1;
        const std::string& function = clean.log[index];
        const plat::DWORD code = CodeFor(function, k);

        const int imageHold = Prepare(s, sandbox);
        const Before before = Capture();
        const std::uint64_t runStart = emulated::CallCount();
        emulated::FailCall(k, code);
        const int exit = RunScenario(s);
        if (imageHold >= 0) emulated::Release(imageHold);

        Outcome out;
        const std::vector<std::string>& log = emulated::CallLog();
        out.Expect(log.size() > runStart + index && log[runStart + index] == function,
                   "the run took another course before the failing call");
        if (s.kind == Kind::Install) {
            CheckInstall(s, before, clean, index, code, exit, out);
        } else {
            CheckRemove(s, before, clean, index, code, exit, out);
        }
        out.Expect(Elsewhere() == before.elsewhere, "something outside the plug-ins directory changed");
        // A replaced bundle that could not be renamed to its removing name
        // stays whole under its old name, for a later run; the directory of a
        // moved uninstaller whose restart registration failed is the delayed
        // delete's to remove; anything else of this run must be gone or wait
        // for the restart.
        std::vector<std::u16string> left = UnregisteredWorkingDirectories();
        const bool setAside = s.kind == Kind::Remove && SelfCheckCall(s, clean, index) && !s.imageInUse;
        const auto removedByTheDelayedDelete = [](const std::u16string& directory) {
            for (const emulated::StartedProcess& p : emulated::StartedProcesses()) {
                if (p.commandLine.find(u"rd \"" + directory + u"\"") != std::u16string::npos) return true;
            }
            return false;
        };
        left.erase(std::remove_if(left.begin(), left.end(),
                                  [&](const std::u16string& name) {
                                      const std::u16string path = kPluginsDir + u"\\" + name;
                                      if (removedByTheDelayedDelete(path)) return true;
                                      // The next run's sweep takes it.
                                      if (setAside && name.find(u"-uninstaller") != std::u16string::npos) return true;
                                      return name.find(u".old-") != std::u16string::npos && before.hadBundle &&
                                             emulated::Snapshot(path) == before.bundle;
                                  }),
                   left.end());
        out.Expect(left.empty(), "a working directory was left behind: " + Show(left));
        out.Expect(emulated::OpenHandleCount() == 0, "open handles: " + std::to_string(emulated::OpenHandleCount()));

        failedRuns += exit == qv::ExitFailed;
        if (!out.problems.empty()) {
            ++problemRuns;
            std::string all;
            for (const std::string& p : out.problems) all += "\n  " + p;
            ADD_FAILURE() << Where(s, k, function, code) << all;
        }
    }
    std::cout << "[ faults   ] " << s.name << ": " << clean.log.size() << " injection points, " << failedRuns
              << " ended in ExitFailed, " << problemRuns << " broke an invariant\n";
    RecordProperty("injection_points", static_cast<int>(clean.log.size()));
}

INSTANTIATE_TEST_SUITE_P(Scenarios, TransactionFaultTest, ::testing::ValuesIn(Scenarios()),
                         [](const ::testing::TestParamInfo<Scenario>& info) { return info.param.name; });

}  // namespace
}  // namespace qvtest
