#include <string>

#include "fs/FindHandle.h"
#include "fs/InterruptedRuns.h"
#include "fs/Names.h"
#include "fs/Paths.h"
#include "fs/TreeOps.h"
#include "log/RunLog.h"
#include "platform/Platform.h"

namespace qv {

void SweepLeftovers(const std::u16string& pluginsDir) {
    plat::WIN32_FIND_DATAW data{};
    const FindHandle find(JoinPath(pluginsDir, std::u16string(kBundleName) + u"*"), &data);
    if (!find.valid()) return;
    do {
        if (!(data.dwFileAttributes & plat::FILE_ATTRIBUTE_DIRECTORY)) continue;
        const std::u16string name = EntryName(data);
        if (!IsLeftoverName(name)) continue;
        // Whatever an interrupted run left, including another instance's work
        // in progress. A real directory under an old name is a whole bundle,
        // and only ever deleted under another name; a link is removed as a link.
        const std::u16string path = JoinPath(pluginsDir, name);
        const bool oldBundle = StartsWithAsciiNoCase(name, std::u16string(kBundleName) + kOldMarker) &&
                               !IsLinkAttributes(data.dwFileAttributes);
        bool complete = true;
        if (oldBundle) {
            complete = DeleteOldBundle(path) == TreeLeft::Nothing;
        } else {
            complete = DeleteTree(path);
        }
        LogLine(u"swept " + path + u", left by an earlier run" +
                (complete ? u"" : u" (some of it goes at the next restart)"));
    } while (find.Next(&data));
}

}  // namespace qv
