#include <cstdint>
#include <string>
#include <vector>

#include "common/Product.h"
#include "fs/InstallLocation.h"
#include "fs/InterruptedRuns.h"
#include "fs/Locations.h"
#include "fs/Names.h"
#include "fs/Paths.h"
#include "fs/TreeOps.h"
#include "fs/WritableLocation.h"
#include "log/RunLog.h"
#include "payload/CompressionApi.h"
#include "payload/Payload.h"
#include "platform/Platform.h"
#include "platform/ScopedHandle.h"
#include "system/Registration.h"
#include "transactions/SecurityDescriptor.h"
#include "transactions/StagingDirectory.h"
#include "transactions/TransactionLock.h"
#include "transactions/Transactions.h"

namespace qv {

namespace {

static_assert(sizeof(kRemovingMarker) / sizeof(char16_t) - 1 == kLongestMarkerLength &&
                  sizeof(kRemovingMarker) >= sizeof(kStagingMarker) && sizeof(kRemovingMarker) >= sizeof(kOldMarker),
              "the longest marker is the removing one, as the path limits count it");
static_assert(sizeof(kUninstallerDirectoryTail) / sizeof(char16_t) - 1 == kLongestWorkingExtraLength,
              "the path limits count the running uninstaller's own directory");

// WriteFile takes a 32-bit length; larger files are written in pieces of this size.
constexpr std::uint64_t kMaxWritePiece = 0x4000000;  // 64 MiB

// SHCreateDirectoryExW reports an existing directory (or file) as an error
// code; for a directory that is about to be written into, that is success.
bool DirectoryReady(int result) {
    return result == 0 || result == static_cast<int>(plat::ERROR_FILE_EXISTS) ||
           result == static_cast<int>(plat::ERROR_ALREADY_EXISTS);
}

// Writes one payload entry below the staging directory, straight from the
// payload's bytes. On failure `code` is the error to report: the last error of
// the failed file call, or, when that is 0, the directory's result.
bool WriteEntry(const std::u16string& target, const PayloadEntry& entry, plat::DWORD& code) {
    // Created again for every entry (an existing one counts as success): the
    // first entry's call makes the staging directory itself.
    const int directoryResult = plat::SHCreateDirectoryExW(nullptr, ParentPath(target).c_str(), nullptr);
    if (!DirectoryReady(directoryResult)) {
        code = static_cast<plat::DWORD>(directoryResult);
        return false;
    }
    const auto failedWith = [&](plat::DWORD lastError) {
        code = lastError != 0 ? lastError : static_cast<plat::DWORD>(directoryResult);
        return false;
    };

    // CREATE_ALWAYS empties a file written by an earlier entry of the same path.
    ScopedKernelHandle file(plat::CreateFileW(target.c_str(), plat::GENERIC_WRITE, 0, nullptr, plat::CREATE_ALWAYS,
                                              plat::FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return failedWith(plat::GetLastError());

    std::uint64_t offset = 0;
    while (offset < entry.size) {
        const std::uint64_t left = entry.size - offset;
        const auto piece = static_cast<plat::DWORD>(left < kMaxWritePiece ? left : kMaxWritePiece);
        plat::DWORD written = 0;
        const plat::BOOL ok = plat::WriteFile(file.get(), entry.data + offset, piece, &written, nullptr);
        if (!ok || written != piece) {
            const plat::DWORD lastError = plat::GetLastError();  // before the handle is closed
            file.Release();
            // A write that stops short without a reason is a full disk (seen on
            // small drives under Wine); the directory's result would tell
            // "Success." or "File already exists." instead.
            return failedWith(lastError != 0 ? lastError : plat::ERROR_DISK_FULL);
        }
        offset += piece;
    }
    return true;
}

std::uint64_t PayloadBytes(const Payload& payload) {
    std::uint64_t bytes = 0;
    for (const PayloadEntry& entry : payload.entries) bytes += entry.size;
    return bytes;
}

InstallOutcome Ended(TransactionEnd end, plat::DWORD error = 0) {
    InstallOutcome outcome;
    outcome.end = end;
    outcome.error = error;
    return outcome;
}
InstallOutcome Failed(plat::DWORD error) { return Ended(TransactionEnd::SystemError, error); }

}  // namespace

// The new bundle is assembled completely beside the target before anything
// that is installed is touched; then the old bundle is moved aside, the new one
// moved into its place, and the old one deleted. A failure before the swap
// leaves the installed bundle as it was, a failed swap puts it back, and the
// uninstall entry is rewritten only once the new bundle is in place.
//
// Every step that must be undone when the install stops short of the swap is
// a scope object (StagingDirectory.h): a return before the point of no return
// undoes them, in reverse order, while the lock is still held.
InstallOutcome InstallBundle(const std::u16string& pluginsDir, const std::u16string& version, const LockWaitTalk& talk,
                             const std::function<bool()>& answerStillApplies) {
    // ---- What the install needs, at hand before it takes the lock. ----
    // From the system directory only, before anything is looked at: a
    // Compression API that cannot be had is told as the system tells it.
    CompressionApi compression;
    if (const plat::DWORD error = LoadCompressionApi(compression); error != 0) return Failed(error);
    Payload payload;
    // Without its uninstaller the bundle would be listed with an uninstall
    // command naming a missing file: such a payload is as damaged as any.
    if (!LoadPayload(payload, compression) || !CarriesFile(payload, kUninstallerRelPath)) {
        LogLine(u"the payload is missing or damaged");
        return Ended(TransactionEnd::PayloadDamaged);
    }
    LogLine(u"payload checked: " + DecimalText(payload.entries.size()) + u" files, " +
            DecimalText(PayloadBytes(payload)) + u" bytes");
    // The rights the staging directory, and so the bundle, is made with.
    SecurityDescriptor bundleSecurity(kBundleSecurity);
    if (!bundleSecurity.built()) {
        LogError(u"the bundle's security descriptor could not be built", bundleSecurity.error());
        return Failed(bundleSecurity.error());
    }

    // Held from the first change to the disk to the last change to the disk or
    // registry, and given up on the way out, before the flow's closing report.
    TransactionLock lock;
    const LockAttempt attempt = lock.Acquire(talk);
    if (!attempt.held()) return Ended(LockFailureEnd(attempt.end), attempt.error);
    if (answerStillApplies && !answerStillApplies()) {
        LogLine(u"what is installed is not what the question was about");
        return Ended(TransactionEnd::NotAsAsked);
    }

    // A relative directory would be taken from whatever the current directory
    // is ("C:qv" from drive C's); a component that Windows would drop or
    // change ("C:\a\..\x", "C:\x ") would have the install make other
    // folders than the ones it names, and a device name in it ("C:\qv\NUL")
    // would make the folders before it and then fail. Refused, as a removal
    // refuses it, before anything is made.
    const LocationRefusal refusal = RefusalOfLocation(pluginsDir);
    if (refusal.error != 0) {
        LogError(u"the plug-ins directory " + pluginsDir + refusal.why, refusal.error);
        return Failed(refusal.error);
    }

    const std::u16string bundlePath = JoinPath(pluginsDir, kBundleName);
    // Every path the install will make, checked before it makes the first
    // one: a path that does not fit fails half-way ("Path not found.") and
    // leaves folders that no sweep recognises.
    std::vector<std::u16string> names;
    for (const PayloadEntry& entry : payload.entries) names.push_back(entry.path);
    if (LongestPathProblem(bundlePath.size(), names).length != 0) {
        LogError(u"the longest path the install would make below " + pluginsDir + u" does not fit",
                 plat::ERROR_FILENAME_EXCED_RANGE);
        return Failed(plat::ERROR_FILENAME_EXCED_RANGE);
    }

    // ---- The plug-ins directory made ready: no earlier run's leftovers. ----
    // An install killed in the middle of its swap left no bundle and the
    // previous one, whole, under an old name: it goes back first, so that a
    // failure of this install still leaves the user a bundle.
    if (RestoreOldBundle(bundlePath)) LogLine(u"moved back the bundle that an interrupted install had set aside");

    const int pluginsResult = plat::SHCreateDirectoryExW(nullptr, pluginsDir.c_str(), nullptr);
    if (!DirectoryReady(pluginsResult)) {
        LogError(u"creating " + pluginsDir, static_cast<plat::DWORD>(pluginsResult));
        return Failed(static_cast<plat::DWORD>(pluginsResult));
    }

    const TreeLeft swept = SweepLeftovers(pluginsDir);

    // ---- Staging. Nothing that is installed is touched; every return from
    // here to the swap deletes the staging directory again. ----
    StagingDirectory staging(bundlePath + kStagingMarker + UniqueSuffix());
    const std::u16string oldPath = bundlePath + kOldMarker + UniqueSuffix();

    // The staging directory alone first: a location that takes no changes
    // refuses it with its own reason, where the deeper directories of the
    // first entry would only be "not found" (so says Wine's shell). The
    // directories and files below it inherit its rights.
    const plat::DWORD stagingError = staging.Create(bundleSecurity);
    if (stagingError != 0) {
        LogError(u"creating " + staging.path(), stagingError);
        return Failed(stagingError);
    }

    for (const PayloadEntry& entry : payload.entries) {
        plat::DWORD code = 0;
        if (!WriteEntry(JoinPath(staging.path(), entry.path), entry, code)) {
            LogError(u"writing " + JoinPath(staging.path(), entry.path), code);
            return Failed(code);
        }
    }

    LogLine(u"wrote " + DecimalText(payload.entries.size()) + u" files, " + DecimalText(PayloadBytes(payload)) +
            u" bytes, to " + staging.path());

    // ---- The swap. Up to here nothing that is installed has been touched;
    // a return before its end also moves the old bundle back. ----
    const plat::DWORD oldAttributes = plat::GetFileAttributesW(bundlePath.c_str());
    if (IsLinkAttributes(oldAttributes)) {
        // A link to someone's working copy: moving it aside and deleting it
        // would reach the files it points to (under Wine the move itself
        // moves them), so it is left exactly as it is.
        LogLine(bundlePath + u" is a link, left as it is");
        return Ended(TransactionEnd::BundleIsLink);
    }
    const bool hadOld = oldAttributes != plat::INVALID_FILE_ATTRIBUTES;
    BundleSetAside setAside(bundlePath, oldPath);
    if (hadOld) {
        const plat::DWORD asideError = setAside.MoveAside();
        if (asideError != 0) {
            LogError(u"moving the installed bundle aside to " + oldPath, asideError);
            // The likely reason is a file of the bundle held open; a location that
            // refuses a new directory as well takes no changes, and says why.
            const plat::DWORD refusal = RefusalToCreate(bundlePath + kRemovingMarker + UniqueSuffix());
            if (refusal != 0) LogError(u"the plug-ins directory takes no new directory either", refusal);
            return refusal != 0 ? Failed(refusal) : Ended(TransactionEnd::InUse);
        }
        LogLine(u"moved the installed bundle aside to " + oldPath);
    }
    if (!plat::MoveFileExW(staging.path().c_str(), bundlePath.c_str(), 0)) {
        const plat::DWORD code = plat::GetLastError();
        LogError(u"moving " + staging.path() + u" into place", code);
        return Failed(code);
    }

    // ---- The point of no return: the new bundle is in place. ----
    staging.Commit();
    setAside.Commit();
    // What cannot be deleted now is left to the next restart; the install is complete either way.
    LogLine(u"moved the new bundle into place at " + bundlePath);
    const TreeLeft oldLeft = hadOld ? DeleteOldBundle(oldPath) : TreeLeft::Nothing;
    if (hadOld) {
        LogLine(oldLeft == TreeLeft::Nothing      ? u"deleted the previous bundle"
                : oldLeft == TreeLeft::ForRestart ? u"some of the previous bundle goes at the next restart"
                                                  : u"some of the previous bundle stays for the next install or "
                                                    u"removal to delete");
    }

    bool listed = true;
    if (!InstallDirOverridden()) {
        listed = RegisterUninstall(bundlePath, version);
    } else {
        LogLine(u"QUORVEL_INSTALL_DIR chose the directory: not listed in Settings > Apps");
    }
    InstallOutcome done = Ended(TransactionEnd::Done);
    done.listed = listed;
    // Only what is registered for the restart makes one needed, whether the
    // sweep or the old bundle left it: an old bundle that could not even be
    // renamed for deletion is registered for nothing, and waits for the next
    // run instead.
    done.restartNeeded = WorseLeft(swept, oldLeft) == TreeLeft::ForRestart;
    return done;
}

}  // namespace qv
