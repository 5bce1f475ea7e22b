// The emulated file system: paths, attributes, file creation and writing,
// deletion, share modes, moves, directory creation, junctions, a full disk.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "EmulationTesting.h"

namespace qvtest {
namespace {

using namespace plat;

// Checks the emulated file system against the results and error codes of Win32, mostly through
// tables of a call's input and the code it should give. Each test lays out files with the
// emulated:: helpers, runs the Win32 call under test, and then reads the state back through the
// helpers or, where the exact spelling counts, through the Linux path. Rows that must fail share
// one tree, so a refused call also has to leave that tree as it was. Handles and holds opened by a
// test are released before the steps that need the file free.
struct PathCase {
    const char16_t* path;
    DWORD attributes;  // INVALID_FILE_ATTRIBUTES: fails with `error`
    // Compared only in rows that fail; the 0 in the other rows is a filler.
    DWORD error;
};

class EmulationFilesTest : public EmulationTest {
protected:
    // Opens for writing and, unless told otherwise, shares nothing and empties an existing file.
    // The caller owns the handle and has to close it before the file can be deleted or moved.
    HANDLE Create(const std::u16string& path, DWORD share = 0, DWORD disposition = CREATE_ALWAYS) {
        return CreateFileW(path.c_str(), GENERIC_WRITE, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    }
};

TEST_F(EmulationFilesTest, PathsAreNormalisedAndMatchedLikeWin32) {
    emulated::WriteFile(u"C:\\Data\\Report.TXT", "x");
    emulated::MakeDirectory(u"C:\\Data\\Sub");
    // 3 + 256 = 259 characters fit into MAX_PATH with the terminator, so only the single name is
    // too long, being over 255.
    const std::u16string longName(256, u'n');                         // in a path of 259 characters
    const std::u16string deep = u"C:\\" + std::u16string(257, u'a');  // 260 characters
    // The first five rows spell the same file in different ways: other case, forward slashes,
    // trailing dots and spaces, doubled separators and dot parts. In the failing rows a missing
    // last name gives ERROR_FILE_NOT_FOUND, while a missing parent, a file used as a directory, an
    // unknown drive or a name without a full path gives ERROR_PATH_NOT_FOUND. Forbidden characters
    // give ERROR_INVALID_NAME.
    const PathCase cases[] = {
        {u"C:\\Data\\Report.TXT", FILE_ATTRIBUTE_ARCHIVE, 0},
        {u"c:\\data\\report.txt", FILE_ATTRIBUTE_ARCHIVE, 0},
        {u"C:/Data/Report.txt", FILE_ATTRIBUTE_ARCHIVE, 0},
        {u"C:\\Data\\Report.txt. . ", FILE_ATTRIBUTE_ARCHIVE, 0},
        {u"C:\\Data\\\\.\\Sub\\..\\Report.txt", FILE_ATTRIBUTE_ARCHIVE, 0},
        {u"C:\\Data\\Sub", FILE_ATTRIBUTE_DIRECTORY, 0},
        {u"C:\\Data\\Missing.txt", INVALID_FILE_ATTRIBUTES, ERROR_FILE_NOT_FOUND},
        {u"C:\\Missing\\Report.txt", INVALID_FILE_ATTRIBUTES, ERROR_PATH_NOT_FOUND},
        {u"C:\\Data\\Report.txt\\x", INVALID_FILE_ATTRIBUTES, ERROR_PATH_NOT_FOUND},
        {u"Data\\Report.txt", INVALID_FILE_ATTRIBUTES, ERROR_PATH_NOT_FOUND},
        {u"\\\\server\\share\\x", INVALID_FILE_ATTRIBUTES, ERROR_PATH_NOT_FOUND},
        {u"Q:\\x", INVALID_FILE_ATTRIBUTES, ERROR_PATH_NOT_FOUND},
        {u"C:\\Data\\a<b", INVALID_FILE_ATTRIBUTES, ERROR_INVALID_NAME},
        {u"C:\\Data\\a:b", INVALID_FILE_ATTRIBUTES, ERROR_INVALID_NAME},
        {u"C:\\Data\\a?b", INVALID_FILE_ATTRIBUTES, ERROR_INVALID_NAME},
        {u"C:\\Data\\a\x1f", INVALID_FILE_ATTRIBUTES, ERROR_INVALID_NAME},
    };
    for (const PathCase& c : cases) {
        SCOPED_TRACE(emulated::U8(c.path));
        auto [attributes, error] = WithError([&] { return GetFileAttributesW(c.path); });
        EXPECT_EQ(attributes, c.attributes);
        // A successful call need not reset the last error, so it means something only after a
        // failure.
        if (c.attributes == INVALID_FILE_ATTRIBUTES) {
            EXPECT_EQ(error, c.error);
        }
    }
    auto [a1, e1] = WithError([&] { return GetFileAttributesW((u"C:\\" + longName).c_str()); });
    EXPECT_EQ(a1, INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(e1, ERROR_FILENAME_EXCED_RANGE);
    auto [a2, e2] = WithError([&] { return GetFileAttributesW(deep.c_str()); });
    // The name of 257 characters is too long as well, yet the code is that of the path: the limit
    // on the whole path is checked before the single name.
    EXPECT_EQ(a2, INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(e2, ERROR_PATH_NOT_FOUND) << "no long-path awareness: MAX_PATH applies";
    // 40003 characters exceed even the 32767 that Windows allows for an extended path, and this
    // gives a different code than passing MAX_PATH does.
    const std::u16string huge = u"C:\\" + std::u16string(40000, u'a');
    auto [a3, e3] = WithError([&] { return GetFileAttributesW(huge.c_str()); });
    EXPECT_EQ(a3, INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(e3, ERROR_FILENAME_EXCED_RANGE);
}

TEST_F(EmulationFilesTest, NamesMatchWithoutCaseBeyondAscii) {
    emulated::WriteFile(u"C:\\\u00C9t\u00E9\\\u0414\u043E\u043C.txt", "x");  // "Été\Дом.txt"
    // Each letter has the opposite case of the stored name, accented and Cyrillic ones included,
    // so folding only A to Z would not find the file.
    EXPECT_EQ(GetFileAttributesW(u"C:\\\u00E9T\u00C9\\\u0434\u041E\u041C.TXT"), FILE_ATTRIBUTE_ARCHIVE);
    // A new entry keeps the case it was given.
    HANDLE file = Create(u"C:\\\u00E9t\u00E9\\NewName.Txt");
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
    // Asked on the Linux side, where case counts: the file must have the new spelling and lie in
    // the directory as first spelled, not in a second one named by the call.
    EXPECT_TRUE(std::filesystem::exists(emulated::LinuxPath(u"C:\\\u00C9t\u00E9") + "/NewName.Txt"));
}

TEST_F(EmulationFilesTest, CreateWriteAndOverwrite) {
    HANDLE file = Create(u"C:\\Dir\\f.bin");
    // The lambda makes no call of its own; it only pairs the earlier result with the error that
    // the create above left, so no other call may come between.
    auto [missing, error] = WithError([&] { return file; });
    EXPECT_EQ(missing, INVALID_HANDLE_VALUE);
    EXPECT_EQ(error, ERROR_PATH_NOT_FOUND);

    emulated::MakeDirectory(u"C:\\Dir");
    file = Create(u"C:\\Dir\\f.bin");
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_EQ(emulated::OpenHandleCount(), 1);
    // Starts with a wrong value to show that the write itself sets the count.
    DWORD written = 7;
    ASSERT_TRUE(WriteFile(file, "hello ", 6, &written, nullptr));
    EXPECT_EQ(written, 6u);
    ASSERT_TRUE(WriteFile(file, "world", 5, &written, nullptr));
    EXPECT_TRUE(CloseHandle(file));
    EXPECT_EQ(emulated::OpenHandleCount(), 0);
    EXPECT_EQ(emulated::ReadFile(u"C:\\dir\\F.BIN"), std::optional<std::string>("hello world"));
    // One entry for each write call, so a program's choice of piece size can be checked: 6 and 5,
    // not 11.
    EXPECT_EQ(emulated::WriteSizes(), (std::vector<std::uint32_t>{6, 5}));

    // CREATE_ALWAYS empties an existing file and says so.
    file = Create(u"C:\\Dir\\F.bin");
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // The open succeeded, yet the last error tells that the file was there before. It has to be
    // read before CloseHandle, which may change it.
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    CloseHandle(file);
    EXPECT_EQ(emulated::ReadFile(u"C:\\Dir\\f.bin"), std::optional<std::string>(""));

    // CREATE_NEW refuses an existing file with ERROR_FILE_EXISTS, a different code than the one
    // CREATE_ALWAYS leaves after success.
    auto [again, exists] = WithError([&] { return Create(u"C:\\Dir\\f.bin", 0, CREATE_NEW); });
    EXPECT_EQ(again, INVALID_HANDLE_VALUE);
    EXPECT_EQ(exists, ERROR_FILE_EXISTS);
    auto [dir, denied] = WithError([&] { return Create(u"C:\\Dir"); });
    EXPECT_EQ(dir, INVALID_HANDLE_VALUE);
    EXPECT_EQ(denied, ERROR_ACCESS_DENIED);

    // This handle was closed after the overwrite above, so the second close must be refused rather
    // than touch a later handle.
    auto [closed, invalid] = WithError([&] { return CloseHandle(file); });
    EXPECT_FALSE(closed);
    EXPECT_EQ(invalid, ERROR_INVALID_HANDLE);
}

TEST_F(EmulationFilesTest, ReadOnlyHiddenAndDeviceNamesRefuseCreation) {
    emulated::WriteFile(u"C:\\D\\ro.txt", "keep");
    emulated::SetAttributes(u"C:\\D\\ro.txt", FILE_ATTRIBUTE_READONLY);
    emulated::WriteFile(u"C:\\D\\hidden.txt", "keep");
    // CREATE_ALWAYS fails on an existing hidden file unless the call passes the hidden attribute
    // too, and Create passes only FILE_ATTRIBUTE_NORMAL.
    emulated::SetAttributes(u"C:\\D\\hidden.txt", FILE_ATTRIBUTE_HIDDEN);
    // The device names are the product's own rule: port 0, the superscript
    // digits, the console and clock devices, a space before the extension.
    for (const char16_t* path : {u"C:\\D\\ro.txt", u"C:\\D\\hidden.txt", u"C:\\D\\CON", u"C:\\D\\nul.txt",
                                 u"C:\\D\\com1.log", u"C:\\D\\LPT9", u"C:\\D\\COM0", u"C:\\D\\lpt\u00B9.txt",
                                 u"C:\\D\\CONIN$", u"C:\\D\\conout$.log", u"C:\\D\\CLOCK$", u"C:\\D\\NUL .txt"}) {
        SCOPED_TRACE(emulated::U8(path));
        auto [file, error] = WithError([&] { return Create(path); });
        EXPECT_EQ(file, INVALID_HANDLE_VALUE);
        EXPECT_EQ(error, ERROR_ACCESS_DENIED);
    }
    // The refusal must come before the file is emptied, otherwise the error would be right and the
    // content lost.
    EXPECT_EQ(emulated::ReadFile(u"C:\\D\\ro.txt"), std::optional<std::string>("keep"));
    EXPECT_FALSE(emulated::Exists(u"C:\\D\\CON"));
    HANDLE ok = Create(u"C:\\D\\CONSOLE.txt");  // only the exact device names are reserved
    EXPECT_NE(ok, INVALID_HANDLE_VALUE);
    CloseHandle(ok);
}

TEST_F(EmulationFilesTest, AttributesAreKeptBesideTheFilesAndFollowMoves) {
    emulated::WriteFile(u"C:\\A\\f.txt", "x");
    emulated::MakeDirectory(u"C:\\A\\Sub");
    EXPECT_TRUE(
        SetFileAttributesW(u"C:\\A\\F.TXT", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
    // The new set replaces the old one: the archive bit that a fresh file carries is gone.
    EXPECT_EQ(GetFileAttributesW(u"C:\\A\\f.txt"),
              FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
    EXPECT_TRUE(SetFileAttributesW(u"C:\\A\\Sub", FILE_ATTRIBUTE_HIDDEN));
    // The directory bit is not the caller's to set or clear; only HIDDEN was passed, and both are
    // read back.
    EXPECT_EQ(GetFileAttributesW(u"C:\\A\\Sub"), FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN);

    // Only the parent is renamed, so attributes stored by path have to be carried over for the
    // entries below it as well.
    ASSERT_TRUE(MoveFileExW(u"C:\\A", u"C:\\B", 0));
    EXPECT_EQ(GetFileAttributesW(u"C:\\B\\f.txt"),
              FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
    EXPECT_EQ(GetFileAttributesW(u"C:\\B\\Sub"), FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN);

    // Read-only blocks deletion, which also shows that the bit still works after the move and is
    // not merely reported.
    auto [deleted, error] = WithError([] { return DeleteFileW(u"C:\\B\\f.txt"); });
    EXPECT_FALSE(deleted);
    EXPECT_EQ(error, ERROR_ACCESS_DENIED);
    EXPECT_TRUE(SetFileAttributesW(u"C:\\B\\f.txt", FILE_ATTRIBUTE_NORMAL));
    // FILE_ATTRIBUTE_NORMAL stands for no attribute at all, so it clears the read-only bit and is
    // read back only while nothing else is set.
    EXPECT_EQ(GetFileAttributesW(u"C:\\B\\f.txt"), FILE_ATTRIBUTE_NORMAL);
    EXPECT_TRUE(DeleteFileW(u"C:\\B\\f.txt"));

    // A new file of the same name starts with fresh attributes.
    emulated::WriteFile(u"C:\\B\\f.txt", "y");
    // NORMAL here would mean that the record of the deleted file had been applied to its
    // successor.
    EXPECT_EQ(GetFileAttributesW(u"C:\\B\\f.txt"), FILE_ATTRIBUTE_ARCHIVE);
}

TEST_F(EmulationFilesTest, DeleteAndRemoveDirectoryErrors) {
    emulated::WriteFile(u"C:\\T\\f.txt", "x");
    struct Case {
        // A pointer to the call lets deletions and directory removals share one table.
        BOOL (*call)(LPCWSTR);
        const char16_t* path;
        DWORD error;
    };
    // The rows depend on f.txt being present: it makes C:\T non-empty and is the file that
    // RemoveDirectoryW refuses. Since each row fails, their order does not matter.
    const Case cases[] = {
        {DeleteFileW, u"C:\\T\\none.txt", ERROR_FILE_NOT_FOUND},
        {DeleteFileW, u"C:\\None\\f.txt", ERROR_PATH_NOT_FOUND},
        {DeleteFileW, u"C:\\T", ERROR_ACCESS_DENIED},
        {RemoveDirectoryW, u"C:\\T", ERROR_DIR_NOT_EMPTY},
        {RemoveDirectoryW, u"C:\\T\\none", ERROR_FILE_NOT_FOUND},
        {RemoveDirectoryW, u"C:\\None\\none", ERROR_PATH_NOT_FOUND},
        {RemoveDirectoryW, u"C:\\T\\f.txt", 267},  // ERROR_DIRECTORY
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(emulated::U8(c.path));
        auto [ok, error] = WithError([&] { return c.call(c.path); });
        EXPECT_FALSE(ok);
        EXPECT_EQ(error, c.error);
    }
    // The file has to go first, because the directory can be removed only when empty.
    EXPECT_TRUE(DeleteFileW(u"C:\\t\\F.txt"));
    EXPECT_TRUE(RemoveDirectoryW(u"C:\\t"));
    EXPECT_FALSE(emulated::Exists(u"C:\\T"));
}

TEST_F(EmulationFilesTest, ShareModesBlockDeletionAndRenamesUpTheChain) {
    emulated::WriteFile(u"C:\\Top\\Mid\\held.dll", "x");
    emulated::WriteFile(u"C:\\Top\\Mid\\free.txt", "x");
    emulated::WriteFile(u"C:\\Top\\Other\\y.txt", "y");
    // Deleting and renaming need delete access, which this hold does not share; reading and
    // writing by others it does allow.
    const int hold = emulated::HoldOpen(u"C:\\Top\\Mid\\held.dll", FILE_SHARE_READ | FILE_SHARE_WRITE);
    // 0 would mean that nothing is held, and the refusals below would then test nothing.
    ASSERT_NE(hold, 0);

    auto [deleted, deleteError] = WithError([] { return DeleteFileW(u"C:\\Top\\Mid\\held.dll"); });
    EXPECT_FALSE(deleted);
    EXPECT_EQ(deleteError, ERROR_SHARING_VIOLATION);
    auto [renamed, renameError] = WithError([] { return MoveFileExW(u"C:\\Top\\Mid\\held.dll", u"C:\\Top\\h", 0); });
    EXPECT_FALSE(renamed);
    EXPECT_EQ(renameError, ERROR_SHARING_VIOLATION);
    // The held file itself gives a sharing violation, but a directory above it gives access
    // denied, whether it is the direct parent or one level further up.
    for (const char16_t* dir : {u"C:\\Top\\Mid", u"C:\\Top"}) {
        SCOPED_TRACE(emulated::U8(dir));
        auto [moved, error] = WithError([&] { return MoveFileExW(dir, u"C:\\Aside", 0); });
        EXPECT_FALSE(moved);
        EXPECT_EQ(error, ERROR_ACCESS_DENIED);
    }
    // The holder reads and shares writing: the program may write only if it shares reading.
    auto [shared, shareError] = WithError(
        [] { return CreateFileW(u"C:\\Top\\Mid\\held.dll", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr); });
    // Sharing is checked in both directions: the holder permits writing, but this open shares
    // nothing and so does not permit the holder's reading.
    EXPECT_EQ(shared, INVALID_HANDLE_VALUE);
    EXPECT_EQ(shareError, ERROR_SHARING_VIOLATION);
    // FILE_SHARE_READ accepts the holder and is all that was lacking. OPEN_EXISTING leaves the
    // content alone.
    HANDLE both =
        CreateFileW(u"C:\\Top\\Mid\\held.dll", GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(both, INVALID_HANDLE_VALUE);
    CloseHandle(both);

    // Everything beside it goes, and a sibling directory moves.
    EXPECT_TRUE(DeleteFileW(u"C:\\Top\\Mid\\free.txt"));
    EXPECT_TRUE(MoveFileExW(u"C:\\Top\\Other", u"C:\\Other2", 0));

    emulated::Release(hold);
    // The same move as the refused one now works, so the hold was the only obstacle.
    EXPECT_TRUE(MoveFileExW(u"C:\\Top", u"C:\\Aside", 0));
    EXPECT_TRUE(DeleteFileW(u"C:\\Aside\\Mid\\held.dll"));
}

TEST_F(EmulationFilesTest, DeleteSharingAllowsDeletionAndTheOpenFollowsARename) {
    emulated::WriteFile(u"C:\\S\\a.txt", "x");
    // Delete sharing is granted but write sharing is not, so one hold can show both a permitted
    // rename and a refused write.
    int hold = emulated::HoldOpen(u"C:\\S\\a.txt", FILE_SHARE_READ | FILE_SHARE_DELETE);
    EXPECT_TRUE(MoveFileExW(u"C:\\S", u"C:\\S2", 0));
    // The hold moved with the directory: the file there is still held.
    auto [created, error] = WithError([] {
        return CreateFileW(u"C:\\S2\\a.txt", GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
    });
    EXPECT_EQ(created, INVALID_HANDLE_VALUE);
    // The refusal under the new path comes from the missing write sharing. A hold remembered by
    // its old path would let this open through.
    EXPECT_EQ(error, ERROR_SHARING_VIOLATION);
    // Deletion succeeds while the hold is still open, since delete access was shared.
    EXPECT_TRUE(DeleteFileW(u"C:\\S2\\a.txt"));
    emulated::Release(hold);

    // The program's own handle without delete sharing blocks its directory's rename too.
    emulated::WriteFile(u"C:\\P\\b.txt", "x");
    // Share mode 0 leaves out delete sharing, so the program's own open file counts against the
    // rename just like one held by somebody else.
    HANDLE mine = CreateFileW(u"C:\\P\\b.txt", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(mine, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(MoveFileExW(u"C:\\P", u"C:\\P2", 0));
    CloseHandle(mine);
    EXPECT_TRUE(MoveFileExW(u"C:\\P", u"C:\\P2", 0));
}

TEST_F(EmulationFilesTest, MovesNeverReplaceAndStayOnTheirDrive) {
    emulated::WriteFile(u"C:\\M\\a.txt", "a");
    emulated::WriteFile(u"C:\\M\\b.txt", "b");
    struct Case {
        const char16_t* from;
        const char16_t* to;
        DWORD error;
    };
    // In the first row B.TXT is the existing b.txt, because names match without case. The drive
    // rows fail for lack of MOVEFILE_COPY_ALLOWED, for a file and a directory alike. A missing
    // source gives ERROR_FILE_NOT_FOUND, a missing parent on either side ERROR_PATH_NOT_FOUND, and
    // a directory cannot be moved into itself.
    const Case cases[] = {
        {u"C:\\M\\a.txt", u"C:\\M\\B.TXT", ERROR_ALREADY_EXISTS},
        {u"C:\\M\\a.txt", u"D:\\a.txt", ERROR_NOT_SAME_DEVICE},
        {u"C:\\M", u"D:\\M", ERROR_NOT_SAME_DEVICE},
        {u"C:\\M\\none.txt", u"C:\\M\\c.txt", ERROR_FILE_NOT_FOUND},
        {u"C:\\None\\x", u"C:\\M\\c.txt", ERROR_PATH_NOT_FOUND},
        {u"C:\\M\\a.txt", u"C:\\None\\a.txt", ERROR_PATH_NOT_FOUND},
        {u"C:\\M", u"C:\\M\\Inside", ERROR_SHARING_VIOLATION},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(emulated::U8(c.from) + " -> " + emulated::U8(c.to));
        auto [moved, error] = WithError([&] { return MoveFileExW(c.from, c.to, 0); });
        EXPECT_FALSE(moved);
        EXPECT_EQ(error, c.error);
    }
    // The refused moves have left the target's own content in place.
    EXPECT_EQ(emulated::ReadFile(u"C:\\M\\b.txt"), std::optional<std::string>("b"));

    EXPECT_TRUE(MoveFileExW(u"C:\\M\\a.txt", u"C:\\M\\b.txt", MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(emulated::ReadFile(u"C:\\M\\b.txt"), std::optional<std::string>("a"));
    // With permission to copy, crossing drives works, and the source is gone afterwards as after a
    // plain move.
    EXPECT_TRUE(MoveFileExW(u"C:\\M\\b.txt", u"D:\\b.txt", MOVEFILE_COPY_ALLOWED));
    EXPECT_EQ(emulated::ReadFile(u"D:\\b.txt"), std::optional<std::string>("a"));
    EXPECT_FALSE(emulated::Exists(u"C:\\M\\b.txt"));

    // A change of case only is a rename of the same entry.
    emulated::WriteFile(u"C:\\M\\case.txt", "c");
    // The target name matches the source itself, so this must not be refused with
    // ERROR_ALREADY_EXISTS like the first row above.
    EXPECT_TRUE(MoveFileExW(u"C:\\M\\case.txt", u"C:\\M\\CASE.txt", 0));
    // The emulated lookup ignores case and would find either spelling, so the check goes to the
    // Linux directory.
    EXPECT_TRUE(std::filesystem::exists(emulated::LinuxPath(u"C:\\M") + "/CASE.txt"));
}

// A relative name is taken from the current directory once the program has
// set one (as a program that moves a file to a bare name finds it there on
// Windows); before that, and for the forms relative to a drive, it is not found.
TEST_F(EmulationFilesTest, RelativeNamesResolveAgainstTheCurrentDirectory) {
    emulated::WriteFile(u"C:\\M\\a.txt", "a");
    struct Case {
        const char16_t* name;
        DWORD error;  // 0: found
    };
    const Case before[] = {{u"a.txt", ERROR_PATH_NOT_FOUND}, {u"M\\a.txt", ERROR_PATH_NOT_FOUND}};
    // The part sub does not exist; it is cancelled by the dots in the text before the disk is
    // asked. A leading backslash or a drive without one is not resolved, although both would lead
    // to the same a.txt.
    const Case after[] = {{u"a.txt", 0},
                          {u"sub\\..\\a.txt", 0},
                          {u"none.txt", ERROR_FILE_NOT_FOUND},
                          {u"\\M\\a.txt", ERROR_PATH_NOT_FOUND},
                          {u"C:a.txt", ERROR_PATH_NOT_FOUND}};
    auto check = [](const Case& c) {
        SCOPED_TRACE(emulated::U8(c.name));
        auto [attributes, error] = WithError([&] { return GetFileAttributesW(c.name); });
        if (c.error == 0) {
            EXPECT_NE(attributes, INVALID_FILE_ATTRIBUTES);
        } else {
            EXPECT_EQ(attributes, INVALID_FILE_ATTRIBUTES);
            EXPECT_EQ(error, c.error);
        }
    };
    for (const Case& c : before) check(c);
    // Has to stand between the two loops: a.txt is looked up in both and is found only after this.
    ASSERT_TRUE(SetCurrentDirectoryW(u"C:\\M"));
    for (const Case& c : after) check(c);
    // Both names are relative, so the target too has to land in C:\M.
    EXPECT_TRUE(MoveFileExW(u"a.txt", u"b.txt", 0));
    EXPECT_EQ(emulated::ReadFile(u"C:\\M\\b.txt"), std::optional<std::string>("a"));
}

TEST_F(EmulationFilesTest, RestartDeletionsAreRecordedInOrder) {
    // Neither path exists: a deletion planned for the restart is only recorded. No target plus the
    // delay flag means delete.
    EXPECT_TRUE(MoveFileExW(u"C:\\gone\\a.txt", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
    EXPECT_TRUE(MoveFileExW(u"C:\\gone", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
    // Order matters to the caller, since a directory can be removed at restart only after the file
    // inside it.
    EXPECT_EQ(emulated::RestartDeletions(), (std::vector<std::u16string>{u"C:\\gone\\a.txt", u"C:\\gone"}));
    // Without the delay flag a missing target has no meaning and is refused.
    auto [moved, error] = WithError([] { return MoveFileExW(u"C:\\x", nullptr, 0); });
    EXPECT_FALSE(moved);
    EXPECT_EQ(error, ERROR_INVALID_PARAMETER);
}

TEST_F(EmulationFilesTest, ShCreateDirectoryExCreatesParentsAndReportsLikeTheShell) {
    // The result is the error code itself, with 0 for success, and missing parents are created on
    // the way.
    EXPECT_EQ(SHCreateDirectoryExW(nullptr, u"C:\\Program Files\\Common Files\\OFX\\Plugins", nullptr), 0);
    EXPECT_EQ(GetFileAttributesW(u"C:\\Program Files\\Common Files\\OFX\\Plugins"), FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(SHCreateDirectoryExW(nullptr, u"c:\\program files\\common files\\ofx\\plugins", nullptr),
              int(ERROR_ALREADY_EXISTS));
    EXPECT_FALSE(emulated::Exists(u"C:\\program files\\common files\\OFX\\Plugins\\x"));
    emulated::WriteFile(u"C:\\file.txt", "x");
    // A file in the place gives the same code as an existing directory, so a caller has to look at
    // the attributes to tell them apart.
    EXPECT_EQ(SHCreateDirectoryExW(nullptr, u"C:\\file.txt", nullptr), int(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(SHCreateDirectoryExW(nullptr, u"C:\\file.txt\\sub", nullptr), int(ERROR_PATH_NOT_FOUND));
    EXPECT_EQ(SHCreateDirectoryExW(nullptr, u"relative\\dir", nullptr), int(ERROR_BAD_PATHNAME));
    EXPECT_EQ(SHCreateDirectoryExW(nullptr, u"C:\\a|b", nullptr), int(ERROR_INVALID_NAME));
    EXPECT_EQ(SHCreateDirectoryExW(nullptr, u"C:\\x\\AUX", nullptr), int(ERROR_ACCESS_DENIED));
    EXPECT_EQ(SHCreateDirectoryExW(nullptr, u"Q:\\x", nullptr), int(ERROR_PATH_NOT_FOUND));
    // Directories have a shorter limit than files, because room for a short file name of 12
    // characters is kept: 260 - 12 = 248. With the drive, 3 + 244 = 247 still fits and 3 + 245 =
    // 248 does not; both names stay below 255, so only the path length decides.
    const std::u16string at247 = u"C:\\" + std::u16string(244, u'd');
    const std::u16string at248 = u"C:\\" + std::u16string(245, u'd');
    EXPECT_EQ(SHCreateDirectoryExW(nullptr, at248.c_str(), nullptr), int(ERROR_FILENAME_EXCED_RANGE));
    EXPECT_EQ(SHCreateDirectoryExW(nullptr, at247.c_str(), nullptr), 0);
}

TEST_F(EmulationFilesTest, JunctionsAreDirectoryReparsePointsRemovedWithoutTheirTarget) {
    emulated::WriteFile(u"C:\\Target\\keep.txt", "k");
    emulated::MakeJunction(u"C:\\Tree\\Link", u"C:\\Target");
    const DWORD junction = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
    // Asking for the link's own path describes the link; the next check, for a name below it, goes
    // through to the target.
    EXPECT_EQ(GetFileAttributesW(u"C:\\Tree\\Link"), junction);
    EXPECT_EQ(GetFileAttributesW(u"C:\\Tree\\link\\KEEP.txt"), FILE_ATTRIBUTE_ARCHIVE);
    // A junction counts as a directory, so DeleteFileW refuses it and RemoveDirectoryW is the call
    // that takes it away.
    auto [deleted, error] = WithError([] { return DeleteFileW(u"C:\\Tree\\Link"); });
    EXPECT_FALSE(deleted);
    EXPECT_EQ(error, ERROR_ACCESS_DENIED);

    // A file held through the junction blocks the target's rename, not the junction's.
    int hold = emulated::HoldOpen(u"C:\\Tree\\Link\\keep.txt", 0);
    EXPECT_FALSE(MoveFileExW(u"C:\\Target", u"C:\\Target2", 0));
    EXPECT_TRUE(MoveFileExW(u"C:\\Tree", u"C:\\Tree2", 0));
    emulated::Release(hold);

    // The target still holds a file, but the link is removed as an entry of its own, so
    // ERROR_DIR_NOT_EMPTY does not apply.
    EXPECT_TRUE(RemoveDirectoryW(u"C:\\Tree2\\Link"));
    EXPECT_FALSE(emulated::Exists(u"C:\\Tree2\\Link"));
    EXPECT_EQ(emulated::ReadFile(u"C:\\Target\\keep.txt"), std::optional<std::string>("k"));
}

TEST_F(EmulationFilesTest, AFullDiskWritesNothingOfAPieceThatDoesNotFit) {
    emulated::MakeDirectory(u"D:\\Out");
    // Of the 10 bytes, the first write uses 6 and leaves 4. Five more are refused as a whole, with
    // no 4 of them written, and a piece of exactly 4 still fits.
    emulated::SetDriveQuota(u'D', 10);
    HANDLE file = CreateFileW(u"D:\\Out\\f", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // A value that no write here produces, so the 0 after the failed write is known to have been
    // set by it or reset since.
    DWORD written = 99;
    EXPECT_TRUE(WriteFile(file, "123456", 6, &written, nullptr));
    EXPECT_FALSE(WriteFile(file, "abcde", 5, &written, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
    EXPECT_EQ(written, 0u);
    EXPECT_TRUE(WriteFile(file, "abcd", 4, &written, nullptr));
    CloseHandle(file);
    EXPECT_EQ(emulated::ReadFile(u"D:\\Out\\f"), std::optional<std::string>("123456abcd"));
    // The other drive is not limited.
    emulated::MakeDirectory(u"C:\\Out");
    file = CreateFileW(u"C:\\Out\\f", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    // 16 bytes would exceed the quota of 10, so success shows that the limit belongs to its drive.
    EXPECT_TRUE(WriteFile(file, "abcdefghijklmnop", 16, &written, nullptr));
    CloseHandle(file);
}

TEST_F(EmulationFilesTest, TempPathFollowsTheWin32ReturnRules) {
    char16_t buffer[MAX_PATH + 1] = {};
    const std::u16string temp = u"C:\\Users\\User\\AppData\\Local\\Temp\\";
    // When the text fits, the result is its length without the terminator: 33 here.
    EXPECT_EQ(GetTempPathW(MAX_PATH + 1, buffer), temp.size());
    EXPECT_EQ(std::u16string(buffer), temp);
    EXPECT_EQ(GetFileAttributesW(buffer), FILE_ATTRIBUTE_DIRECTORY);
    // Filled with a marker so that a partial copy into a buffer that is too small would show.
    char16_t small[4] = {u'z', u'z', u'z', u'z'};
    // When it does not fit, the result is the size needed with the terminator, 33 + 1 = 34. A
    // caller therefore has to compare the result with its buffer size before using the text.
    EXPECT_EQ(GetTempPathW(4, small), temp.size() + 1);
    EXPECT_EQ(small[0], u'z');
    emulated::MachineAnswers().tempPath = u"";
    EXPECT_EQ(GetTempPathW(MAX_PATH + 1, buffer), 0u);
}

// The defaults describe an open that failed: Open then fills in the error alone and leaves the
// rest as it stands here.
struct Opened {
    DWORD error = 0;  // why the open failed; 0 when it worked
    DWORD type = FILE_TYPE_UNKNOWN;
    bool hasInformation = false;
    DWORD attributes = 0;
    DWORD links = 0;
    std::u16string finalPath;
};

// What an open of `path` with `flags` names, as the program asks about it.
Opened Open(const std::u16string& path, DWORD flags) {
    Opened opened;
    // No access is requested and all sharing is granted, so looking at a file does not conflict
    // with other opens, and OPEN_EXISTING creates nothing.
    HANDLE handle = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        opened.error = GetLastError();
        return opened;
    }
    opened.type = GetFileType(handle);
    BY_HANDLE_FILE_INFORMATION information{};
    // For a device this fails, and the zeroed structure then yields 0 for both attributes and
    // links.
    opened.hasInformation = GetFileInformationByHandle(handle, &information) != 0;
    opened.attributes = information.dwFileAttributes;
    opened.links = information.nNumberOfLinks;
    char16_t buffer[MAX_PATH + 1] = {};
    const DWORD length =
        GetFinalPathNameByHandleW(handle, buffer, MAX_PATH + 1, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    // The returned length is that of the text only if the path fits the buffer; a failure returns
    // 0 and gives an empty string.
    opened.finalPath = std::u16string(buffer, length);
    CloseHandle(handle);
    return opened;
}

// What a handle names, as Windows tells it: a link opened as itself with
// FILE_FLAG_OPEN_REPARSE_POINT, else what the path leads to; a directory only
// with FILE_FLAG_BACKUP_SEMANTICS; a device as a character device without file
// information; and, with file links shown as Wine 8 shows them, the target of
// a link to a file even with FILE_FLAG_OPEN_REPARSE_POINT, as a plain file.
TEST_F(EmulationFilesTest, AnOpenHandleTellsWhatItReallyOpened) {
    emulated::WriteFile(u"C:\\Real\\file.txt", "x");
    emulated::MakeJunction(u"C:\\Via", u"C:\\Real");
    emulated::MakeJunction(u"C:\\Links\\file.lnk", u"C:\\Real\\file.txt");
    // Gives the real file a second name and thus a link count of 2. It is made on the Linux side
    // and needs C:\Links, so it has to follow the link created there above.
    std::filesystem::create_hard_link(emulated::LinuxPath(u"C:\\Real\\file.txt"),
                                      emulated::LinuxPath(u"C:\\Links\\second.txt"));
    emulated::MakeDevice(u"C:\\Links\\COM3");
    // The first flag opens a link instead of following it; the second is needed because the link
    // may be a directory.
    const DWORD link = FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS;
    struct Row {
        const char* name;
        bool asWine;
        std::u16string path;
        DWORD flags;
        DWORD error;
        DWORD type;
        DWORD attributes;
        DWORD links;
        std::u16string finalPath;
    };
    // A link count of 2 marks rows that reached the real file, whichever name was used, while
    // links and directories themselves have 1. The final path uses the stored spelling:
    // c:\via\FILE.TXT comes back as \\?\C:\Real\file.txt. A second hard link is an equal name, so
    // it is reported under its own path and not under the first.
    const Row rows[] = {
        {"a file through a directory link", false, u"c:\\via\\FILE.TXT", 0, 0, FILE_TYPE_DISK, FILE_ATTRIBUTE_ARCHIVE,
         2, u"\\\\?\\C:\\Real\\file.txt"},
        {"a file link, followed", false, u"C:\\Links\\file.lnk", 0, 0, FILE_TYPE_DISK, FILE_ATTRIBUTE_ARCHIVE, 2,
         u"\\\\?\\C:\\Real\\file.txt"},
        {"a file link, opened as itself", false, u"C:\\Links\\file.lnk", link, 0, FILE_TYPE_DISK,
         FILE_ATTRIBUTE_REPARSE_POINT, 1, u"\\\\?\\C:\\Links\\file.lnk"},
        {"a file link as Wine opens it", true, u"C:\\Links\\file.lnk", link, 0, FILE_TYPE_DISK, FILE_ATTRIBUTE_ARCHIVE,
         2, u"\\\\?\\C:\\Real\\file.txt"},
        {"a second hard link", false, u"C:\\Links\\second.txt", link, 0, FILE_TYPE_DISK, FILE_ATTRIBUTE_ARCHIVE, 2,
         u"\\\\?\\C:\\Links\\second.txt"},
        {"a directory", false, u"C:\\Real", FILE_FLAG_BACKUP_SEMANTICS, 0, FILE_TYPE_DISK, FILE_ATTRIBUTE_DIRECTORY, 1,
         u"\\\\?\\C:\\Real"},
        {"a directory link, opened as itself", false, u"C:\\Via", link, 0, FILE_TYPE_DISK,
         FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT, 1, u"\\\\?\\C:\\Via"},
        {"a directory without backup semantics", false, u"C:\\Real", 0, ERROR_ACCESS_DENIED, 0, 0, 0, u""},
        {"a device", false, u"C:\\Links\\COM3", 0, 0, FILE_TYPE_CHAR, 0, 0, u""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The setting outlasts a single open, so each row sets it, and the Wine row does not
        // affect those after it.
        emulated::SetFileLinksAsWine(row.asWine);
        const Opened opened = Open(row.path, row.flags);
        EXPECT_EQ(opened.error, row.error);
        // After a failed open the remaining fields hold only their defaults.
        if (row.error != 0) continue;
        EXPECT_EQ(opened.type, row.type);
        EXPECT_EQ(opened.hasInformation, row.type == FILE_TYPE_DISK);
        EXPECT_EQ(opened.attributes, row.attributes);
        EXPECT_EQ(opened.links, row.links);
        EXPECT_EQ(emulated::U8(opened.finalPath), emulated::U8(row.finalPath));
    }
    // A buffer too small is told the size it needs, its terminator included.
    HANDLE handle = CreateFileW(u"C:\\Real\\file.txt", 0, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    char16_t small[4] = {};
    EXPECT_EQ(GetFinalPathNameByHandleW(handle, small, 4, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS), 21u);
    CloseHandle(handle);
    // Also covers the handles that Open took for the rows above.
    EXPECT_EQ(emulated::OpenHandleCount(), 0);
}

}  // namespace
}  // namespace qvtest
