// DeleteTree: what goes now, what is left for the next restart, and in which order.
#include <ostream>
#include <string>
#include <vector>

#include "FreshMachine.h"
#include "fs/TreeOps.h"

namespace {

using qvtest::FreshMachineParamTest;
using qvtest::FreshMachineTest;
using Tree = std::map<std::u16string, std::string>;

// Adds one for each log entry equal to the whole name, so a longer name that merely contains it is
// not counted. The count covers the log as it stands, including anything logged before DeleteTree
// ran.
int CallsOf(const std::string& function) {
    int n = 0;
    for (const std::string& call : emulated::CallLog()) n += call == function;
    return n;
}

// Adds nothing to the shared fixture except a suite name of its own. One test below rebuilds the
// inherited machine_ for each of its rows.
class DeleteTreeTest : public FreshMachineTest {};

TEST_F(DeleteTreeTest, RemovesFilesWhateverTheirAttributes) {
    emulated::WriteFile(u"C:\\T\\readonly.txt", "r");
    emulated::WriteFile(u"C:\\T\\sub\\hidden.txt", "h");
    emulated::WriteFile(u"C:\\T\\sub\\deeper\\system.dll", "s");
    emulated::WriteFile(u"C:\\T\\sub\\deeper\\all.bin", "a");
    emulated::SetAttributes(u"C:\\T\\readonly.txt", plat::FILE_ATTRIBUTE_READONLY);
    emulated::SetAttributes(u"C:\\T\\sub\\hidden.txt", plat::FILE_ATTRIBUTE_HIDDEN);
    emulated::SetAttributes(u"C:\\T\\sub\\deeper\\system.dll", plat::FILE_ATTRIBUTE_SYSTEM);
    // All three attributes at once: clearing only the read-only bit, or handling just one
    // attribute per file, has to be enough for this file too.
    emulated::SetAttributes(u"C:\\T\\sub\\deeper\\all.bin",
                            plat::FILE_ATTRIBUTE_READONLY | plat::FILE_ATTRIBUTE_HIDDEN | plat::FILE_ATTRIBUTE_SYSTEM);

    EXPECT_TRUE(qv::DeleteTree(u"C:\\T"));

    EXPECT_FALSE(emulated::Exists(u"C:\\T"));
    EXPECT_TRUE(emulated::RestartDeletions().empty());
    // Deleting through a handle must also close it, so a leaked handle fails the test even when
    // the tree is gone.
    EXPECT_EQ(emulated::OpenHandleCount(), 0);
}

TEST_F(DeleteTreeTest, ClearsAttributesOnlyWhereTheyStandInTheWayAndOfLinks) {
    emulated::WriteFile(u"C:\\T\\one.txt", "1");
    emulated::WriteFile(u"C:\\T\\a\\two.txt", "2");
    emulated::WriteFile(u"C:\\T\\a\\three.txt", "3");
    emulated::SetAttributes(u"C:\\T\\a\\three.txt", plat::FILE_ATTRIBUTE_READONLY);
    emulated::MakeDirectory(u"C:\\T\\a\\empty");
    emulated::WriteFile(u"C:\\Target\\kept.txt", "k");
    // The link counts as one of the two attribute calls expected below. Its target holds a file so
    // that the last check can tell removing the link from emptying the directory behind it.
    emulated::MakeJunction(u"C:\\T\\link", u"C:\\Target");

    EXPECT_TRUE(qv::DeleteTree(u"C:\\T"));
    // The read-only file and the link; not the two plain files, nor C:\T, a or a\empty.
    EXPECT_EQ(CallsOf("SetFileAttributesW"), 2);
    EXPECT_FALSE(emulated::Exists(u"C:\\T"));
    EXPECT_TRUE(emulated::Exists(u"C:\\Target\\kept.txt"));
}

// The parent directory is missing as well, so the path fails before its last part. That still
// counts as complete: the result is true and nothing is registered, which lets a removal be
// repeated.
TEST_F(DeleteTreeTest, AbsentDirectoryIsAlreadyDone) {
    EXPECT_TRUE(qv::DeleteTree(u"C:\\Nowhere\\Quorvel.ofx.bundle"));
    EXPECT_TRUE(emulated::RestartDeletions().empty());
    EXPECT_EQ(emulated::OpenHandleCount(), 0);
}

TEST_F(DeleteTreeTest, FileHeldOpenIsDeferredWithEveryDirectoryAboveIt) {
    emulated::WriteFile(u"C:\\T\\top.txt", "t");
    emulated::WriteFile(u"C:\\T\\a\\mid.txt", "m");
    emulated::WriteFile(u"C:\\T\\a\\b\\held.ofx", "held");
    emulated::WriteFile(u"C:\\T\\a\\b\\beside.txt", "b");
    emulated::WriteFile(u"C:\\T\\c\\other.txt", "o");
    // Sharing for reading but not for deletion makes any attempt to delete the file fail while the
    // hold lasts.
    const int hold = emulated::HoldOpen(u"C:\\T\\a\\b\\held.ofx", plat::FILE_SHARE_READ);

    EXPECT_FALSE(qv::DeleteTree(u"C:\\T"));

    // Innermost first: a directory is registered only after what it contains.
    const std::vector<std::u16string> expected = {u"C:\\T\\a\\b\\held.ofx", u"C:\\T\\a\\b", u"C:\\T\\a", u"C:\\T"};
    EXPECT_EQ(emulated::RestartDeletions(), expected);
    const Tree left = {{u"a\\", ""}, {u"a\\b\\", ""}, {u"a\\b\\held.ofx", "held"}};
    EXPECT_EQ(emulated::Snapshot(u"C:\\T"), left);
    // The test's own hold is given up first, so the zero below speaks only of handles that
    // DeleteTree opened.
    emulated::Release(hold);
    EXPECT_EQ(emulated::OpenHandleCount(), 0);
}

// Three separate calls, from the innermost directory outwards. Each has to find the held file
// again and report false, even though an earlier call has already dealt with the same path. Only
// the results are checked here, not the list of registrations.
TEST_F(DeleteTreeTest, DeferredFileMakesEveryLevelIncomplete) {
    emulated::WriteFile(u"C:\\T\\a\\b\\held.ofx", "held");
    const int hold = emulated::HoldOpen(u"C:\\T\\a\\b\\held.ofx", 0);
    EXPECT_FALSE(qv::DeleteTree(u"C:\\T\\a\\b"));
    EXPECT_FALSE(qv::DeleteTree(u"C:\\T\\a"));
    EXPECT_FALSE(qv::DeleteTree(u"C:\\T"));
    emulated::Release(hold);
}

TEST_F(DeleteTreeTest, FileOpenWithDeleteSharingGoesNow) {
    emulated::WriteFile(u"C:\\T\\shared.txt", "s");
    // With delete sharing granted, an open handle is no obstacle. The hold lasts through the whole
    // call, yet the file and its directory must count as gone now, not at restart.
    const int hold = emulated::HoldOpen(u"C:\\T\\shared.txt",
                                        plat::FILE_SHARE_READ | plat::FILE_SHARE_WRITE | plat::FILE_SHARE_DELETE);
    EXPECT_TRUE(qv::DeleteTree(u"C:\\T"));
    EXPECT_TRUE(emulated::RestartDeletions().empty());
    emulated::Release(hold);
}

// The parameter is the name of the subdirectory that holds the file kept open.
class DeleteTreeStuckSubdirectory : public FreshMachineParamTest<const char16_t*> {};

// Whichever subdirectory is stuck, the ones enumerated before and after it go.
TEST_P(DeleteTreeStuckSubdirectory, DoesNotStopTheRest) {
    const std::u16string stuck = GetParam();
    for (const char16_t* name : {u"a", u"m", u"z"}) {
        emulated::WriteFile(std::u16string(u"C:\\T\\") + name + u"\\f.txt", "f");
        emulated::WriteFile(std::u16string(u"C:\\T\\") + name + u"\\inner\\g.txt", "g");
    }
    // These two names sort before "a" and after "z", so there are plain files on both sides of the
    // subdirectories.
    emulated::WriteFile(u"C:\\T\\0.txt", "0");
    emulated::WriteFile(u"C:\\T\\zz.txt", "z");
    const std::u16string held = u"C:\\T\\" + stuck + u"\\f.txt";
    const int hold = emulated::HoldOpen(held, 0);

    EXPECT_FALSE(qv::DeleteTree(u"C:\\T"));

    const Tree left = {{stuck + u"\\", ""}, {stuck + u"\\f.txt", "f"}};
    EXPECT_EQ(emulated::Snapshot(u"C:\\T"), left);
    const std::vector<std::u16string> expected = {held, u"C:\\T\\" + stuck, u"C:\\T"};
    EXPECT_EQ(emulated::RestartDeletions(), expected);
    emulated::Release(hold);
    EXPECT_EQ(emulated::OpenHandleCount(), 0);
}

// Without a name generator the cases are numbered by position: /0 is "a", /1 is "m" and /2 is "z".
INSTANTIATE_TEST_SUITE_P(FirstMiddleLast, DeleteTreeStuckSubdirectory, ::testing::Values(u"a", u"m", u"z"));

TEST_F(DeleteTreeTest, JunctionInsideIsRemovedWithoutTouchingItsTarget) {
    emulated::WriteFile(u"C:\\Elsewhere\\precious.txt", "keep me");
    emulated::WriteFile(u"C:\\Elsewhere\\sub\\more.txt", "and me");
    emulated::WriteFile(u"C:\\T\\own.txt", "mine");
    emulated::MakeJunction(u"C:\\T\\Contents\\link", u"C:\\Elsewhere");

    EXPECT_TRUE(qv::DeleteTree(u"C:\\T"));

    EXPECT_FALSE(emulated::Exists(u"C:\\T"));
    // The whole target tree is compared, so a file lost from its subdirectory would show as well
    // as one lost from its top.
    const Tree target = {{u"precious.txt", "keep me"}, {u"sub\\", ""}, {u"sub\\more.txt", "and me"}};
    EXPECT_EQ(emulated::Snapshot(u"C:\\Elsewhere"), target);
    EXPECT_TRUE(emulated::RestartDeletions().empty());
}

// A tree that starts at a link is the link alone: what it points to is never listed.
TEST_F(DeleteTreeTest, ATreeThatStartsAtALinkIsTheLinkAlone) {
    // removable decides both whether a failure is injected and what is expected: the result,
    // whether the link still exists and whether it is registered.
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
        // A new machine for each row. The call log, the registrations and the injected failure of
        // one row must not reach the next, because the checks below expect exact values.
        machine_.emplace();
        emulated::WriteFile(u"C:\\Elsewhere\\precious.txt", "keep me");
        emulated::WriteFile(u"C:\\Elsewhere\\sub\\more.txt", "and me");
        const Tree before = emulated::Snapshot(u"C:\\Elsewhere");
        emulated::MakeJunction(u"C:\\Work\\T", row.target);
        if (!row.removable) emulated::FailFunction("RemoveDirectoryW", plat::ERROR_DIR_NOT_EMPTY);

        EXPECT_EQ(qv::DeleteTree(u"C:\\Work\\T"), row.removable);

        EXPECT_EQ(emulated::Exists(u"C:\\Work\\T"), !row.removable);
        EXPECT_EQ(emulated::Snapshot(u"C:\\Elsewhere"), before);
        EXPECT_EQ(emulated::RestartDeletions(),
                  row.removable ? std::vector<std::u16string>{} : std::vector<std::u16string>{u"C:\\Work\\T"});
        // Zero listings shows that the link was recognised before any search began. The snapshots
        // taken in this loop do not appear in the call log, or this count could not hold.
        EXPECT_EQ(CallsOf("FindFirstFileW"), 0);
        EXPECT_EQ(emulated::OpenHandleCount(), 0);
    }
}

