// Links are never followed into someone else's files: a developer's bundle
// path that is a junction to a working copy, a link inside the bundle, and
// links under the names of leftover working directories, met by an install
// over the bundle, a removal from the installer and one from inside.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/Flows.h"
#include "fs/Paths.h"
#include "fs/TreeOps.h"
#include "tests/linux/TransactionScenarios.h"

namespace qvtest {
namespace {

using Tree = std::map<std::u16string, std::string>;

const std::u16string kWorkingCopy = u"C:\\Users\\dev\\src\\Quorvel.ofx.bundle";

Files WorkingCopyFiles() {
    return {
        {"Contents\\Info.plist", "<plist>working copy</plist>"},
        {"Contents\\Win64\\Quorvel.ofx", std::string(2500, 'w')},
        {"Contents\\Win64\\Uninstall Quorvel.exe", "MZ the developer's own build"},
        {"Contents\\Resources\\notes.txt", "not backed up anywhere"},
    };
}

enum class Place {
    BundlePath,       // the bundle path is a link to the working copy
    InsideBundle,     // Contents\Resources\shared inside a real bundle links to it
    ContentsLink,     // the real bundle's Contents links to the working copy's Contents
    FileLinkInside,   // Contents\Resources\notes.txt of a real bundle links to a file of it
    UninstallerLink,  // the real bundle's Contents\Win64\Uninstall Quorvel.exe links to the working copy's
    OldLeftover,      // beside a real bundle, links under the three leftover forms
    NewLeftover,
    RemovingLeftover,
};

enum class Runner { InstallOver, RemoveFromInstaller, RemoveFromInside };

const char* NameOf(Place p) {
    switch (p) {
        case Place::BundlePath:
            return "link at the bundle path";
        case Place::InsideBundle:
            return "directory link inside the bundle";
        case Place::ContentsLink:
            return "Contents is a link";
        case Place::FileLinkInside:
            return "file link inside the bundle";
        case Place::UninstallerLink:
            return "the uninstaller's file is a link";
        case Place::OldLeftover:
            return "link named .old-";
        case Place::NewLeftover:
            return "link named .new-";
        case Place::RemovingLeftover:
            return "link named .removing-";
    }
    return "";
}

const char* NameOf(Runner r) {
    switch (r) {
        case Runner::InstallOver:
            return "install over";
        case Runner::RemoveFromInstaller:
            return "removal from the installer";
        case Runner::RemoveFromInside:
            return "removal from inside";
    }
    return "";
}

std::u16string LeftoverLink(Place p) {
    if (p == Place::OldLeftover) return kBundlePath + qv::kOldMarker + u"3-4";
    if (p == Place::NewLeftover) return kBundlePath + qv::kStagingMarker + u"1-2";
    return kBundlePath + qv::kRemovingMarker + u"1-5";
}

void Arrange(Place p) {
    PlaceBundle(kWorkingCopy, WorkingCopyFiles());
    switch (p) {
        case Place::BundlePath:
            emulated::MakeJunction(kBundlePath, kWorkingCopy);
            break;
        case Place::InsideBundle:
            PlaceBundle(kBundlePath, OldBundle());
            emulated::MakeJunction(kBundlePath + u"\\Contents\\Resources\\shared", kWorkingCopy);
            break;
        case Place::ContentsLink:
            emulated::MakeJunction(kBundlePath + u"\\Contents", kWorkingCopy + u"\\Contents");
            break;
        case Place::FileLinkInside:
            PlaceBundle(kBundlePath, OldBundle());
            emulated::MakeJunction(kBundlePath + u"\\Contents\\Resources\\notes.txt",
                                   kWorkingCopy + u"\\Contents\\Resources\\notes.txt");
            break;
        case Place::UninstallerLink:
            PlaceBundle(kBundlePath, OldBundle());
            std::filesystem::remove(emulated::LinuxPath(kSelfPath));
            emulated::MakeJunction(kSelfPath, kWorkingCopy + u"\\" + qv::kUninstallerRelPath);
            break;
        case Place::OldLeftover:
        case Place::NewLeftover:
        case Place::RemovingLeftover:
            PlaceBundle(kBundlePath, OldBundle());
            emulated::MakeJunction(LeftoverLink(p), kWorkingCopy);
            break;
    }
}

bool IsLink(const std::u16string& path) {
    const plat::DWORD attributes = emulated::Attributes(path);
    return attributes != plat::INVALID_FILE_ATTRIBUTES && (attributes & plat::FILE_ATTRIBUTE_REPARSE_POINT);
}

int Execute(Runner r) {
    if (r == Runner::InstallOver) return qv::InstallAndReport(kPluginsDir, kVersion);
    if (r == Runner::RemoveFromInstaller) return qv::RemoveAndReport(kBundlePath, u"");
    emulated::SetModulePath(kSelfPath);
    return qv::RemoveAndReport(kBundlePath, kSelfPath);
}

TEST(LinksTest, NoRunChangesWhatALinkPointsTo) {
    const Place places[] = {Place::BundlePath,      Place::InsideBundle, Place::ContentsLink, Place::FileLinkInside,
                            Place::UninstallerLink, Place::OldLeftover,  Place::NewLeftover,  Place::RemovingLeftover};
    const Runner runs[] = {Runner::InstallOver, Runner::RemoveFromInstaller, Runner::RemoveFromInside};
    for (const Place place : places) {
        // A link to a file also as Wine 8 shows it: as the plain file it points to.
        const bool fileLink = place == Place::FileLinkInside || place == Place::UninstallerLink;
        for (const bool asWine : fileLink ? std::vector<bool>{false, true} : std::vector<bool>{false})
            for (const Runner run : runs) {
                const std::string name = std::string(NameOf(place)) + ", " + NameOf(run) + (asWine ? ", as Wine" : "");
                SCOPED_TRACE(name);
                FreshMachine(SandboxFor(name), RunMode::Quiet);
                emulated::SetFileLinksAsWine(asWine);
                SetPayload(NewBundle());
                PlaceEntry(kBundlePath, u"1.0.0");
                Arrange(place);
                const Tree workingCopy = emulated::Snapshot(kWorkingCopy);
                ASSERT_EQ(workingCopy, TreeOf(WorkingCopyFiles()));

                const int exit = Execute(run);

                EXPECT_EQ(emulated::Snapshot(kWorkingCopy), workingCopy) << "the working copy changed";
                // An uninstaller reached through a link is the working copy's: it stays where it is.
                const bool selfMoved = run == Runner::RemoveFromInside && place != Place::BundlePath &&
                                       place != Place::ContentsLink && place != Place::UninstallerLink;
                const std::vector<std::u16string> moved = MovedUninstallers();
                ASSERT_EQ(moved.size(), selfMoved ? 1u : 0u);
                EXPECT_TRUE(emulated::Snapshot(kTempDir).empty());
                EXPECT_EQ(emulated::StartedProcesses().size(), selfMoved ? 1u : 0u);
                // Nothing but the moved copy's own directory, which its delayed
                // delete removes, or, where the running image is a link, the
                // directory that holds the link, set aside whole for the next
                // run's sweep (under Wine the link cannot go while its target runs).
                const bool linkSetAside = run == Runner::RemoveFromInside && place == Place::UninstallerLink;
                EXPECT_EQ(WorkingDirectories().size(), moved.size() + (linkSetAside ? 1u : 0u))
                    << "a working directory or a leftover link is left";
                EXPECT_EQ(emulated::OpenHandleCount(), 0);

                if (place == Place::BundlePath && run == Runner::InstallOver) {
                    // The link stays as it is and nothing is installed in its place.
                    EXPECT_EQ(exit, qv::ExitFailed);
                    EXPECT_TRUE(IsLink(kBundlePath));
                    EXPECT_EQ(Lines(), std::vector<std::u16string>{InstallFailureLine(qv::kBundleIsLinkContent)});
                    EXPECT_EQ(EntryText(u"DisplayVersion"), u"1.0.0");
                } else if (run == Runner::InstallOver) {
                    EXPECT_EQ(exit, qv::ExitDone);
                    EXPECT_TRUE(BundleIsNew());
                    EXPECT_EQ(Lines(), (std::vector<std::u16string>{InstalledLine(), InstallSuccessLine()}));
                } else {
                    // The link at the bundle path goes as a link; a bundle holding links goes with its links.
                    EXPECT_EQ(exit, qv::ExitDone);
                    EXPECT_EQ(emulated::Attributes(kBundlePath), plat::INVALID_FILE_ATTRIBUTES);
                    EXPECT_TRUE(EntryNow().empty());
                    EXPECT_EQ(Lines(), (std::vector<std::u16string>{RemovedLine(), RemoveSuccessLine(true)}));
                }
                std::vector<std::u16string> waiting = moved;
                if (selfMoved) waiting.push_back(qv::ParentPath(moved[0]));
                EXPECT_EQ(emulated::RestartDeletions(), waiting) << "only a moved uninstaller waits for the restart";
                if (linkSetAside) {
                    // The next run sweeps it, the link as a link.
                    EXPECT_EQ(qv::RemoveAndReport(kBundlePath, u""), qv::ExitDone);
                    EXPECT_TRUE(WorkingDirectories().empty());
                    EXPECT_EQ(emulated::Snapshot(kWorkingCopy), workingCopy) << "the sweep changed the working copy";
                }
            }
    }
}

// Under Wine a Linux symbolic link at the bundle path cannot be removed as a
// link (RemoveDirectoryW fails with 145): the removal says so, and neither the
// link nor the entry changes, nor is anything left to a restart.
TEST(LinksTest, ALinkThatCannotBeRemovedIsReported) {
    for (const Runner run : {Runner::RemoveFromInstaller, Runner::RemoveFromInside}) {
        SCOPED_TRACE(NameOf(run));
        FreshMachine(SandboxFor(NameOf(run)), RunMode::Quiet);
        PlaceEntry(kBundlePath, u"1.0.0");
        Arrange(Place::BundlePath);
        const EntryImage entry = EntryNow();
        emulated::FailFunction("RemoveDirectoryW", plat::ERROR_DIR_NOT_EMPTY);

        EXPECT_EQ(Execute(run), qv::ExitFailed);

        EXPECT_TRUE(IsLink(kBundlePath));
        EXPECT_EQ(emulated::Snapshot(kWorkingCopy), TreeOf(WorkingCopyFiles()));
        EXPECT_EQ(EntryNow(), entry);
        EXPECT_TRUE(emulated::RestartDeletions().empty());
        EXPECT_TRUE(emulated::Snapshot(kTempDir).empty());
        const std::u16string line =
            std::u16string(qv::kRemoveFailedInstruction) + qv::kFailureLineSeparator + qv::kBundleIsLinkContent;
        EXPECT_EQ(Lines(), std::vector<std::u16string>{line});
    }
}

// The bundle path is the only thing a link there is checked for: the install
// leaves the link in place before anything is moved, so not even a staging
// directory remains, and a rename of the link is never attempted.
TEST(LinksTest, NeitherRunRenamesALinkAtTheBundlePath) {
    for (const Runner run : {Runner::InstallOver, Runner::RemoveFromInstaller, Runner::RemoveFromInside}) {
        SCOPED_TRACE(NameOf(run));
        FreshMachine(SandboxFor(std::string("rename ") + NameOf(run)), RunMode::Quiet);
        SetPayload(NewBundle());
        Arrange(Place::BundlePath);
        const std::uint64_t start = emulated::CallCount();
        Execute(run);
        const std::vector<std::string> log(emulated::CallLog().begin() + static_cast<std::ptrdiff_t>(start),
                                           emulated::CallLog().end());
        // The only moves are those by which DeleteTree's stand-ins take the
        // names of the staging directory's files as it deletes them.
        for (std::size_t i = 0; i < log.size(); ++i) {
            if (log[i] == "MoveFileExW") {
                EXPECT_TRUE(i > 0 && log[i - 1] == "CloseHandle") << "call " << i;
            }
        }
    }
}

}  // namespace
}  // namespace qvtest
