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
        // Whatever an interrupted run left, including another instance's work in progress.
        if (!IsLeftoverName(name)) continue;
        const bool complete = DeleteTree(JoinPath(pluginsDir, name));
        LogLine(u"swept " + JoinPath(pluginsDir, name) + u", left by an earlier run" +
                (complete ? u"" : u" (some of it goes at the next restart)"));
    } while (find.Next(&data));
}

}  // namespace qv
