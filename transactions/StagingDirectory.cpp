#include "transactions/StagingDirectory.h"

#include "fs/TreeOps.h"

namespace qv {

StagingDirectory::~StagingDirectory() {
    // Its result is not examined: the report is about the failure that ended the install.
    if (created_ && !committed_) DeleteTree(path_);
}

plat::DWORD StagingDirectory::Create(SecurityDescriptor& security) {
    const int result = plat::SHCreateDirectoryExW(nullptr, path_.c_str(), security.attributes());
    created_ = result == 0;
    return static_cast<plat::DWORD>(result);
}

BundleSetAside::~BundleSetAside() {
    // Unexamined: if it fails, the next run puts the bundle back first.
    if (moved_ && !committed_) plat::MoveFileExW(oldPath_.c_str(), bundlePath_.c_str(), 0);
}

plat::DWORD BundleSetAside::MoveAside() {
    if (plat::MoveFileExW(bundlePath_.c_str(), oldPath_.c_str(), 0)) {
        moved_ = true;
        return 0;
    }
    const plat::DWORD error = plat::GetLastError();
    return error != 0 ? error : plat::ERROR_ACCESS_DENIED;
}

}  // namespace qv
