#include <cstdint>
#include <string>
#include <vector>

#include "common/Product.h"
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
InstallOutcome InstallBundle(const std::u16string& pluginsDir, const std::u16string& version,
                             const LockWaitTalk& talk) {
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

    // Held from the first change to the disk to the last change to the disk or
    // registry, and given up on the way out, before the flow's closing report.
    TransactionLock lock;
    const LockAttempt attempt = lock.Acquire(talk);
    if (!attempt.held()) return Ended(LockFailureEnd(attempt.end), attempt.error);

    // A relative directory would be taken from whatever the current directory
    // is ("C:qv" from drive C's): refused before anything is looked at.
    // A component that Windows would drop or change ("C:\a\..\x", "C:\x ")
    // would have the install make other folders than the ones it names.
    if (!IsFullPath(pluginsDir) || HasAlteredComponent(pluginsDir)) {
        LogError(u"the plug-ins directory " + pluginsDir + u" is not a full path, or Windows would change it",
                 plat::ERROR_BAD_PATHNAME);
        return Failed(plat::ERROR_BAD_PATHNAME);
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
    // An install killed in the middle of its swap left no bundle and the
    // previous one, whole, under an old name: it goes back first, so that a
    // failure of this install still leaves the user a bundle.
    if (RestoreOldBundle(bundlePath)) LogLine(u"moved back the bundle that an interrupted install had set aside");

    const int pluginsResult = plat::SHCreateDirectoryExW(nullptr, pluginsDir.c_str(), nullptr);
    if (!DirectoryReady(pluginsResult)) {
        LogError(u"creating " + pluginsDir, static_cast<plat::DWORD>(pluginsResult));
        return Failed(static_cast<plat::DWORD>(pluginsResult));
    }

    SweepLeftovers(pluginsDir);

    const std::u16string stagingPath = bundlePath + kStagingMarker + UniqueSuffix();
    const std::u16string oldPath = bundlePath + kOldMarker + UniqueSuffix();

    // The staging directory alone first: a location that takes no changes
    // refuses it with its own reason, where the deeper directories of the
    // first entry would only be "not found" (so says Wine's shell).
    const int stagingResult = plat::SHCreateDirectoryExW(nullptr, stagingPath.c_str(), nullptr);
    if (stagingResult != 0) {
        LogError(u"creating " + stagingPath, static_cast<plat::DWORD>(stagingResult));
        return Failed(static_cast<plat::DWORD>(stagingResult));
    }

    for (const PayloadEntry& entry : payload.entries) {
        plat::DWORD code = 0;
        if (!WriteEntry(JoinPath(stagingPath, entry.path), entry, code)) {
            LogError(u"writing " + JoinPath(stagingPath, entry.path), code);
            DeleteTree(stagingPath);
            return Failed(code);
        }
    }

    LogLine(u"wrote " + DecimalText(payload.entries.size()) + u" files, " + DecimalText(PayloadBytes(payload)) +
            u" bytes, to " + stagingPath);

    // ---- The swap. Up to here nothing that is installed has been touched. ----
    const plat::DWORD oldAttributes = plat::GetFileAttributesW(bundlePath.c_str());
    if (IsLinkAttributes(oldAttributes)) {
        // A link to someone's working copy: moving it aside and deleting it
        // would reach the files it points to (under Wine the move itself
        // moves them), so it is left exactly as it is.
        LogLine(bundlePath + u" is a link, left as it is");
        DeleteTree(stagingPath);
        return Ended(TransactionEnd::BundleIsLink);
    }
    const bool hadOld = oldAttributes != plat::INVALID_FILE_ATTRIBUTES;
    if (hadOld && !plat::MoveFileExW(bundlePath.c_str(), oldPath.c_str(), 0)) {
        LogError(u"moving the installed bundle aside to " + oldPath, plat::GetLastError());
        // The likely reason is a file of the bundle held open; a location that
        // refuses a new directory as well takes no changes, and says why.
        DeleteTree(stagingPath);
        const plat::DWORD refusal = RefusalToCreate(bundlePath + kRemovingMarker + UniqueSuffix() + u"-probe");
        if (refusal != 0) LogError(u"the plug-ins directory takes no new directory either", refusal);
        return refusal != 0 ? Failed(refusal) : Ended(TransactionEnd::InUse);
    }

    if (hadOld) LogLine(u"moved the installed bundle aside to " + oldPath);
    if (!plat::MoveFileExW(stagingPath.c_str(), bundlePath.c_str(), 0)) {
        const plat::DWORD code = plat::GetLastError();
        LogError(u"moving " + stagingPath + u" into place", code);
        // If the move back fails as well, the old bundle waits under its old
        // name, and the next run moves it back before anything else.
        if (hadOld) plat::MoveFileExW(oldPath.c_str(), bundlePath.c_str(), 0);
        DeleteTree(stagingPath);
        return Failed(code);
    }

    // ---- The point of no return: the new bundle is in place. ----
    // What cannot be deleted now is left to the next restart; the install is complete either way.
    LogLine(u"moved the new bundle into place at " + bundlePath);
    const TreeLeft oldLeft = hadOld ? DeleteOldBundle(oldPath) : TreeLeft::Nothing;
    const bool oldGone = oldLeft == TreeLeft::Nothing;
    if (hadOld) {
        LogLine(oldGone ? u"deleted the previous bundle"
                        : u"some of the previous bundle could not be deleted now and goes later");
    }

    bool listed = true;
    if (!InstallDirOverridden()) {
        listed = RegisterUninstall(bundlePath, version);
    } else {
        LogLine(u"QUORVEL_INSTALL_DIR chose the directory: not listed in Settings > Apps");
    }
    InstallOutcome done = Ended(TransactionEnd::Done);
    done.listed = listed;
    done.restartNeeded = !oldGone;
    return done;
}

}  // namespace qv
