#include <string>

#include "fs/FindHandle.h"
#include "fs/Names.h"
#include "fs/Paths.h"
#include "fs/TreeOps.h"
#include "platform/Platform.h"

namespace qv {

namespace {

// A staging, old or removing directory: the bundle name, a marker and at
// least one more character (the unique suffix, not examined).
bool IsLeftoverName(const std::u16string& name) {
    for (const char16_t* marker : {kStagingMarker, kOldMarker, kRemovingMarker}) {
        const std::u16string stem = std::u16string(kBundleName) + marker;
        if (name.size() > stem.size() && StartsWithAsciiNoCase(name, stem)) return true;
    }
    return false;
}

}  // namespace

void SweepLeftovers(const std::u16string& pluginsDir) {
    plat::WIN32_FIND_DATAW data{};
    const FindHandle find(JoinPath(pluginsDir, std::u16string(kBundleName) + u"*"), &data);
    if (!find.valid()) return;
    do {
        if (!(data.dwFileAttributes & plat::FILE_ATTRIBUTE_DIRECTORY)) continue;
        const std::u16string name = EntryName(data);
        // Whatever an interrupted run left, including another instance's work in progress.
        if (IsLeftoverName(name)) DeleteTree(JoinPath(pluginsDir, name));
    } while (find.Next(&data));
}

}  // namespace qv
