// Directory search in the emulation: NTFS order, "." and "..", patterns,
// 64-bit sizes, junctions, the errors of an empty or missing directory.
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "EmulationTesting.h"

namespace qvtest {
namespace {

using namespace plat;

// Runs directory searches against files and directories created through the emulation's helpers.
// List drains a search into Listed values, so a test can compare names, attributes, sizes and
// order in one assertion, along with the error that ended the search. Tests that act in the middle
// of a search, or on its handle, call the Win32 functions directly instead.
struct Listed {
    std::u16string name;
    DWORD attributes;
    std::uint64_t size;
    bool operator==(const Listed& o) const { return name == o.name && attributes == o.attributes && size == o.size; }
};

// GoogleTest prints mismatches through this operator, which it finds because it shares Listed's
// namespace. The stream returns to decimal before the size, or that would print in hex too.
std::ostream& operator<<(std::ostream& out, const Listed& l) {
    return out << emulated::U8(l.name) << " attr " << std::hex << l.attributes << std::dec << " size " << l.size;
}

// Every entry a search returns, and the last error after the end (or after a failed start).
std::pair<std::vector<Listed>, DWORD> List(const std::u16string& pattern) {
    std::vector<Listed> listed;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(pattern.c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return {listed, GetLastError()};
    do {
        // The high half is widened before the shift, because shifting a 32-bit value by 32 is
        // undefined. High 5 and low 123 give 21474836603.
        listed.push_back(
            {data.cFileName, data.dwFileAttributes, (std::uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow});
    } while (FindNextFileW(find, &data));
    // Read before FindClose, which could replace the code that ended the loop.
    DWORD end = GetLastError();
    EXPECT_TRUE(FindClose(find));
    return {listed, end};
}

class EmulationSearchTest : public EmulationTest {};

TEST_F(EmulationSearchTest, ListsDotEntriesFirstThenInUpperCaseOrder) {
    emulated::WriteFile(u"C:\\Dir\\b.txt", "bb");
    emulated::WriteFile(u"C:\\Dir\\A.txt", "a");
    // Folding to lower case instead would put this entry before the letters, as '_' (0x5F) is
    // below 'a' (0x61).
    emulated::WriteFile(u"C:\\Dir\\_under", "");
    emulated::WriteFile(u"C:\\Dir\\-dash", "");
    emulated::MakeDirectory(u"C:\\Dir\\c");
    // This replaces the attributes rather than adding to them: the listing below expects HIDDEN
    // without ARCHIVE.
    emulated::SetAttributes(u"C:\\Dir\\b.txt", FILE_ATTRIBUTE_HIDDEN);
    const DWORD dir = FILE_ATTRIBUTE_DIRECTORY, file = FILE_ATTRIBUTE_ARCHIVE;
    auto [listed, end] = List(u"C:\\Dir\\*");
    // Upper-cased, '_' (0x5F) sorts after the letters and '-' (0x2D) before them.
    EXPECT_EQ(listed, (std::vector<Listed>{{u".", dir, 0},
                                           {u"..", dir, 0},
                                           {u"-dash", file, 0},
                                           {u"A.txt", file, 1},
                                           {u"b.txt", FILE_ATTRIBUTE_HIDDEN, 2},
                                           {u"c", dir, 0},
                                           {u"_under", file, 0}}));
    EXPECT_EQ(end, ERROR_NO_MORE_FILES);
    EXPECT_EQ(emulated::OpenHandleCount(), 0);

    // The root of a drive has no dot entries.
    auto [root, rootEnd] = List(u"C:\\*");
    ASSERT_FALSE(root.empty());
    EXPECT_NE(root[0].name, u".");
}

TEST_F(EmulationSearchTest, PatternsMatchWithoutCase) {
    // The fourth name stops one letter short of "bundle", so it must stay out of the prefix search
    // and be the sole match for "*bundl".
    for (const char16_t* name : {u"Quorvel.ofx.bundle", u"Quorvel.ofx.bundle.new-4242-99", u"QUORVEL.OFX.BUNDLE.OLD-7",
                                 u"quorvel.ofx.bundl", u"Other"}) {
        emulated::MakeDirectory(std::u16string(u"C:\\P\\") + name);
    }
    auto names = [](const std::u16string& pattern) {
        std::vector<std::u16string> out;
        for (const Listed& l : List(pattern).first) out.push_back(l.name);
        return out;
    };
    EXPECT_EQ(names(u"C:\\P\\Quorvel.ofx.bundle*"),
              (std::vector<std::u16string>{u"Quorvel.ofx.bundle", u"Quorvel.ofx.bundle.new-4242-99",
                                           u"QUORVEL.OFX.BUNDLE.OLD-7"}));
    // The '?' stands for exactly one character, here the 'O' of "OLD", and the result keeps the
    // stored spelling whatever the case of the pattern.
    EXPECT_EQ(names(u"C:\\p\\quorvel.OFX.bundle.?ld-*"), (std::vector<std::u16string>{u"QUORVEL.OFX.BUNDLE.OLD-7"}));
    EXPECT_EQ(names(u"C:\\P\\*bundl"), (std::vector<std::u16string>{u"quorvel.ofx.bundl"}));
    EXPECT_EQ(names(u"C:\\P\\other"), (std::vector<std::u16string>{u"Other"}));
    // Five directories plus the two dot entries; "Other" counts although it has no dot, since
    // "*.*" matches every name.
    EXPECT_EQ(names(u"C:\\P\\*.*").size(), 7u);
}

TEST_F(EmulationSearchTest, FailuresTellAnEmptyMatchFromAMissingDirectory) {
    emulated::MakeDirectory(u"C:\\Empty");
    emulated::WriteFile(u"C:\\file.txt", "x");
    struct Case {
        const char16_t* pattern;
        DWORD error;
    };
    // A wildcard is accepted in the last component only, so "Em*ty" is an invalid name even though
    // it would match an existing directory.
    const Case cases[] = {
        {u"C:\\Empty\\x*", ERROR_FILE_NOT_FOUND},
        {u"C:\\Missing\\*", ERROR_PATH_NOT_FOUND},
        {u"C:\\Missing\\Deeper\\*", ERROR_PATH_NOT_FOUND},
        {u"C:\\file.txt\\*", 267},  // ERROR_DIRECTORY: the directory to list is a file
        {u"C:\\Em*ty\\*", ERROR_INVALID_NAME},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(emulated::U8(c.pattern));
        WIN32_FIND_DATAW data;
        auto [find, error] = WithError([&] { return FindFirstFileW(c.pattern, &data); });
        EXPECT_EQ(find, INVALID_HANDLE_VALUE);
        EXPECT_EQ(error, c.error);
    }
    // An empty directory still lists its dot entries.
    EXPECT_EQ(List(u"C:\\Empty\\*").first.size(), 2u);
    // Neither the failed starts nor the completed listing may leave a search handle open.
    EXPECT_EQ(emulated::OpenHandleCount(), 0);
}

TEST_F(EmulationSearchTest, SizesAboveFourGibibytesAndJunctions) {
    emulated::WriteFile(u"C:\\Big\\huge.bin", "");
    const std::uint64_t huge = (std::uint64_t(5) << 32) + 123;  // sparse: nothing is written
    // Extending the file through its Linux path gives it a size over 4 GiB without using that much
    // disk, so both halves of the size are exercised.
    ASSERT_EQ(::truncate(emulated::LinuxPath(u"C:\\Big\\huge.bin").c_str(), static_cast<off_t>(huge)), 0);
    emulated::MakeDirectory(u"C:\\Target");
    emulated::MakeJunction(u"C:\\Big\\link", u"C:\\Target");
    auto [listed, end] = List(u"C:\\Big\\*");
    // Two dot entries, the file and the junction; stopping here on a mismatch keeps the indexes
    // below in range.
    ASSERT_EQ(listed.size(), 4u);
    EXPECT_EQ(listed[2], (Listed{u"huge.bin", FILE_ATTRIBUTE_ARCHIVE, huge}));
    // The junction is reported as itself, with the reparse bit and size 0, and its target is not
    // listed in its place.
    EXPECT_EQ(listed[3], (Listed{u"link", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT, 0}));
}

TEST_F(EmulationSearchTest, EntriesDeletedDuringTheSearchDoNotDisturbIt) {
    for (const char16_t* name : {u"a", u"b", u"c"}) emulated::WriteFile(std::u16string(u"C:\\D\\") + name, "x");
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(u"C:\\D\\*", &data);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    std::vector<std::u16string> seen;
    do {
        // Copied out because the next FindNextFileW overwrites data.
        std::u16string name = data.cFileName;
        // In a do-while loop, continue jumps to the condition, so the search still advances past
        // the dot entries.
        if (name == u"." || name == u"..") continue;
        seen.push_back(name);
        EXPECT_TRUE(DeleteFileW((u"C:\\D\\" + name).c_str()));
    } while (FindNextFileW(find, &data));
    FindClose(find);
    EXPECT_EQ(seen, (std::vector<std::u16string>{u"a", u"b", u"c"}));
    // Removal succeeds only on an empty directory, which confirms that all three deletions took
    // effect.
    EXPECT_TRUE(RemoveDirectoryW(u"C:\\D"));
}

TEST_F(EmulationSearchTest, ClosingTwiceOrAForeignHandleFails) {
    emulated::MakeDirectory(u"C:\\D");
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(u"C:\\D\\*", &data);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    // The refused CloseHandle must leave the search open, or the FindClose after it would fail.
    EXPECT_FALSE(CloseHandle(find)) << "a search is closed with FindClose";
    EXPECT_TRUE(FindClose(find));
    auto [again, error] = WithError([&] { return FindClose(find); });
    EXPECT_FALSE(again);
    EXPECT_EQ(error, ERROR_INVALID_HANDLE);
    // The variable still holds the old value, and a closed search must not resume through it.
    EXPECT_FALSE(FindNextFileW(find, &data));
}

}  // namespace
}  // namespace qvtest
