// The two steps of an install that are undone when it stops short of the
// swap, each held by a scope object in the manner of the transaction lock:
// the end of the scope undoes the step unless the swap committed it. So
// every way out of InstallBundle before its point of no return leaves the
// plug-ins directory as it found it, with no undo written by hand.
#pragma once

#include <string>
#include <utility>

#include "platform/Platform.h"
#include "transactions/SecurityDescriptor.h"

namespace qv {

// The staging directory, from its creation to the swap. The end of the scope
// deletes it (DeleteTree: what cannot go now waits for the restart) unless
// Commit said the swap moved it into place.
class StagingDirectory {
public:
    explicit StagingDirectory(std::u16string path) : path_(std::move(path)) {}
    ~StagingDirectory();
    StagingDirectory(const StagingDirectory&) = delete;
    StagingDirectory& operator=(const StagingDirectory&) = delete;

    // Makes the directory itself, in a parent that exists, with `security`
    // (the bundle's). 0 when it was made; otherwise the shell's code, and a
    // directory that was there already is not this run's to delete.
    plat::DWORD Create(SecurityDescriptor& security);
    // The swap moved it into place: it is the bundle now, and stays.
    void Commit() { committed_ = true; }
    const std::u16string& path() const { return path_; }

private:
    std::u16string path_;
    bool created_ = false;
    bool committed_ = false;
};

// The installed bundle, moved aside under its old name for the swap. The end
// of the scope moves it back into place unless Commit said the new bundle is
// there; if that move fails, it waits under its old name, and the next run
// moves it back before anything else (RestoreOldBundle).
class BundleSetAside {
public:
    BundleSetAside(std::u16string bundlePath, std::u16string oldPath)
        : bundlePath_(std::move(bundlePath)), oldPath_(std::move(oldPath)) {}
    ~BundleSetAside();
    BundleSetAside(const BundleSetAside&) = delete;
    BundleSetAside& operator=(const BundleSetAside&) = delete;

    // Moves the bundle to the old path: 0 when it moved, otherwise the code
    // of the failed move (the bundle stays where it was).
    plat::DWORD MoveAside();
    // The new bundle is in place: the old one stays aside, for deletion.
    void Commit() { committed_ = true; }

private:
    std::u16string bundlePath_;
    std::u16string oldPath_;
    bool moved_ = false;
    bool committed_ = false;
};

}  // namespace qv
