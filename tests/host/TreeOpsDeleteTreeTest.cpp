// DeleteTree: what goes now, what is left for the next restart, and in which order.
#include <ostream>
#include <string>
#include <vector>

#include "FreshMachine.h"
#include "fs/TreeOps.h"

namespace {

using qvtest::FreshMachine;
using qvtest::FreshMachineWithParam;
using Tree = std::map<std::u16string, std::string>;

// Counts log entries that equal the name exactly. The whole log is counted, not just the part
// after DeleteTree began, so a test that compares an exact number must not make such a platform
// call itself beforehand.
int CallsOf(const std::string& function) {
    int n = 0;
    for (const std::string& call : host::CallLog()) n += call == function;
    return n;
}

class DeleteTreeTest : public FreshMachine {};

TEST_F(DeleteTreeTest, RemovesFilesWhateverTheirAttributes) {
    host::WriteFile(u"C:\\T\\readonly.txt", "r");
    host::WriteFile(u"C:\\T\\sub\\hidden.txt", "h");
    host::WriteFile(u"C:\\T\\sub\\deeper\\system.dll", "s");
    host::WriteFile(u"C:\\T\\sub\\deeper\\all.bin", "a");
    // DeleteFileW refuses a read-only file, so DeleteTree has to clear that attribute before
    // deleting. The last file carries all three attributes, which also covers the combination.
    host::SetAttributes(u"C:\\T\\readonly.txt", plat::FILE_ATTRIBUTE_READONLY);
    host::SetAttributes(u"C:\\T\\sub\\hidden.txt", plat::FILE_ATTRIBUTE_HIDDEN);
    host::SetAttributes(u"C:\\T\\sub\\deeper\\system.dll", plat::FILE_ATTRIBUTE_SYSTEM);
    host::SetAttributes(u"C:\\T\\sub\\deeper\\all.bin",
                        plat::FILE_ATTRIBUTE_READONLY | plat::FILE_ATTRIBUTE_HIDDEN | plat::FILE_ATTRIBUTE_SYSTEM);

    EXPECT_TRUE(qv::DeleteTree(u"C:\\T"));

    EXPECT_FALSE(host::Exists(u"C:\\T"));
    // A true result must mean gone now, so nothing may have been put off to the next restart.
    EXPECT_TRUE(host::RestartDeletions().empty());
    EXPECT_EQ(host::OpenHandleCount(), 0);
}

TEST_F(DeleteTreeTest, ClearsAttributesOfFilesAndLinksButNotOfDirectories) {
    host::WriteFile(u"C:\\T\\one.txt", "1");
    host::WriteFile(u"C:\\T\\a\\two.txt", "2");
    host::MakeDirectory(u"C:\\T\\a\\empty");
    // This file is there to catch a walk through the link: clearing its attributes as well would
    // raise the count above 3.
    host::WriteFile(u"C:\\Target\\kept.txt", "k");
    host::MakeJunction(u"C:\\T\\link", u"C:\\Target");

    EXPECT_TRUE(qv::DeleteTree(u"C:\\T"));
    // two files and one link; neither C:\T, a nor a\empty
    EXPECT_EQ(CallsOf("SetFileAttributesW"), 3);
}

// A tree that is not there counts as deleted: the result is true, and no restart deletion is
// registered for a path that does not exist.
TEST_F(DeleteTreeTest, AbsentDirectoryIsAlreadyDone) {
    EXPECT_TRUE(qv::DeleteTree(u"C:\\Nowhere\\Quorvel.ofx.bundle"));
    EXPECT_TRUE(host::RestartDeletions().empty());
    EXPECT_EQ(host::OpenHandleCount(), 0);
}

TEST_F(DeleteTreeTest, FileHeldOpenIsDeferredWithEveryDirectoryAboveIt) {
    host::WriteFile(u"C:\\T\\top.txt", "t");
    host::WriteFile(u"C:\\T\\a\\mid.txt", "m");
    host::WriteFile(u"C:\\T\\a\\b\\held.ofx", "held");
    host::WriteFile(u"C:\\T\\a\\b\\beside.txt", "b");
    host::WriteFile(u"C:\\T\\c\\other.txt", "o");
    // The handle shares reading but not deletion, so DeleteFileW on held.ofx fails for as long as
    // it stays open.
    const int hold = host::HoldOpen(u"C:\\T\\a\\b\\held.ofx", plat::FILE_SHARE_READ);

    EXPECT_FALSE(qv::DeleteTree(u"C:\\T"));

    // Innermost first: a directory is registered only after what it contains.
    const std::vector<std::u16string> expected = {u"C:\\T\\a\\b\\held.ofx", u"C:\\T\\a\\b", u"C:\\T\\a", u"C:\\T"};
    // Windows carries out restart operations in the order of their registration and removes a
    // directory only when it is empty. Were C:\T registered before held.ofx, it would still be
    // full when its turn came.
    EXPECT_EQ(host::RestartDeletions(), expected);
    // Snapshot keys are relative to the directory asked for, and directories end in a backslash
    // with empty content. Absent here are top.txt, mid.txt, beside.txt and the whole of c: one
    // held file keeps only itself and its parents.
    const Tree left = {{u"a\\", ""}, {u"a\\b\\", ""}, {u"a\\b\\held.ofx", "held"}};
    EXPECT_EQ(host::Snapshot(u"C:\\T"), left);
    host::Release(hold);
    EXPECT_EQ(host::OpenHandleCount(), 0);
}

// The same held file is approached from one level higher each time. The failure has to travel up
// through every recursion level, not just to the directory that contains the file.
TEST_F(DeleteTreeTest, DeferredFileMakesEveryLevelIncomplete) {
    host::WriteFile(u"C:\\T\\a\\b\\held.ofx", "held");
    const int hold = host::HoldOpen(u"C:\\T\\a\\b\\held.ofx", 0);
    EXPECT_FALSE(qv::DeleteTree(u"C:\\T\\a\\b"));
    EXPECT_FALSE(qv::DeleteTree(u"C:\\T\\a"));
    EXPECT_FALSE(qv::DeleteTree(u"C:\\T"));
    host::Release(hold);
}

TEST_F(DeleteTreeTest, FileOpenWithDeleteSharingGoesNow) {
    host::WriteFile(u"C:\\T\\shared.txt", "s");
    // FILE_SHARE_DELETE is what makes the difference from the held files above: the deletion
    // succeeds although the handle is still open, so nothing is deferred.
    const int hold =
        host::HoldOpen(u"C:\\T\\shared.txt", plat::FILE_SHARE_READ | plat::FILE_SHARE_WRITE | plat::FILE_SHARE_DELETE);
    EXPECT_TRUE(qv::DeleteTree(u"C:\\T"));
    EXPECT_TRUE(host::RestartDeletions().empty());
    host::Release(hold);
}

// The parameter is the name of the subdirectory whose f.txt is held open.
class DeleteTreeStuckSubdirectory : public FreshMachineWithParam<const char16_t*> {};

// Whichever subdirectory is stuck, the ones enumerated before and after it go.
TEST_P(DeleteTreeStuckSubdirectory, DoesNotStopTheRest) {
    // Held as a std::u16string because a literal plus a bare pointer would not compile in the
    // concatenations below.
    const std::u16string stuck = GetParam();
    for (const char16_t* name : {u"a", u"m", u"z"}) {
        host::WriteFile(std::u16string(u"C:\\T\\") + name + u"\\f.txt", "f");
        host::WriteFile(std::u16string(u"C:\\T\\") + name + u"\\inner\\g.txt", "g");
    }
    // By name, these two files sort before and after the three subdirectories, so files at both
    // ends of the tree are covered too.
    host::WriteFile(u"C:\\T\\0.txt", "0");
    host::WriteFile(u"C:\\T\\zz.txt", "z");
    const std::u16string held = u"C:\\T\\" + stuck + u"\\f.txt";
    const int hold = host::HoldOpen(held, 0);

    EXPECT_FALSE(qv::DeleteTree(u"C:\\T"));

    const Tree left = {{stuck + u"\\", ""}, {stuck + u"\\f.txt", "f"}};
    EXPECT_EQ(host::Snapshot(u"C:\\T"), left);
    const std::vector<std::u16string> expected = {held, u"C:\\T\\" + stuck, u"C:\\T"};
    EXPECT_EQ(host::RestartDeletions(), expected);
    host::Release(hold);
    EXPECT_EQ(host::OpenHandleCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(FirstMiddleLast, DeleteTreeStuckSubdirectory, ::testing::Values(u"a", u"m", u"z"));

TEST_F(DeleteTreeTest, JunctionInsideIsRemovedWithoutTouchingItsTarget) {
    host::WriteFile(u"C:\\Elsewhere\\precious.txt", "keep me");
    host::WriteFile(u"C:\\Elsewhere\\sub\\more.txt", "and me");
    host::WriteFile(u"C:\\T\\own.txt", "mine");
    host::MakeJunction(u"C:\\T\\Contents\\link", u"C:\\Elsewhere");

    EXPECT_TRUE(qv::DeleteTree(u"C:\\T"));

    EXPECT_FALSE(host::Exists(u"C:\\T"));
    // Names and contents are both compared, so a file deleted or emptied through the link would
    // show.
    const Tree target = {{u"precious.txt", "keep me"}, {u"sub\\", ""}, {u"sub\\more.txt", "and me"}};
    EXPECT_EQ(host::Snapshot(u"C:\\Elsewhere"), target);
    EXPECT_TRUE(host::RestartDeletions().empty());
}

// A tree that starts at a link is the link alone: what it points to is never listed.
TEST_F(DeleteTreeTest, ATreeThatStartsAtALinkIsTheLinkAlone) {
    // The target may be a directory or a file, but the link itself is removed with
    // RemoveDirectoryW in either case. `removable` says whether that call succeeds, and is also
    // the result expected from DeleteTree.
    struct Row {
        const char* name;
        std::u16string target;
        bool removable;
    };
    const Row rows[] = {
        {"directory link", u"C:\\Elsewhere", true},
        {"file link", u"C:\\Elsewhere\\precious.txt", true},
        {"directory link that cannot go now", u"C:\\Elsewhere", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row needs its own machine: the call count, the restart list and the injected
        // failure of one row would otherwise spoil the checks of the next.
        machine_.emplace();
        host::WriteFile(u"C:\\Elsewhere\\precious.txt", "keep me");
        host::WriteFile(u"C:\\Elsewhere\\sub\\more.txt", "and me");
        const Tree before = host::Snapshot(u"C:\\Elsewhere");
        host::MakeJunction(u"C:\\Work\\T", row.target);
        if (!row.removable) host::FailFunction("RemoveDirectoryW", plat::ERROR_DIR_NOT_EMPTY);

        EXPECT_EQ(qv::DeleteTree(u"C:\\Work\\T"), row.removable);

        EXPECT_EQ(host::Exists(u"C:\\Work\\T"), !row.removable);
        EXPECT_EQ(host::Snapshot(u"C:\\Elsewhere"), before);
        EXPECT_EQ(host::RestartDeletions(),
                  row.removable ? std::vector<std::u16string>{} : std::vector<std::u16string>{u"C:\\Work\\T"});
        // No search at all shows that the link was recognised before any listing was tried.
        EXPECT_EQ(CallsOf("FindFirstFileW"), 0);
        EXPECT_EQ(host::OpenHandleCount(), 0);
    }
}

TEST_F(DeleteTreeTest, FileThatCannotBeDeletedIsDeferredAndTheRestGoes) {
    host::WriteFile(u"C:\\T\\a.txt", "a");
    host::WriteFile(u"C:\\T\\b.txt", "b");
    // Only the first DeleteFileW fails. Which file that hits depends on the listing order, so the
    // checks below fix the counts and the last registration but not the file's name.
    host::FailFunction("DeleteFileW", plat::ERROR_ACCESS_DENIED, 1);

    EXPECT_FALSE(qv::DeleteTree(u"C:\\T"));

    // An assertion that ends the test, because the next line reads element 1.
    ASSERT_EQ(host::RestartDeletions().size(), 2u);
    EXPECT_EQ(host::RestartDeletions()[1], u"C:\\T");
    EXPECT_EQ(host::Snapshot(u"C:\\T").size(), 1u);
}

// One failure of RemoveDirectoryW on the top directory: the injected error, what DeleteTree must
// return, and whether C:\T must be registered for the restart.
struct TopRemoval {
    const char* name;
    plat::DWORD error;
    bool expectedResult;
    bool registered;
};
// Parameters show up in test names and failure messages by their name.
void PrintTo(const TopRemoval& c, std::ostream* os) { *os << c.name; }

class DeleteTreeTopDirectory : public FreshMachineWithParam<TopRemoval> {};

TEST_P(DeleteTreeTopDirectory, FailedRemovalOfTheDirectoryItself) {
    const TopRemoval& c = GetParam();
    // The directory is empty, so its own removal is the only step that can go wrong.
    host::MakeDirectory(u"C:\\T");
    host::FailFunction("RemoveDirectoryW", c.error, 1);

    EXPECT_EQ(qv::DeleteTree(u"C:\\T"), c.expectedResult);

    if (c.registered) {
        EXPECT_EQ(host::RestartDeletions(), std::vector<std::u16string>{u"C:\\T"});
    } else {
        EXPECT_TRUE(host::RestartDeletions().empty());
    }
}

// The two not-found codes count as success, as if something else had removed the directory first;
// the other codes defer it. The names become test names, so they must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    ByError, DeleteTreeTopDirectory,
    ::testing::Values(TopRemoval{"FileNotFoundMeansAbsent", plat::ERROR_FILE_NOT_FOUND, true, false},
                      TopRemoval{"PathNotFoundMeansAbsent", plat::ERROR_PATH_NOT_FOUND, true, false},
                      TopRemoval{"AccessDeniedIsDeferred", plat::ERROR_ACCESS_DENIED, false, true},
                      TopRemoval{"NotEmptyIsDeferred", plat::ERROR_DIR_NOT_EMPTY, false, true},
                      TopRemoval{"SharingViolationIsDeferred", plat::ERROR_SHARING_VIOLATION, false, true}),
    [](const ::testing::TestParamInfo<TopRemoval>& info) { return std::string(info.param.name); });

TEST_F(DeleteTreeTest, DirectoryThatCannotBeListedButExistsIsDeferred) {
    host::WriteFile(u"C:\\T\\f.txt", "f");
    host::FailFunction("FindFirstFileW", plat::ERROR_ACCESS_DENIED, 1);
    EXPECT_FALSE(qv::DeleteTree(u"C:\\T"));
    // Since the listing failed, f.txt was never seen: it is neither deleted nor registered, and
    // only the directory is.
    EXPECT_EQ(host::RestartDeletions(), std::vector<std::u16string>{u"C:\\T"});
    EXPECT_TRUE(host::Exists(u"C:\\T\\f.txt"));
}

TEST_F(DeleteTreeTest, PathOfThirtyTwoThousandCharactersIsHandled) {
    // 3 + 32000 = 32003 characters, far above MAX_PATH (260) and just under the 32767 limit of
    // Windows wide paths.
    const std::u16string longPath = u"C:\\" + std::u16string(32000, u'q');
    const bool complete = qv::DeleteTree(longPath);
    // Nothing there: whatever the system says about the path, a false result must have registered it.
    EXPECT_EQ(complete, host::RestartDeletions().empty());
    // The other tree functions get the same path: the size of something absent is 0, and the sweep
    // must return without leaving a search open.
    EXPECT_EQ(qv::TreeSize(longPath), 0u);
    qv::SweepLeftovers(longPath);
    EXPECT_EQ(host::OpenHandleCount(), 0);
}

TEST_F(DeleteTreeTest, EverySearchIsClosed) {
    host::WriteFile(u"C:\\T\\a\\b\\c\\f.txt", "f");
    host::WriteFile(u"C:\\T\\d\\g.txt", "g");
    EXPECT_TRUE(qv::DeleteTree(u"C:\\T"));
    // One search per directory: C:\T, a, a\b, a\b\c and d make 5, and each needs its own
    // FindClose.
    EXPECT_EQ(CallsOf("FindFirstFileW"), 5);
    EXPECT_EQ(CallsOf("FindClose"), 5);
    EXPECT_EQ(host::OpenHandleCount(), 0);
}

}  // namespace