// Under Wine a Linux symbolic link to a file shows as a plain file, and a
// deletion by its name or through a handle to it deletes what it points to.
// A plain file is deleted through its own handle with no stand-in; an entry
// whose handle reaches another file goes the stand-in's way, so the link goes
// and its target keeps its bytes.
TEST_F(DeleteTreeTest, AFileLinkThatLooksLikeAFileIsDeletedAsALink) {
    emulated::WriteFile(u"C:\\Users\\dev\\notes.txt", "the user's notes");
    emulated::WriteFile(u"C:\\T\\plain.txt", "p");
    emulated::WriteFile(u"C:\\T\\sub\\plain2.txt", "p");
    emulated::MakeUnmarkedFileLink(u"C:\\T\\sub\\notes.txt", u"C:\\Users\\dev\\notes.txt");
    emulated::MakeUnmarkedFileLink(u"C:\\T\\other.txt", u"C:\\Users\\dev\\notes.txt");
    // Precondition: the link must not carry the reparse attribute. If it did, the ordinary link
    // handling would take it and this test would prove nothing about links that look like files.
    ASSERT_EQ(emulated::Attributes(u"C:\\T\\sub\\notes.txt") & plat::FILE_ATTRIBUTE_REPARSE_POINT, 0u);
    const auto before = emulated::Snapshot(u"C:\\Users\\dev");

    EXPECT_TRUE(qv::DeleteTree(u"C:\\T"));

    EXPECT_FALSE(emulated::Exists(u"C:\\T"));
    EXPECT_EQ(emulated::Snapshot(u"C:\\Users\\dev"), before);
    // A stand-in's move for each link, none for the plain files.
    EXPECT_EQ(CallsOf("MoveFileExW"), 2);
    EXPECT_TRUE(emulated::RestartDeletions().empty());
    EXPECT_EQ(emulated::OpenHandleCount(), 0);
}

