#include <string>

#include "fs/FindHandle.h"
#include "fs/InterruptedRuns.h"
#include "fs/Names.h"
#include "fs/Paths.h"
#include "fs/TreeOps.h"
#include "log/RunLog.h"
#include "platform/Platform.h"

namespace qv {

TreeLeft SweepLeftovers(const std::u16string& pluginsDir) {
    TreeLeft worst = TreeLeft::Nothing;
    plat::WIN32_FIND_DATAW data{};
    const FindHandle find(JoinPath(pluginsDir, std::u16string(kBundleName) + u"*"), &data);
    if (!find.valid()) return worst;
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
        const TreeLeft left = oldBundle ? DeleteOldBundle(path) : DeleteTreeLeaving(path);
        worst = WorseLeft(worst, left);
        LogLine(u"swept " + path + u", left by an earlier run" +
                (left == TreeLeft::Nothing      ? u""
                 : left == TreeLeft::ForRestart ? u" (some of it goes at the next restart)"
                                                : u" (some of it stays for a later run)"));
    } while (find.Next(&data));
    return worst;
}

}  // namespace qv
