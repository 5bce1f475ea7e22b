// TreeSize and SweepLeftovers.
#include <unistd.h>

#include <string>

#include "FreshMachine.h"
#include "fs/TreeOps.h"

namespace {

using qvtest::FreshMachineTest;

void MakeSparseFile(const std::u16string& path, std::uint64_t size) {
    emulated::WriteFile(path, "");
    ASSERT_EQ(::truncate(emulated::LinuxPath(path).c_str(), static_cast<off_t>(size)), 0);
}

class TreeSizeTest : public FreshMachineTest {};

TEST_F(TreeSizeTest, AddsEveryFileAtEveryDepth) {
    emulated::WriteFile(u"C:\\T\\a.txt", std::string(10, 'a'));
    emulated::WriteFile(u"C:\\T\\x\\b.txt", std::string(200, 'b'));
    emulated::WriteFile(u"C:\\T\\x\\y\\z\\c.txt", std::string(3000, 'c'));
    emulated::WriteFile(u"C:\\T\\x\\empty.txt", "");
    emulated::MakeDirectory(u"C:\\T\\nothing");
    EXPECT_EQ(qv::TreeSize(u"C:\\T"), 3210u);
    EXPECT_EQ(emulated::OpenHandleCount(), 0);
}

TEST_F(TreeSizeTest, FileAboveFourGibibytesCountsInFull) {
    const std::uint64_t big = (5ull << 30) + 123;  // both halves of the size are non-zero
    MakeSparseFile(u"C:\\T\\Contents\\model.bin", big);
    emulated::WriteFile(u"C:\\T\\small.txt", "12345");
    EXPECT_EQ(qv::TreeSize(u"C:\\T"), big + 5);
}

TEST_F(TreeSizeTest, MeasuresThroughAJunction) {
    emulated::WriteFile(u"C:\\Elsewhere\\one.bin", std::string(1000, '1'));
    emulated::WriteFile(u"C:\\Elsewhere\\sub\\two.bin", std::string(24, '2'));
    emulated::WriteFile(u"C:\\T\\own.bin", std::string(7, '7'));
    emulated::MakeJunction(u"C:\\T\\link", u"C:\\Elsewhere");
    EXPECT_EQ(qv::TreeSize(u"C:\\T"), 1031u);
    // A tree that starts at a link is measured through it too.
    emulated::MakeJunction(u"C:\\Link", u"C:\\T");
    EXPECT_EQ(qv::TreeSize(u"C:\\Link"), 1031u);
}

TEST_F(TreeSizeTest, MissingOrEmptyIsZero) {
    EXPECT_EQ(qv::TreeSize(u"C:\\Missing"), 0u);
    emulated::MakeDirectory(u"C:\\Empty");
    EXPECT_EQ(qv::TreeSize(u"C:\\Empty"), 0u);
    emulated::MakeDirectory(u"C:\\OnlyDirs\\a\\b\\c");
    EXPECT_EQ(qv::TreeSize(u"C:\\OnlyDirs"), 0u);
    EXPECT_EQ(emulated::OpenHandleCount(), 0);
}

class SweepLeftoversTest : public FreshMachineTest {
protected:
    const std::u16string plugins_ = u"C:\\Program Files\\Common Files\\OFX\\Plugins";
    std::u16string In(const std::u16string& name) const { return plugins_ + u"\\" + name; }
};

TEST_F(SweepLeftoversTest, DeletesExactlyTheLeftoverDirectories) {
    struct Entry {
        const char16_t* name;
        bool directory;
        bool swept;
    };
    const Entry entries[] = {
        {u"Quorvel.ofx.bundle", true, false},
        {u"Quorvel.ofx.bundle.new-4242-99", true, true},
        {u"QUORVEL.OFX.BUNDLE.OLD-7-1", true, true},
        {u"QUORVEL.OFX.BUNDLE.OLD-7", true, false},      // no UniqueSuffix after the marker
        {u"Quorvel.ofx.bundle.removing-", true, false},  // nothing after the marker
        {u"Quorvel.ofx.bundle.bak", true, false},
        {u"Quorvel.ofx.bundle.old-1", false, false},  // a file, not a directory
    };
    for (const Entry& e : entries) {
        if (e.directory) {
            emulated::WriteFile(In(e.name) + u"\\Contents\\f.txt", "f");
        } else {
            emulated::WriteFile(In(e.name), "file");
        }
    }

    qv::SweepLeftovers(plugins_);

    for (const Entry& e : entries) {
        EXPECT_EQ(emulated::Exists(In(e.name)), !e.swept) << emulated::U8(e.name);
    }
    EXPECT_TRUE(emulated::Exists(In(u"Quorvel.ofx.bundle\\Contents\\f.txt")));
    EXPECT_TRUE(emulated::RestartDeletions().empty());
    EXPECT_EQ(emulated::OpenHandleCount(), 0);
}

TEST_F(SweepLeftoversTest, OnlyTheNamesARunWritesInAnyAsciiCase) {
    // The marker in any ASCII case, then exactly a UniqueSuffix text (and,
    // after ".removing-", the running uninstaller's own directory).
    const char16_t* swept[] = {
        u"Quorvel.ofx.bundle.new-1-0",
        u"quorvel.ofx.bundle.OLD-2-5",
        u"Quorvel.OFX.Bundle.Removing-3-4",
        u"Quorvel.ofx.bundle.removing-0-18446744073709551615",
        u"Quorvel.ofx.bundle.removing-4294967295-7-uninstaller",
        u"Quorvel.ofx.bundle.removing-8-9-UNINSTALLER",
    };
    // Everything else is the user's: people rename bundles to keep or park them.
    const char16_t* kept[] = {
        u"Quorvel.ofx.bundle.new-",
        u"Quorvel.ofx.bundle.old-",
        u"Quorvel.ofx.bundle.new",
        u"Quorvel.ofx.bundle-new-1-1",
        u"Quorvel.ofx.bundle2.new-1-1",
        u"Quorvel.ofx.bundle.old-backup",
        u"Quorvel.ofx.bundle.new-copy",
        u"Quorvel.ofx.bundle.removing-me",
        u"Quorvel.ofx.bundle.old-7",
        u"Quorvel.ofx.bundle.old-7-",
        u"Quorvel.ofx.bundle.old--7",
        u"Quorvel.ofx.bundle.old-1-2-3",
        u"Quorvel.ofx.bundle.old-1-2 copy",
        u"Quorvel.ofx.bundle.old-01-2",  // a leading zero DecimalText never writes
        u"Quorvel.ofx.bundle.old-1-02",
        u"Quorvel.ofx.bundle.old-4294967296-1",            // beyond a 32-bit process id
        u"Quorvel.ofx.bundle.old-1-18446744073709551616",  // beyond a 64-bit tick count
        u"Quorvel.ofx.bundle.old-1-2-uninstaller",         // only a removal's directory has the tail
        u"Quorvel.ofx.bundle.new-1-2-uninstaller",
        u"Quorvel.ofx.bundle.removing--uninstaller",
        u"Quorvel.ofx.bundle.removing-1-2-probe",
        u"Quorvel.ofx.bundle.new-\u0661-\u0662",  // Arabic-Indic digits are not ASCII ones
        u"Quorvel.ofx.bundle.new-\u212A",
        // Only ASCII letters fold: a dotless i is another character.
        u"Quorvel.ofx.bundle.remov\u0131ng-1-1",
    };
    for (const char16_t* name : swept) emulated::MakeDirectory(In(name));
    for (const char16_t* name : kept) emulated::MakeDirectory(In(name));
    qv::SweepLeftovers(plugins_);
    for (const char16_t* name : swept) EXPECT_FALSE(emulated::Exists(In(name))) << emulated::U8(name);
    for (const char16_t* name : kept) EXPECT_TRUE(emulated::Exists(In(name))) << emulated::U8(name);
}

TEST_F(SweepLeftoversTest, DeletesEachLeftoverOnceAndDefersWhatIsInUse) {
    emulated::WriteFile(In(u"Quorvel.ofx.bundle.removing-77-1\\Contents\\Win64\\Quorvel.ofx"), "in use");
    emulated::WriteFile(In(u"Quorvel.ofx.bundle.new-77-2\\x.txt"), "x");
    const int hold = emulated::HoldOpen(In(u"Quorvel.ofx.bundle.removing-77-1\\Contents\\Win64\\Quorvel.ofx"), 0);

    qv::SweepLeftovers(plugins_);

    EXPECT_FALSE(emulated::Exists(In(u"Quorvel.ofx.bundle.new-77-2")));
    const std::vector<std::u16string> expected = {
        In(u"Quorvel.ofx.bundle.removing-77-1\\Contents\\Win64\\Quorvel.ofx"),
        In(u"Quorvel.ofx.bundle.removing-77-1\\Contents\\Win64"),
        In(u"Quorvel.ofx.bundle.removing-77-1\\Contents"),
        In(u"Quorvel.ofx.bundle.removing-77-1"),
    };
    EXPECT_EQ(emulated::RestartDeletions(), expected);
    emulated::Release(hold);
    EXPECT_EQ(emulated::OpenHandleCount(), 0);
}

// A link under a leftover name goes as a link; what it points to keeps every file.
TEST_F(SweepLeftoversTest, RemovesLeftoverNamedLinksAsLinks) {
    emulated::WriteFile(u"C:\\Users\\dev\\src\\work\\Contents\\Win64\\Quorvel.ofx", "working copy");
    emulated::WriteFile(u"C:\\Users\\dev\\src\\notes.txt", "notes");
    const auto before = emulated::Snapshot(u"C:\\Users\\dev\\src");
    const char16_t* links[] = {u"Quorvel.ofx.bundle.new-1-2", u"Quorvel.ofx.bundle.old-3-4",
                               u"Quorvel.ofx.bundle.removing-1-5"};
    for (const char16_t* name : links) emulated::MakeJunction(In(name), u"C:\\Users\\dev\\src\\work");
    // A file link under a leftover name is not a directory: passed over, like a plain file.
    emulated::MakeJunction(In(u"Quorvel.ofx.bundle.old-2-2"), u"C:\\Users\\dev\\src\\notes.txt");

    qv::SweepLeftovers(plugins_);

    for (const char16_t* name : links) EXPECT_FALSE(emulated::Exists(In(name))) << emulated::U8(name);
    EXPECT_TRUE(emulated::Exists(In(u"Quorvel.ofx.bundle.old-2-2")));
    EXPECT_EQ(emulated::Snapshot(u"C:\\Users\\dev\\src"), before);
    EXPECT_TRUE(emulated::RestartDeletions().empty());
    EXPECT_EQ(emulated::OpenHandleCount(), 0);
}

TEST_F(SweepLeftoversTest, MissingPluginsDirectoryDoesNothing) {
    qv::SweepLeftovers(u"C:\\No\\Such\\Plugins");
    EXPECT_TRUE(emulated::RestartDeletions().empty());
    EXPECT_EQ(emulated::OpenHandleCount(), 0);
    // Only the one search was tried.
    EXPECT_EQ(emulated::CallLog(), std::vector<std::string>{"FindFirstFileW"});
}

}  // namespace