TEST_F(DeleteTreeTest, FileThatCannotBeDeletedIsDeferredAndTheRestGoes) {
    emulated::WriteFile(u"C:\\T\\a.txt", "a");
    emulated::WriteFile(u"C:\\T\\b.txt", "b");
    // The first file refuses its deletion both through its handle and by its name.
    emulated::FailFunction("SetFileInformationByHandle", plat::ERROR_ACCESS_DENIED, 1);
    // Each failure is set for one call, so the first file uses up both and the second is deleted
    // normally.
    emulated::FailFunction("DeleteFileW", plat::ERROR_ACCESS_DENIED, 1);

    EXPECT_FALSE(qv::DeleteTree(u"C:\\T"));

    // Asserted, not just expected, because the next line indexes the second element. Which file
    // came first depends on the enumeration order, so the test does not name it; only the
    // directory's place after it is fixed.
    ASSERT_EQ(emulated::RestartDeletions().size(), 2u);
    EXPECT_EQ(emulated::RestartDeletions()[1], u"C:\\T");
    EXPECT_EQ(emulated::Snapshot(u"C:\\T").size(), 1u);
}

// In every row registered is the opposite of expectedResult: a false result goes with a
// registration for restart, a true one with none.
struct TopRemoval {
    const char* name;
    plat::DWORD error;
    bool expectedResult;
    bool registered;
};
// Parameters show up in test names and failure messages by their name.
void PrintTo(const TopRemoval& c, std::ostream* os) { *os << c.name; }

