// The starting states that the fault and interruption tests run the two
// transactions from, and what each run may leave behind.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "app/Flows.h"
#include "tests/linux/TransactionTestKit.h"
#include "transactions/Transactions.h"

namespace qvtest {

enum class Kind { Install, Remove };

struct Scenario {
    const char* name;
    Kind kind;
    bool bundleBefore;   // a bundle is installed at the start
    bool readOnlyFile;   // one of its files is read-only
    bool entryBefore;    // the uninstall entry names it
    bool staleLeftover;  // an earlier run's staging directory lies beside it
    bool selfInside;     // removal: run by the uninstaller inside the bundle
    bool imageInUse;     // removal: the running image is held as Windows holds it, so it cannot move
};

inline void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

inline const std::vector<Scenario>& Scenarios() {
    static const std::vector<Scenario> all = {
        {"FreshInstall", Kind::Install, false, false, false, false, false, false},
        {"InstallOverOlder", Kind::Install, true, false, true, true, false, false},
        {"InstallOverReadOnlyFile", Kind::Install, true, true, true, false, false, false},
        {"RemoveFromInstaller", Kind::Remove, true, true, true, true, false, false},
        {"RemoveFromInsideBundle", Kind::Remove, true, false, true, false, true, false},
        {"RemoveWithImageInUse", Kind::Remove, true, false, true, false, true, true},
    };
    return all;
}

inline const std::u16string kStaleLeftover = kPluginsDir + u"\\Quorvel.ofx.bundle.new-77-5";
inline const std::u16string kReadOnlyFile = kBundlePath + u"\\Contents\\Resources\\old-only.txt";

// The machine as the scenario starts. Returns the hold that stands for the
// running uninstaller's image, or -1.
inline int Prepare(const Scenario& s, const std::string& sandbox) {
    FreshMachine(sandbox, RunMode::Quiet);
    if (s.kind == Kind::Install) SetPayload(NewBundle());
    if (s.bundleBefore) PlaceBundle(kBundlePath, OldBundle());
    if (s.readOnlyFile) emulated::SetAttributes(kReadOnlyFile, plat::FILE_ATTRIBUTE_READONLY);
    if (s.entryBefore) PlaceEntry(kBundlePath, u"1.0.0");
    if (s.staleLeftover) emulated::WriteFile(kStaleLeftover + u"\\Contents\\half.bin", "stale");
    if (s.selfInside) emulated::SetModulePath(kSelfPath);
    int imageHold = -1;
    if (s.imageInUse) {
        // A running image cannot be deleted, and keeps the directories above it
        // from being renamed: a handle without delete sharing does the same here.
        imageHold = emulated::HoldOpen(kSelfPath, plat::FILE_SHARE_READ);
    }
    return imageHold;
}

inline int RunScenario(const Scenario& s) {
    if (s.kind == Kind::Install) return qv::InstallAndReport(kPluginsDir, kVersion);
    return qv::RemoveAndReport(kBundlePath, s.selfInside ? kSelfPath : std::u16string());
}

// Copies of the uninstaller that a removal moved out of the bundle: beside
// it, each in a directory of its own.
inline std::vector<std::u16string> MovedUninstallers() {
    std::vector<std::u16string> found;
    const std::u16string tail = u"-uninstaller\\Uninstall Quorvel.exe";
    for (const auto& [path, content] : emulated::Snapshot(kPluginsDir)) {
        if (path.size() > tail.size() && path.compare(path.size() - tail.size(), tail.size(), tail) == 0) {
            found.push_back(kPluginsDir + u"\\" + path);
        }
    }
    return found;
}

// The interpreter and ping by their full paths in the (emulated) system
// directory, the whole /c line quoted for /s; the copy goes first, then the
// directory made for it beside the bundle.
inline std::u16string DelayedDeleteCommand(const std::u16string& movedSelf) {
    const std::u16string line = u"\"C:\\Windows\\System32\\ping.exe\" -n 3 127.0.0.1 >nul & del /f /q \"" + movedSelf +
                                u"\" & rd \"" + movedSelf.substr(0, movedSelf.rfind(u'\\')) + u"\"";
    return u"\"C:\\Windows\\System32\\cmd.exe\" /d /s /c \"" + line + u"\"";
}

// Everything on the drives outside the plug-ins directory, the user's
// temporary directory included: a transaction must leave it as it was.
inline std::map<std::u16string, std::string> Elsewhere() {
    std::map<std::u16string, std::string> rest;
    const std::u16string plugins = u"Program Files\\Common Files\\OFX\\Plugins\\";
    for (const auto& [path, content] : emulated::Snapshot(u"C:\\")) {
        if (path.rfind(plugins, 0) == 0) continue;
        // The directories above the plug-ins directory, which an install creates with it.
        if (path.back() == u'\\' && plugins.rfind(path, 0) == 0) continue;
        rest[u"C:\\" + path] = content;
    }
    for (const auto& [path, content] : emulated::Snapshot(u"D:\\")) {
        rest[u"D:\\" + path] = content;
    }
    return rest;
}

// The state a run starts from, for comparison afterwards.
struct Before {
    bool hadBundle = false;
    std::map<std::u16string, std::string> bundle;
    bool hadEntry = false;
    EntryImage entry;
    std::map<std::u16string, std::string> elsewhere;
};

inline Before Capture() {
    Before before;
    before.hadBundle = emulated::Exists(kBundlePath);
    if (before.hadBundle) before.bundle = emulated::Snapshot(kBundlePath);
    before.entry = EntryNow(&before.hadEntry);
    before.elsewhere = Elsewhere();
    return before;
}

inline bool EntryUnchanged(const Before& before) {
    bool present = false;
    const EntryImage now = EntryNow(&present);
    return present == before.hadEntry && now == before.entry;
}

inline bool BundleAsBefore(const Before& before) {
    if (!before.hadBundle) return !emulated::Exists(kBundlePath);
    return emulated::Exists(kBundlePath) && emulated::Snapshot(kBundlePath) == before.bundle;
}

inline bool BundleIsNew() {
    return emulated::Exists(kBundlePath) && emulated::Snapshot(kBundlePath) == TreeOf(NewBundle());
}

// Working directories of this run (process 4242) that are still there and not
// registered for deletion at restart.
inline std::vector<std::u16string> UnregisteredWorkingDirectories() {
    std::vector<std::u16string> left;
    for (const std::u16string& name : WorkingDirectories()) {
        if (name.find(u"-4242-") == std::u16string::npos) continue;
        if (!RegisteredForRestart(kPluginsDir + u"\\" + name)) left.push_back(name);
    }
    return left;
}

// Whether `lines` is `expected` with some lines left out (a console line can be lost).
inline bool LinesWithin(const std::vector<std::u16string>& lines, const std::vector<std::u16string>& expected) {
    std::size_t at = 0;
    for (const std::u16string& line : lines) {
        while (at < expected.size() && expected[at] != line) ++at;
        if (at == expected.size()) return false;
        ++at;
    }
    return true;
}

}  // namespace qvtest
