// The uninstaller copy's flow: work out which bundle this copy belongs to,
// confirm, wait for DaVinci Resolve to be closed, and remove it. Nothing here
// changes the disk or the registry.
#include "app/Flows.h"
#include "common/ExitCode.h"
#include "common/RunSettings.h"
#include "fs/Locations.h"
#include "fs/Names.h"
#include "fs/Paths.h"
#include "log/RunLog.h"
#include "platform/Platform.h"
#include "system/HostGuard.h"
#include "system/Registration.h"
#include "transactions/Transactions.h"
#include "ui/Texts.h"
#include "ui/Ui.h"

namespace qv {

namespace {

// True when the running copy is the uninstaller of the bundle `candidate`: its
// full path, ignoring case, ends in "Quorvel.ofx.bundle\Contents\Win64\Uninstall
// Quorvel.exe". A directory whose name merely ends in the bundle name counts.
bool RunsFromInside(const std::u16string& selfPath, const std::u16string& candidate) {
    const std::u16string bundleName = kBundleName;
    if (candidate.size() < bundleName.size()) return false;
    const std::u16string tail = candidate.substr(candidate.size() - bundleName.size());
    if (!SamePath(tail, bundleName)) return false;
    return SamePath(JoinPath(candidate, kUninstallerRelPath), selfPath);
}

// Only a location that names a bundle is removed: a registry entry edited by
// hand, or written by something else, might name a user's folder. The last
// component must be the bundle name, ignoring case.
bool NamesABundle(const std::u16string& location) {
    // A relative location would be taken from wherever this run happens to stand.
    if (!IsFullPath(location)) return false;
    const std::size_t separator = location.find_last_of(u'\\');
    const std::u16string last = separator == std::u16string::npos ? location : location.substr(separator + 1);
    return SamePath(last, kBundleName);
}

}  // namespace

RunResult RunUninstaller() {
    const std::u16string selfPath = ModulePath();
    const std::u16string candidate = ParentPath(ParentPath(ParentPath(selfPath)));
    const bool inside = RunsFromInside(selfPath, candidate);
    // Started by a double click, this copy has its own directory, inside the
    // bundle, as its current directory; leave it at once, so that it keeps
    // no other run from renaming or deleting the bundle while this one asks
    // or waits.
    if (inside) StepOutTo(ParentPath(candidate));

    std::u16string bundlePath;
    if (inside) {
        bundlePath = candidate;
    } else {
        // A registered location that does not name a bundle counts as none.
        const std::u16string registered =
            InstallDirOverridden() ? std::u16string() : ReadUninstallValue(u"InstallLocation");
        bundlePath = NamesABundle(registered) ? registered : JoinPath(PluginsDirectory(), kBundleName);
    }
    LogLine(u"bundle path " + bundlePath + (inside ? u": this uninstaller's own bundle" : u""));

    if (!ThisRun().quiet) {
        if (NoOneWouldSeeAQuestion()) return RefuseUnseenQuestion();
        const int answer =
            AskChoice(kRemoveQuestionInstruction, kRemoveQuestionContent, {kRemoveButton, kCancelButton}, kOwnIcon);
        if (answer != 0) return ExitCancelled;
    }
    if (!HostClosed()) return HostStillRunning();

    return RemoveAndReport(bundlePath, inside ? selfPath : std::u16string());
}

}  // namespace qv