// Runs once for each error that removing the top directory can report.
class DeleteTreeTopDirectory : public FreshMachineParamTest<TopRemoval> {};

TEST_P(DeleteTreeTopDirectory, FailedRemovalOfTheDirectoryItself) {
    const TopRemoval& c = GetParam();
    // An empty directory leaves its own removal as the only step that can fail.
    emulated::MakeDirectory(u"C:\\T");
    emulated::FailFunction("RemoveDirectoryW", c.error, 1);

    EXPECT_EQ(qv::DeleteTree(u"C:\\T"), c.expectedResult);

    if (c.registered) {
        EXPECT_EQ(emulated::RestartDeletions(), std::vector<std::u16string>{u"C:\\T"});
    } else {
        EXPECT_TRUE(emulated::RestartDeletions().empty());
    }
}

// The generator puts the row names into the test names, where GoogleTest accepts only letters,
// digits and underscores, and no duplicates. A new row needs a name of that kind.
INSTANTIATE_TEST_SUITE_P(
    ByError, DeleteTreeTopDirectory,
    ::testing::Values(TopRemoval{"FileNotFoundMeansAbsent", plat::ERROR_FILE_NOT_FOUND, true, false},
                      TopRemoval{"PathNotFoundMeansAbsent", plat::ERROR_PATH_NOT_FOUND, true, false},
                      TopRemoval{"AccessDeniedIsDeferred", plat::ERROR_ACCESS_DENIED, false, true},
                      TopRemoval{"NotEmptyIsDeferred", plat::ERROR_DIR_NOT_EMPTY, false, true},
                      TopRemoval{"SharingViolationIsDeferred", plat::ERROR_SHARING_VIOLATION, false, true}),
    [](const ::testing::TestParamInfo<TopRemoval>& info) { return std::string(info.param.name); });

