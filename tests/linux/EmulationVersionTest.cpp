// Version resources read from PE files on the emulated disk, and the PE
// resource reader under them: a PE32 and a PE32+ fixture built here, a real
// PE from the Wine installation when there is one, every truncation, and
// corrupted bytes (run under AddressSanitizer to catch any stray read).
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "EmulationTesting.h"
#include "pe/PeResources.h"
#include "tests/linux/PeImages.h"

namespace qvtest {
namespace {

using namespace plat;

// A program with an RCDATA resource "QVPAYLOAD" and version resource 1; the
// version data is the last thing in the file.
Bytes BuildPe(bool pe32plus, const Bytes& payload, const Bytes& version) {
    // The version entry goes last so that cutting even one byte off the image damages the version
    // data; the truncation test depends on this order.
    return PeImage({NamedRcdata(u"QVPAYLOAD", payload), VersionResourceEntry(version)}, pe32plus);
}

// The product version through the three version calls, as the program reads it.
std::optional<std::u16string> ProductVersion(const std::u16string& path) {
    // Starts at a nonzero value, so the check for 0 below proves that the size call wrote to it.
    DWORD handle = 7;
    DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
    if (size == 0) return std::nullopt;
    EXPECT_EQ(handle, 0u);
    std::vector<std::uint8_t> data(size);
    if (!GetFileVersionInfoW(path.c_str(), 0, size, data.data())) return std::nullopt;
    void* value = nullptr;
    UINT length = 0;
    // On success value points into data rather than to a copy, and length counts UTF-16 units with
    // the terminator: "1.0.1" gives 6.
    if (!VerQueryValueW(data.data(), u"\\StringFileInfo\\040904b0\\ProductVersion", &value, &length))
        return std::nullopt;
    const auto* text = static_cast<const char16_t*>(value);
    EXPECT_GE(static_cast<const void*>(text), static_cast<const void*>(data.data()));
    EXPECT_LE(static_cast<const void*>(text + length), static_cast<const void*>(data.data() + data.size()));
    EXPECT_GT(length, 0u);
    EXPECT_EQ(text[length - 1], 0) << "the length counts the terminator";
    // Copies the text out before data is destroyed and drops the terminator, so a length of 6
    // yields the five characters of "1.0.1".
    return std::u16string(text, length - 1);
}

// The resource reader over an exactly sized copy, so that AddressSanitizer sees any read past the end.
bool FindsVersionInCopy(const std::uint8_t* bytes, std::size_t size) {
    // For any nonempty input the heap block ends exactly at the last byte. An empty input gets a
    // one-byte block, but the span passed on still has size 0.
    std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[size == 0 ? 1 : size]);
    // The copy is skipped for size 0 because an empty vector may hand over a null pointer, which
    // memcpy must not receive.
    if (size) std::memcpy(copy.get(), bytes, size);
    // Type 16 is the Windows version resource type; the search takes the first resource of that
    // type, whatever its name.
    auto found = pe::FindFirstResource(pe::Span{copy.get(), size}, std::uint16_t(16));
    if (found) {
        EXPECT_GE(found->data, copy.get());
        // The end may equal the end of the copy, since in the fixtures the version data closes the
        // file.
        EXPECT_LE(found->data + found->size, copy.get() + size);
    }
    return found.has_value();
}

// The parameter chooses the image format passed to BuildPe: true for PE32+, false for PE32.
class EmulationVersionTest : public EmulationTest, public ::testing::WithParamInterface<bool> {};

TEST_P(EmulationVersionTest, ReadsTheVersionResourceOfAPeFile) {
    const Bytes version = VersionBlock(u"1.0.1");
    const Bytes image = BuildPe(GetParam(), Bytes{'p', 'a', 'y'}, version);
    emulated::WriteFile(u"C:\\App\\setup.exe", AsString(image));
    // The path differs in case from the one written, so this also checks that file lookup ignores
    // case. The reported size is that of the raw version block.
    EXPECT_EQ(GetFileVersionInfoSizeW(u"c:\\app\\SETUP.EXE", nullptr), version.size());
    EXPECT_EQ(ProductVersion(u"C:\\App\\setup.exe"), std::optional<std::u16string>(u"1.0.1"));

    std::vector<std::uint8_t> data(version.size());
    ASSERT_TRUE(GetFileVersionInfoW(u"C:\\App\\setup.exe", 0, DWORD(data.size()), data.data()));
    void* value = nullptr;
    UINT length = 0;
    // Block names match without regard to case, as the mixed spelling shows. Text lengths count
    // UTF-16 units: "Fixture" is 7 letters plus the terminator, hence 8.
    ASSERT_TRUE(VerQueryValueW(data.data(), u"\\stringfileinfo\\040904B0\\fileDESCRIPTION", &value, &length));
    EXPECT_EQ(std::u16string(static_cast<const char16_t*>(value)), u"Fixture");
    EXPECT_EQ(length, 8u);
    // This value is binary, so its length counts bytes: two little-endian 16-bit words, language
    // 0x0409 and code page 0x04B0, the same pair that names the string table 040904b0.
    ASSERT_TRUE(VerQueryValueW(data.data(), u"\\VarFileInfo\\Translation", &value, &length));
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(std::memcmp(value, "\x09\x04\xB0\x04", 4), 0);
    // The root path returns the fixed file information, 13 fields of 4 bytes each, hence 52. Its
    // first field is the signature checked below.
    ASSERT_TRUE(VerQueryValueW(data.data(), u"\\", &value, &length));
    EXPECT_EQ(length, 52u);
    std::uint32_t signature;
    std::memcpy(&signature, value, 4);
    EXPECT_EQ(signature, 0xFEEF04BDu);
    // Three different misses: an unknown string in an existing table, an unknown table, and a path
    // that goes on below a value without children.
    for (const char16_t* missing :
         {u"\\StringFileInfo\\040904b0\\Nothing", u"\\StringFileInfo\\04070000\\ProductVersion",
          u"\\VarFileInfo\\Translation\\Deeper"}) {
        EXPECT_FALSE(VerQueryValueW(data.data(), missing, &value, &length)) << emulated::U8(missing);
    }

    // Type 10 is RCDATA. Resource names are compared without regard to case, so "qvPayload" finds
    // "QVPAYLOAD".
    const auto payload = pe::FindResource(pe::Span{image.data(), image.size()}, std::uint16_t(10), u"qvPayload");
    ASSERT_TRUE(payload.has_value());
    EXPECT_EQ(std::string(payload->data, payload->data + payload->size), "pay");
    EXPECT_FALSE(pe::FindResource(pe::Span{image.data(), image.size()}, std::uint16_t(10), u"QVTEST"));
    // A numeric id must not match an entry that has a name: id 1 is absent under type 10 but
    // present under type 16.
    EXPECT_FALSE(pe::FindResource(pe::Span{image.data(), image.size()}, std::uint16_t(10), std::uint16_t(1)));
    EXPECT_TRUE(pe::FindResource(pe::Span{image.data(), image.size()}, std::uint16_t(16), std::uint16_t(1)));
}

TEST_P(EmulationVersionTest, EveryTruncationIsNoVersionAndNoStrayRead) {
    const Bytes image = BuildPe(GetParam(), Bytes(5, 'x'), VersionBlock(u"2.3.4"));
    // The whole image must be accepted first; otherwise the refusals in the loop would prove
    // nothing about truncation.
    ASSERT_TRUE(FindsVersionInCopy(image.data(), image.size()));
    for (std::size_t length = 0; length < image.size(); ++length) {
        SCOPED_TRACE(length);
        EXPECT_FALSE(FindsVersionInCopy(image.data(), length));
        // Built from iterators, so zero bytes inside the image do not end the string early.
        emulated::WriteFile(u"C:\\t.exe", std::string(image.begin(), image.begin() + std::ptrdiff_t(length)));
        // The version call must refuse the same prefix too, with size 0 and a nonzero error code.
        auto [size, error] = WithError([] { return GetFileVersionInfoSizeW(u"C:\\t.exe", nullptr); });
        EXPECT_EQ(size, 0u);
        EXPECT_NE(error, 0u);
    }
}

TEST_P(EmulationVersionTest, CorruptedBytesNeverReadOutOfBounds) {
    const Bytes image = BuildPe(GetParam(), Bytes(5, 'x'), VersionBlock(u"2.3.4"));
    int stillFound = 0;
    for (std::size_t at = 0; at < image.size(); ++at) {
        // Each byte is replaced on its own by all bits set, the top bit alone, and zero. In
        // resource directory entries the top bit tells names from ids and subdirectories from
        // data, so offsets and kinds both get disturbed.
        for (std::uint8_t corrupt : {std::uint8_t(0xFF), std::uint8_t(0x80), std::uint8_t(0x00)}) {
            Bytes bad = image;
            bad[at] = corrupt;
            // A rejected image has already been tested by the exactly sized copy; only accepted
            // ones go on to the version calls.
            if (!FindsVersionInCopy(bad.data(), bad.size())) continue;
            ++stillFound;
            // Whatever the reader still accepts, the version calls walk without a stray read.
            emulated::WriteFile(u"C:\\c.exe", AsString(bad));
            DWORD size = GetFileVersionInfoSizeW(u"C:\\c.exe", nullptr);
            // The size call may still refuse an image that the reader accepts; both outcomes are
            // allowed here.
            if (size == 0) continue;
            // Allocated at exactly the reported size, so that AddressSanitizer also sees a read
            // past the end while the block tree is walked.
            std::unique_ptr<std::uint8_t[]> data(new std::uint8_t[size]);
            ASSERT_TRUE(GetFileVersionInfoW(u"C:\\c.exe", 0, size, data.get()));
            void* value = nullptr;
            UINT length = 0;
            if (VerQueryValueW(data.get(), u"\\StringFileInfo\\040904b0\\ProductVersion", &value, &length)) {
                // The length is in UTF-16 units, so it is doubled to compare bytes. A corrupted
                // length field must not carry the value beyond the buffer.
                EXPECT_LE(static_cast<std::uint8_t*>(value) + length * 2, data.get() + size);
            }
        }
    }
    // Shows that the checks after the reader were reached at least once, not skipped for every
    // corrupted image.
    EXPECT_GT(stillFound, 0) << "some bytes (names, padding) do not matter";
}

TEST_P(EmulationVersionTest, AShortBufferHoldsTheBeginningAndIsWalkedOnlyThatFar) {
    const Bytes version = VersionBlock(u"1.0.1");
    emulated::WriteFile(u"C:\\v.exe", AsString(BuildPe(GetParam(), {}, version)));
    for (std::size_t length = 1; length < version.size(); ++length) {
        std::unique_ptr<std::uint8_t[]> data(new std::uint8_t[length]);
        // A buffer smaller than the resource is no error: the call succeeds and fills what fits.
        ASSERT_TRUE(GetFileVersionInfoW(u"C:\\v.exe", 0, DWORD(length), data.get()));
        void* value = nullptr;
        UINT units = 0;
        // Whether the value is found at a given length is left open; if it is, it must lie wholly
        // inside the short buffer.
        if (VerQueryValueW(data.get(), u"\\StringFileInfo\\040904b0\\ProductVersion", &value, &units)) {
            EXPECT_LE(static_cast<std::uint8_t*>(value) + units * 2, data.get() + length) << length;
        }
    }
}

// Runs each parameterised test once per format and names the runs Pe32 and Pe32Plus.
INSTANTIATE_TEST_SUITE_P(Formats, EmulationVersionTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Pe32Plus" : "Pe32"; });

// Holds the tests that do not depend on the format parameter, so each runs once.
class EmulationVersionFilesTest : public EmulationTest {};

TEST_F(EmulationVersionFilesTest, FilesWithoutVersionInformation) {
    emulated::WriteFile(u"C:\\text.exe", "MZ but nothing else");
    // The version resource exists here but has no bytes, which must count as no version
    // information.
    emulated::WriteFile(u"C:\\none.exe", AsString(BuildPe(true, {}, {})));
    emulated::MakeDirectory(u"C:\\dir.exe");
    // The missing file must stay last: the check after the loop reads the error that the final
    // call left behind.
    const char16_t* paths[] = {u"C:\\text.exe", u"C:\\none.exe", u"C:\\dir.exe", u"C:\\missing.exe"};
    for (const char16_t* path : paths) {
        auto [size, error] = WithError([&] { return GetFileVersionInfoSizeW(path, nullptr); });
        EXPECT_EQ(size, 0u) << emulated::U8(path);
        EXPECT_NE(error, 0u);
    }
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(EmulationVersionFilesTest, ARealPeFromTheWineInstallation) {
    const std::string path = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/version.dll";
    std::ifstream in(path, std::ios::binary);
    if (!in) GTEST_SKIP() << "no Wine installation here";
    const Bytes image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    emulated::WriteFile(u"C:\\Windows\\System32\\version.dll", AsString(image));
    const auto product = ProductVersion(u"C:\\Windows\\System32\\version.dll");
    ASSERT_TRUE(product.has_value());
    EXPECT_FALSE(product->empty());
    // Only the shape is checked, because the number itself depends on the installed Wine.
    EXPECT_NE(product->find(u'.'), std::u16string::npos) << emulated::U8(*product);

    // Truncations through the resource area and a stride through the rest.
    auto found = pe::FindFirstResource(pe::Span{image.data(), image.size()}, std::uint16_t(16));
    ASSERT_TRUE(found.has_value());
    const std::size_t start = std::size_t(found->data - image.data());
    // Offset just past the version data. Unlike in the fixtures, more of the file may follow it.
    const std::size_t end = start + found->size;
    // Steps are 1 byte near the version data and 509 elsewhere, which keeps the number of copies
    // small. With start 1000 and end 1800 the lengths are 0, 509, 1018, then every one up to 1865,
    // then 2374.
    for (std::size_t length = 0; length < image.size();
         length += (length + 64 >= start && length <= end + 64) ? 1 : 509) {
        // The version must be found exactly from the length that includes its last byte, even
        // though the rest of the file is still cut off.
        EXPECT_EQ(FindsVersionInCopy(image.data(), length), length >= end) << length;
    }
}

}  // namespace
}  // namespace qvtest