TEST_F(DeleteTreeTest, DirectoryThatCannotBeListedButExistsIsDeferred) {
    emulated::WriteFile(u"C:\\T\\f.txt", "f");
    // With the listing refused, f.txt is never seen, so it is neither deleted nor registered. Only
    // the directory is, and the result is false.
    emulated::FailFunction("FindFirstFileW", plat::ERROR_ACCESS_DENIED, 1);
    EXPECT_FALSE(qv::DeleteTree(u"C:\\T"));
    EXPECT_EQ(emulated::RestartDeletions(), std::vector<std::u16string>{u"C:\\T"});
    EXPECT_TRUE(emulated::Exists(u"C:\\T\\f.txt"));
}

TEST_F(DeleteTreeTest, PathOfThirtyTwoThousandCharactersIsHandled) {
    // One component of 32000 characters after the drive, 32003 in all, just below the Windows
    // limit of 32767 for extended paths.
    const std::u16string longPath = u"C:\\" + std::u16string(32000, u'q');
    const bool complete = qv::DeleteTree(longPath);
    // Nothing there: whatever the system says about the path, a false result must have registered it.
    EXPECT_EQ(complete, emulated::RestartDeletions().empty());
    EXPECT_EQ(qv::TreeSize(longPath), 0u);
    // There is no result to check here; the call only has to return and leave no handle open.
    qv::SweepLeftovers(longPath);
    EXPECT_EQ(emulated::OpenHandleCount(), 0);
}

TEST_F(DeleteTreeTest, EverySearchIsClosed) {
    emulated::WriteFile(u"C:\\T\\a\\b\\c\\f.txt", "f");
    emulated::WriteFile(u"C:\\T\\d\\g.txt", "g");
    EXPECT_TRUE(qv::DeleteTree(u"C:\\T"));
    // One search per directory: T, a, a\b, a\b\c and d. A new directory in the setup raises both
    // this count and the one for FindClose.
    EXPECT_EQ(CallsOf("FindFirstFileW"), 5);
    EXPECT_EQ(CallsOf("FindClose"), 5);
    EXPECT_EQ(emulated::OpenHandleCount(), 0);
}

}  // namespace
