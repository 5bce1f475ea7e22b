// LoadPayload and ParseContainer against hand-made images carried in real
// buffer-mode streams, on the emulation of the resource and
// Compression API calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "payload/Payload.h"
#include "platform/emulated/EmulatedPlatform.h"
#include "tests/linux/FreshMachine.h"
#include "tests/linux/PayloadImages.h"

#if defined(__SANITIZE_ADDRESS__)
// A declared size that no allocator can meet must reach the loader as a failed
// allocation. AddressSanitizer aborts on such a request unless told to return
// null; weak, so that a test binary with its own options keeps them.
extern "C" __attribute__((weak)) const char* __asan_default_options() { return "allocator_may_return_null=1"; }
#endif

namespace {

using qvtest::Bytes;
using qvtest::Container;
using qvtest::ImageEntry;
using qvtest::StoredBuffer;

// Shared by the loader's tests. A test sets a resource, may arrange a failing call, runs
// LoadPayload and then reads the log of emulated platform calls, which shows how far the load got
// when the result is only false.
class PayloadLoad : public qvtest::FreshMachineTest {
protected:
    // Matches whole names, so Decompress does not take in CreateDecompressor or CloseDecompressor.
    // Calls made to fail are logged too, and the tests below count them.
    static int Count(const std::string& function) {
        const auto& log = emulated::CallLog();
        return static_cast<int>(std::count(log.begin(), log.end(), function));
    }

    static std::vector<std::string> Calls() { return emulated::CallLog(); }
};

struct ExpectedEntry {
    std::u16string path;
    std::string data;
};

// One row of the container rules. A refused row leaves its entries empty, because they are
// compared only after a successful parse.
struct ContainerCase {
    const char* title;
    Bytes image;
    bool accepted;
    std::vector<ExpectedEntry> entries;  // when accepted
};

// Works on its own copy of the image. drop must not exceed the image's size: the subtraction is
// unsigned and would wrap to a huge size.
Bytes Truncated(Bytes image, std::size_t drop) {
    image.resize(image.size() - drop);
    return image;
}

Bytes WithExtraByte(Bytes image) {
    image.push_back(0);
    return image;
}

// Goes by the string's own length, not the first null character, so the row with an incomplete
// count can hold zero bytes by passing its length, 11, explicitly.
Bytes RawImage(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes Concat(Bytes first, const Bytes& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// An image whose single entry declares `dataSize` but carries only `present` bytes.
Bytes DeclaringDataSize(std::uint64_t dataSize, const std::string& present) {
    // Written field by field because Container derives the size from the data. With 4 declared and
    // abc present, one byte is missing; with 2^64 - 1, adding the size to an offset would wrap to
    // a small number, so the size has to be compared with the bytes that are left.
    Bytes out = RawImage("QVPAYLD1");
    qvtest::PutLe(out, 1, 4);
    qvtest::PutLe(out, 1, 2);
    qvtest::PutText(out, "a");
    qvtest::PutLe(out, dataSize, 8);
    qvtest::PutText(out, present);
    return out;
}

// The table runs twice, through the whole loader and through ParseContainer alone, and both must
// give the same verdicts. Cuts count from the end: an image with the name a and no data has 8 + 4
// + 2 + 1 + 8 = 23 bytes, so dropping 10 leaves 13, one byte into the name length. With the name
// abc it has 25, and dropping 9 leaves 16, two bytes into the name.
std::vector<ContainerCase> ContainerCases() {
    // A valid image of 12 + 12 + 13 = 37 bytes, so the row that adds a byte to it can fail only
    // for that byte.
    const Bytes two = Container({{"a", "1"}, {"b", "22"}});
    return {
        {"one entry", Container({{"readme.txt", "hello"}}), true, {{u"readme.txt", "hello"}}},
        {"slashes become backslashes",
         Container({{"Contents/Win64/Quorvel.ofx", "MZ"}}),
         true,
         {{u"Contents\\Win64\\Quorvel.ofx", "MZ"}}},
        {"backslashes stay", Container({{"Contents\\Resources\\x", "x"}}), true, {{u"Contents\\Resources\\x", "x"}}},
        {"empty entries in the middle and at the end",
         Container({{"a", ""}, {"b", "bb"}, {"c", ""}}),
         true,
         {{u"a", ""}, {u"b", "bb"}, {u"c", ""}}},
        // Two entries that are one file to Windows: the later would silently replace the earlier.
        {"an exact duplicate", Container({{"same", "first"}, {"dir/x", "-"}, {"same", "second"}}), false, {}},
        {"a duplicate in other letter case", Container({{"Dir/Readme.txt", "1"}, {"dir/README.TXT", "2"}}), false, {}},
        {"a duplicate in other case outside ASCII",
         Container({{"\xC3\xA9t\xC3\xA9", "1"}, {"\xC3\x89T\xC3\x89", "2"}}),
         false,
         {}},
        {"a file where a directory must be", Container({{"a", "1"}, {"A/b", "2"}}), false, {}},
        {"a directory where a file must be", Container({{"a/b", "1"}, {"a", "2"}}), false, {}},
        {"non-ASCII names decode to UTF-16",
         Container({{"R\xC3\xA9sum\xC3\xA9/\xE2\x82\xAC.txt", "e"}, {"\xF0\x9D\x84\x9E", "clef"}}),
         true,
         {{u"R\u00E9sum\u00E9\\\u20AC.txt", "e"}, {u"\U0001D11E", "clef"}}},
        // What Windows would refuse, or create under another name, is refused before anything is written.
        {"an empty component", Container({{"a//b", "1"}}), false, {}},
        {"a trailing separator", Container({{"dir/", "2"}}), false, {}},
        {"a component that is one full stop", Container({{"./x", "3"}}), false, {}},
        {"a reserved character", Container({{"a*b", "5"}}), false, {}},
        {"a question mark", Container({{"Contents/a?b", "5"}}), false, {}},
        {"a control character", Container({{"Contents/a\tb", "5"}}), false, {}},
        {"a trailing full stop", Container({{"Contents/a./b", "5"}}), false, {}},
        {"a trailing space", Container({{"Contents/a ", "5"}}), false, {}},
        {"a component of 256 units", Container({{"Contents/" + std::string(256, 'n'), "5"}}), false, {}},
        {"names Windows takes as they stand",
         Container({{"CONSOLE", "4"}, {"a.b.c", "6"}, {std::string(255, 'n'), "7"}}),
         true,
         {{u"CONSOLE", "4"}, {u"a.b.c", "6"}, {std::u16string(255, u'n'), "7"}}},

        {"count 0", Container({}), false, {}},
        {"count 0 with an entry after it", Container({{"a", "1"}}, 0), false, {}},
        {"one byte after the last entry", WithExtraByte(two), false, {}},
        {"count larger than the entries", Container({{"a", "1"}, {"b", "2"}}, 3), false, {}},
        {"count smaller than the entries", Container({{"a", "1"}, {"b", "2"}}, 1), false, {}},
        {"count of 2^32 - 1 with one entry", Container({{"a", "1"}}, 0xFFFFFFFF), false, {}},
        {"empty image", Bytes{}, false, {}},
        {"short magic", RawImage("QVPAYLD"), false, {}},
        {"wrong magic", Concat(RawImage("QVPAYLD2"), Bytes{1, 0, 0, 0}), false, {}},
        {"magic without a complete count", RawImage(std::string("QVPAYLD1\x01\x00\x00", 11)), false, {}},
        {"cut inside nameLength", Truncated(Container({{"a", ""}}), 10), false, {}},
        {"cut inside the name", Truncated(Container({{"abc", ""}}), 9), false, {}},
        {"cut inside dataSize", Truncated(Container({{"a", ""}}), 1), false, {}},
        {"cut inside the data", Truncated(Container({{"a", "xyz"}}), 1), false, {}},
        {"dataSize equal to 2^64 - 1", DeclaringDataSize(~std::uint64_t{0}, "abc"), false, {}},
        {"dataSize one more than what is left", DeclaringDataSize(4, "abc"), false, {}},

        {"empty name", Container({{"", "x"}}), false, {}},
        {"leading slash", Container({{"/etc/passwd", "x"}}), false, {}},
        {"leading backslash", Container({{"\\Windows\\x", "x"}}), false, {}},
        {"network path", Container({{"//server/share/x", "x"}}), false, {}},
        {"drive letter", Container({{"C:x", "x"}}), false, {}},
        {"colon at the end", Container({{"file.txt:", "x"}}), false, {}},
        {"alternate data stream", Container({{"dir/file.txt:stream", "x"}}), false, {}},
        {"parent step", Container({{"Contents/../../x", "x"}}), false, {}},
        {"name that is ..", Container({{"..", "x"}}), false, {}},
        {"two full stops inside a name", Container({{"a..b", "x"}}), false, {}},
        {"trailing two full stops", Container({{"dir/x..", "x"}}), false, {}},
        {"lone continuation byte",
         Container({{"a\x80"
                     "b",
                     "x"}}),
         false,
         {}},
        {"truncated two-byte sequence", Container({{"a\xC3", "x"}}), false, {}},
        {"overlong encoding of /",
         Container({{"a\xC0\xAF"
                     "b",
                     "x"}}),
         false,
         {}},
        {"encoded surrogate", Container({{"\xED\xA0\x80", "x"}}), false, {}},
        {"code point above U+10FFFF", Container({{"\xF4\x90\x80\x80", "x"}}), false, {}},
        {"refused name after good entries", Container({{"a", "1"}, {"b", "2"}, {"c/../d", "3"}}), false, {}},
        {"device name", Container({{"Contents/Info.plist", "p"}, {"Contents/NUL", "device"}}), false, {}},
        {"device name as a directory", Container({{"Contents/com1/x.txt", "x"}}), false, {}},
        {"superscript port", Container({{"Contents/LPT\xC2\xB2.log", "x"}}), false, {}},
    };
}

// Checks that the entries describe the image exactly: same number and order, contents inside the
// buffer, nothing left over. A failed ASSERT leaves only this helper, so the calling loop goes on
// to its next row.
void ExpectEntries(const qv::Payload& payload, const ContainerCase& row) {
    ASSERT_EQ(payload.entries.size(), row.entries.size()) << row.title;
    const std::uint8_t* begin = payload.bytes.data();
    const std::uint8_t* end = begin + payload.bytes.size();
    // Contents start after the 8-byte magic and the 4-byte count. The comparison below is strict
    // because a name length, a name and a data size stand before each content, even an empty one.
    const std::uint8_t* previousEnd = begin + 12;
    for (std::size_t i = 0; i < row.entries.size(); ++i) {
        SCOPED_TRACE("entry " + std::to_string(i));
        const qv::PayloadEntry& entry = payload.entries[i];
        EXPECT_EQ(emulated::U8(entry.path), emulated::U8(row.entries[i].path));
        // A wrong size ends the check here, before it is used to read through the pointer.
        ASSERT_EQ(entry.size, row.entries[i].data.size());
        // A view into the image, after the previous entry's content: nothing copied.
        ASSERT_GT(entry.data, previousEnd);
        ASSERT_LE(entry.data + entry.size, end);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(entry.data), entry.size), row.entries[i].data);
        previousEnd = entry.data + entry.size;
    }
    EXPECT_EQ(previousEnd, end) << "the last entry's content ends the image";
}

TEST_F(PayloadLoad, ContainerRulesThroughTheResource) {
    for (const ContainerCase& row : ContainerCases()) {
        SCOPED_TRACE(row.title);
        // Each row starts over, so that the single CloseDecompressor counted below belongs to this
        // row alone.
        qvtest::FreshMachine(qvtest::SandboxFor("rules"));
        if (row.image.empty()) continue;  // a stream cannot declare an empty image; ParseContainer covers it
        emulated::SetResource(qv::kPayloadResourceName, StoredBuffer(row.image));
        qv::Payload payload;
        const bool loaded = qv::LoadPayload(payload);
        EXPECT_EQ(loaded, row.accepted);
        // Holds for refused rows too: parsing starts only after the decompressor is closed, so a
        // bad container does not change the clean-up.
        EXPECT_EQ(Count("CloseDecompressor"), 1);
        if (loaded && row.accepted) {
            EXPECT_EQ(payload.bytes, row.image);
            ExpectEntries(payload, row);
        }
    }
}

TEST_F(PayloadLoad, ContainerRulesOnTheImageAlone) {
    for (const ContainerCase& row : ContainerCases()) {
        SCOPED_TRACE(row.title);
        qv::Payload payload;
        // ParseContainer reads the image from payload.bytes and its entries point into that
        // buffer, so the bytes go in first. With no stream involved, the empty image is tested
        // here as well.
        payload.bytes = row.image;
        const bool parsed = qv::ParseContainer(payload, qv::DecodeNameWithPlatform);
        EXPECT_EQ(parsed, row.accepted);
        if (parsed && row.accepted) ExpectEntries(payload, row);
    }
}

// The image has 12 + 14 + 15 = 41 bytes, so the empty entry's pointer is begin + 41, one past the
// last byte. It is not null, but nothing may be read through it.
TEST_F(PayloadLoad, LastEmptyEntryPointsAtTheEnd) {
    const Bytes image = Container({{"a", "abc"}, {"empty", ""}});
    emulated::SetResource(qv::kPayloadResourceName, StoredBuffer(image));
    qv::Payload payload;
    ASSERT_TRUE(qv::LoadPayload(payload));
    ASSERT_EQ(payload.entries.size(), 2u);
    EXPECT_EQ(payload.entries[1].size, 0u);
    EXPECT_EQ(payload.entries[1].data, payload.bytes.data() + payload.bytes.size());
}

TEST_F(PayloadLoad, CallsThePlatformInOrderAndClosesBeforeParsing) {
    // Each of the two names takes one conversion call for the length and one to fill, which makes
    // the four MultiByteToWideChar calls. No check resource is set, so the second FindResourceW
    // has no LoadResource after it.
    emulated::SetResource(qv::kPayloadResourceName, StoredBuffer(Container({{"a/b", "x"}, {"c", "y"}})));
    qv::Payload payload;
    ASSERT_TRUE(qv::LoadPayload(payload));
    // Cabinet.dll first, from the system directory, and its three functions.
    const std::vector<std::string> expected = {
        "LoadLibraryExW",      "GetProcAddress",     "GetProcAddress",    "GetProcAddress",      "FindResourceW",
        "LoadResource",        "LockResource",       "SizeofResource",    "FindResourceW",       "CreateDecompressor",
        "Decompress",          "Decompress",         "CloseDecompressor", "MultiByteToWideChar", "MultiByteToWideChar",
        "MultiByteToWideChar", "MultiByteToWideChar"};
    // The whole log is compared, so an added, dropped or moved call fails here. Tests that fail a
    // call by its number rely on the same order: 11 is the size query, 12 the decompression, 15
    // the filling of the first name.
    EXPECT_EQ(Calls(), expected);
}

TEST_F(PayloadLoad, BufferIsAllocatedOnceAtTheDeclaredSize) {
    // Several blocks, so that the decompressor writes the buffer in pieces.
    std::string big(300000, '\0');
    // Neighbouring bytes differ: the first three are 0, 247 and 238 (494 modulo 256), so a piece
    // written a few bytes off its place would show.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7919) >> 5);
    // 12 + 300038 + 15 = 300065 bytes, which StoredBuffer cuts into four blocks of 65536 and one
    // of 37921.
    const Bytes image = Container({{"Contents/Resources/model.bin", big}, {"tail", "t"}});
    emulated::SetResource(qv::kPayloadResourceName, StoredBuffer(image));
    qv::Payload payload;
    ASSERT_TRUE(qv::LoadPayload(payload));
    EXPECT_EQ(payload.bytes.size(), image.size());
    // Equal capacity shows that the buffer did not grow in steps, which for a large payload would
    // hold an old and a new copy at the same time.
    EXPECT_EQ(payload.bytes.capacity(), image.size());
    EXPECT_EQ(payload.bytes, image);
    ASSERT_EQ(payload.entries.size(), 2u);
    EXPECT_EQ(payload.entries[0].size, big.size());
    EXPECT_EQ(std::memcmp(payload.entries[0].data, big.data(), big.size()), 0);
}

TEST_F(PayloadLoad, MissingResourceFailsWithoutDecompressor) {
    qv::Payload payload;
    EXPECT_FALSE(qv::LoadPayload(payload));
    EXPECT_EQ(Count("CreateDecompressor"), 0);
    EXPECT_TRUE(payload.entries.empty());
}

TEST_F(PayloadLoad, EmptyResourceFailsWithoutDecompressor) {
    emulated::SetResource(qv::kPayloadResourceName, {});
    qv::Payload payload;
    EXPECT_FALSE(qv::LoadPayload(payload));
    // The one lookup is the payload's own: an empty payload is refused before the check resource
    // is looked for.
    EXPECT_EQ(Count("FindResourceW"), 1);
    EXPECT_EQ(Count("CreateDecompressor"), 0);
    EXPECT_EQ(Count("Decompress"), 0);
}

TEST_F(PayloadLoad, RefusedDecompressorIsNotClosed) {
    emulated::SetResource(qv::kPayloadResourceName, StoredBuffer(Container({{"a", "1"}})));
    emulated::FailFunction("CreateDecompressor", plat::ERROR_NOT_ENOUGH_MEMORY);
    qv::Payload payload;
    EXPECT_FALSE(qv::LoadPayload(payload));
    EXPECT_EQ(Count("CreateDecompressor"), 1);
    EXPECT_EQ(Count("Decompress"), 0);
    // No handle was made, so there is none to close.
    EXPECT_EQ(Count("CloseDecompressor"), 0);
}

TEST_F(PayloadLoad, FailedResourceCallsFailTheLoad) {
    // These four calls lead to the payload's bytes. Each is made to fail in turn, by name, and the
    // load must stop before it makes a decompressor.
    for (const char* function : {"FindResourceW", "LoadResource", "LockResource", "SizeofResource"}) {
        SCOPED_TRACE(function);
        qvtest::FreshMachine(qvtest::SandboxFor("resource"));
        emulated::SetResource(qv::kPayloadResourceName, StoredBuffer(Container({{"a", "1"}})));
        emulated::FailFunction(function, plat::ERROR_RESOURCE_NOT_FOUND);
        qv::Payload payload;
        EXPECT_FALSE(qv::LoadPayload(payload));
        EXPECT_EQ(Count("CreateDecompressor"), 0);
    }
}

// Each row damages the stream in one way; the decompressor must still be closed exactly once.
struct StreamCase {
    const char* title;
    Bytes stream;
    // An upper limit: 1 where the size query already ends the load, 2 where the size is accepted
    // and the data call fails.
    int decompressCalls;  // how far the loader gets
};

// The image has 12 + 16 + 16 = 44 bytes and fits in one stored block. Each damaged stream but the
// last starts as a fresh valid copy, so no damage carries over to another row.
std::vector<StreamCase> DamagedStreams() {
    const Bytes image = Container({{"a", "hello"}, {"b", "world"}});
    Bytes longer = StoredBuffer(image);
    // SetDeclaredTotal also renews the header's check byte, so the header passes and the mismatch,
    // 45 declared against 44 stored, is met only while decompressing.
    qvtest::SetDeclaredTotal(longer, image.size() + 1);
    Bytes shorter = StoredBuffer(image);
    qvtest::SetDeclaredTotal(shorter, image.size() - 1);
    Bytes huge = StoredBuffer(image);
    // Within the largest size a byte vector allows on a 64-bit build, so the request goes to the
    // allocator, which cannot meet it.
    qvtest::SetDeclaredTotal(huge, std::uint64_t{1} << 62);
    Bytes beyondVector = StoredBuffer(image);
    // Above a byte vector's largest size, so it is refused before the allocator is asked. The
    // loader must turn both kinds of failure into a plain false.
    qvtest::SetDeclaredTotal(beyondVector, ~std::uint64_t{0});
    Bytes badCheck = StoredBuffer(image);
    badCheck[6] ^= 0x55;
    Bytes badSignature = StoredBuffer(image);
    badSignature[0] ^= 1;
    Bytes cutBlock = StoredBuffer(image);
    // The block still declares 44 bytes, but only 43 follow.
    cutBlock.pop_back();
    Bytes trailing = StoredBuffer(image);
    trailing.push_back(0);
    // Longer than the 24-byte header, so it cannot be refused merely for being short.
    Bytes noise(64, 0x5A);
    return {
        {"declared size larger than the stream produces", longer, 2},
        {"declared size smaller than the stream produces", shorter, 2},
        {"declared size of 2^62", huge, 1},
        {"declared size of 2^64 - 1", beyondVector, 1},
        {"wrong check byte", badCheck, 1},
        {"wrong signature", badSignature, 1},
        {"last block cut short", cutBlock, 2},
        {"bytes after the last block", trailing, 2},
        {"not a stream at all", noise, 1},
    };
}

// Tells whether an allocation that cannot be met comes back as null under AddressSanitizer, so
// that the caller can skip a row that would otherwise end the whole test binary.
bool MayReturnNullUnderSanitizer() {
#if defined(__SANITIZE_ADDRESS__)
    const char* env = std::getenv("ASAN_OPTIONS");
    // The environment goes last because its settings override the built-in defaults; when it is
    // unset, nothing follows the colon.
    const std::string options = std::string(__asan_default_options()) + ":" + (env ? env : "");
    // The last setting wins: a default of 1 followed by 0 in the environment gives false.
    const std::size_t last = options.rfind("allocator_may_return_null=");
    // 27 is the option's name with its equals sign, 26 characters, plus one digit. With no setting
    // at all the result is false.
    return last != std::string::npos && options.compare(last, 27, "allocator_may_return_null=1") == 0;
#else
    return true;
#endif
}

TEST_F(PayloadLoad, DamagedStreamsFailAndCloseTheDecompressorOnce) {
    for (const StreamCase& row : DamagedStreams()) {
        SCOPED_TRACE(row.title);
        // Asked before the load, since an abort cannot be caught. The row counts as a failure
        // instead of being skipped silently, and the other rows still run.
        if (std::string(row.title) == "declared size of 2^62" && !MayReturnNullUnderSanitizer()) {
            ADD_FAILURE() << "AddressSanitizer would abort the test binary: run with allocator_may_return_null=1";
            continue;
        }
        qvtest::FreshMachine(qvtest::SandboxFor("streams"));
        emulated::SetResource(qv::kPayloadResourceName, row.stream);
        qv::Payload payload;
        EXPECT_FALSE(qv::LoadPayload(payload));
        // The header is first judged by the size query, which needs a decompressor, so even a
        // stream with a bad signature has a handle to close.
        EXPECT_EQ(Count("CreateDecompressor"), 1);
        EXPECT_LE(Count("Decompress"), row.decompressCalls);
        EXPECT_EQ(Count("CloseDecompressor"), 1);
        EXPECT_EQ(Count("MultiByteToWideChar"), 0) << "nothing is parsed after a failed decompression";
        EXPECT_TRUE(payload.entries.empty());
    }
}

TEST_F(PayloadLoad, FailedDecompressionClosesTheDecompressorOnce) {
    emulated::SetResource(qv::kPayloadResourceName, StoredBuffer(Container({{"a", "1"}})));
    // Calls from now: LoadLibraryExW, GetProcAddress (three), FindResourceW,
    // LoadResource, LockResource, SizeofResource, FindResourceW (the check,
    // absent here), CreateDecompressor, Decompress (size), Decompress (data).
    emulated::FailCall(12, plat::ERROR_INVALID_DATA);
    qv::Payload payload;
    EXPECT_FALSE(qv::LoadPayload(payload));
    EXPECT_EQ(Count("Decompress"), 2);
    EXPECT_EQ(Count("CloseDecompressor"), 1);
    EXPECT_EQ(Count("MultiByteToWideChar"), 0);
}

TEST_F(PayloadLoad, SizeQueryReportingZeroFailsAndCloses) {
    emulated::SetResource(qv::kPayloadResourceName, StoredBuffer(Container({{"a", "1"}})));
    emulated::FailCall(11, plat::ERROR_INVALID_DATA);  // the size query; a failed call reports nothing
    qv::Payload payload;
    EXPECT_FALSE(qv::LoadPayload(payload));
    // With no size there is nothing to allocate or decompress into. The Compression API's size
    // query returns failure even when it works, because it has no room for output, so the reported
    // size is what tells the two cases apart.
    EXPECT_EQ(Count("Decompress"), 1);
    EXPECT_EQ(Count("CloseDecompressor"), 1);
}

// The conversion that fills a name failing after its length query must not
// leave a name of null characters behind: the load fails like any bad name.
TEST_F(PayloadLoad, NameConversionFailingAfterTheLengthQueryFailsTheLoad) {
    emulated::SetResource(qv::kPayloadResourceName, StoredBuffer(Container({{"a", "1"}})));
    // After the four calls that load Cabinet.dll, the eight of finding and
    // decompressing, and CloseDecompressor: MultiByteToWideChar (length),
    // MultiByteToWideChar (fill).
    emulated::FailCall(15, plat::ERROR_NO_UNICODE_TRANSLATION);
    qv::Payload payload;
    EXPECT_FALSE(qv::LoadPayload(payload));
    // Both conversions are in the log, so the length query went through and the failure came from
    // the second call.
    EXPECT_EQ(Count("MultiByteToWideChar"), 2);
    EXPECT_TRUE(payload.entries.empty());
}

// These names are already decoded and use backslashes, as after the container's slashes are
// converted. Spaces and single full stops may stand inside a component but not at its end. Two
// full stops in a row are refused anywhere, even in a..b, which Windows itself would take.
TEST(PayloadNames, Rules) {
    struct Row {
        const char16_t* name;
        bool allowed;
    };
    const Row rows[] = {
        {u"a", true},
        {u"Contents\\Win64\\Uninstall Quorvel.exe", true},
        {u"a\\\\b", false},
        {u"dir\\", false},
        {u".\\a", false},
        {u"a.\\b", false},
        {u"a \\b", false},
        {u"a|b", false},
        {u"a\"b", false},
        {u"a\x01"
         u"b",
         false},
        {u"a.b", true},
        {u"a b.c", true},
        {u"", false},
        {u"\\a", false},
        {u"\\\\server\\s", false},
        {u"C:\\x", false},
        {u"a:b", false},
        {u":", false},
        {u"..", false},
        {u"a\\..\\b", false},
        {u"a..b", false},
        {u"x..", false},
    };
    for (const Row& row : rows) EXPECT_EQ(qv::PayloadNameAllowed(row.name), row.allowed) << emulated::U8(row.name);
}

// Every name Windows opens as a device, in any case, with or without an
// extension, as any component; and the names that only look like one.
TEST(PayloadNames, DeviceNamesAreRefusedAsAnyComponent) {
    // What stands before the first full stop decides, without the spaces at its end, so CON.tar.gz
    // and NUL .txt are devices. The superscript digits U+00B9, U+00B2 and U+00B3 count as port
    // numbers.
    const char16_t* devices[] = {
        u"CON",       u"PRN",        u"AUX",       u"NUL",     u"COM0",     u"COM1",      u"COM9",      u"LPT0",
        u"LPT1",      u"LPT9",       u"CONIN$",    u"CONOUT$", u"CLOCK$",   u"COM\u00B9", u"COM\u00B2", u"COM\u00B3",
        u"LPT\u00B9", u"LPT\u00B2",  u"LPT\u00B3", u"nul",     u"Com1",     u"conout$",   u"clock$",    u"lpt\u00B3",
        u"nul.txt",   u"CON.tar.gz", u"NUL .txt",  u"aux.",    u"COM1.log", u"conin$.x",
    };
    for (const char16_t* device : devices) {
        const std::u16string name = device;
        // Asked directly as well, because a path such as aux. is refused for its trailing full
        // stop whether or not it is known as a device.
        EXPECT_TRUE(qv::IsDeviceName(name)) << emulated::U8(name);
        for (const std::u16string& path : {name, u"Contents\\" + name, u"Contents\\" + name + u"\\x.txt"}) {
            EXPECT_FALSE(qv::PayloadNameAllowed(path)) << emulated::U8(path);
        }
    }
    // Near misses: COM10 has two digits, U+2074 and U+FF11 are not among the accepted digits, and
    // in a.CON the part before the first full stop is a.
    const char16_t* lookalikes[] = {
        u"CONSOLE", u"COM10", u"LPT",  u"COM",   u"NULL.txt", u"xNUL",  u"COM\u2074", u"CONIN",
        u"CLOCK",   u"CON$",  u"COMA", u"LPT-1", u".nul",     u"a.CON", u"COM\uFF11",
    };
    for (const char16_t* lookalike : lookalikes) {
        EXPECT_FALSE(qv::IsDeviceName(lookalike)) << emulated::U8(lookalike);
        EXPECT_TRUE(qv::PayloadNameAllowed(u"Contents\\" + std::u16string(lookalike))) << emulated::U8(lookalike);
    }
}

}  // namespace

// ---- The payload check ----------------------------------------------------------------

namespace {

// Builds the check resource: the CRC-32 in four bytes, lowest first, so 0x12345678 becomes 78 56
// 34 12. It covers the resource as stored, still compressed, which lets the loader compare it
// before decompressing anything.
Bytes CheckOf(const Bytes& payload) {
    const std::uint32_t crc = lzms::Crc32(payload.data(), payload.size());
    return {static_cast<std::uint8_t>(crc), static_cast<std::uint8_t>(crc >> 8), static_cast<std::uint8_t>(crc >> 16),
            static_cast<std::uint8_t>(crc >> 24)};
}

// A byte of the one file's content in the stored block (buffer header, block
// size, then magic, count, name length, the 19-byte name and the data size):
// the decoder cannot notice a change there.
constexpr std::size_t kContentByte = 24 + 4 + (8 + 4 + 2 + 19 + 8) + 7;

}  // namespace

TEST_F(PayloadLoad, CheckedPayloadLoadsAndIsCheckedBeforeItIsRead) {
    const Bytes payload = StoredBuffer(Container({{"a/b", "x"}, {"c", "y"}}));
    emulated::SetResource(qv::kPayloadResourceName, payload);
    emulated::SetResource(qv::kPayloadCheckResourceName, CheckOf(payload));
    qv::Payload loaded;
    ASSERT_TRUE(qv::LoadPayload(loaded));
    ASSERT_EQ(loaded.entries.size(), 2u);
    const std::vector<std::string> calls = Calls();
    // The second run of four resource calls fetches the check, and CreateDecompressor may come
    // only after it. Only this start of the log is compared.
    const std::vector<std::string> start = {"LoadLibraryExW",    "GetProcAddress", "GetProcAddress", "GetProcAddress",
                                            "FindResourceW",     "LoadResource",   "LockResource",   "SizeofResource",
                                            "FindResourceW",     "LoadResource",   "LockResource",   "SizeofResource",
                                            "CreateDecompressor"};
    ASSERT_GE(calls.size(), start.size());
    EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + start.size()), start);
}

// Whatever is wrong with the payload or its check, nothing of the payload is
// read: no decompressor, no size query, no allocation.
TEST_F(PayloadLoad, ACheckThatDoesNotHoldRefusesThePayloadUnread) {
    const Bytes good = StoredBuffer(Container({{"Contents/Info.plist", "<plist>the content</plist>"}}));
    // The stream has 24 + 4 + 41 + 26 = 95 bytes and the content starts at 69, so kContentByte,
    // 76, is seven bytes into it. If the test image were made too short, this would stop the test
    // before a byte outside it is changed.
    ASSERT_LT(kContentByte, good.size());
    Bytes flipped = good;
    flipped[kContentByte] ^= 0x10;
    Bytes hugeSize = good;
    // Declares 2^63 - 1 bytes with the header's own check byte renewed, so the header by itself
    // shows no sign of the damage.
    qvtest::SetDeclaredTotal(hugeSize, ~std::uint64_t{0} >> 1);
    Bytes checkFlipped = CheckOf(good);
    // The payload is whole in this row. Only the top bit of the CRC's highest byte is wrong, so
    // all four bytes must be compared to notice it.
    checkFlipped[3] ^= 0x80;
    struct Row {
        const char* title;
        Bytes payload;
        Bytes check;
        std::uint64_t failCall = 0;  // a call of the check's lookup made to fail (1-based)
        plat::DWORD failCode = 0;
    };
    const std::vector<Row> rows = {
        {"one bit of the content", flipped, CheckOf(good)},
        {"a damaged declared size", hugeSize, CheckOf(good)},
        {"one bit of the check", good, checkFlipped},
        {"a check of 3 bytes", good,
         [&] {
             Bytes three = CheckOf(good);
             three.pop_back();
             return three;
         }()},
        {"a check of 5 bytes", good,
         [&] {
             // The first four bytes are the true CRC, so comparing only those would let this check
             // through.
             Bytes five = CheckOf(good);
             five.push_back(0);
             return five;
         }()},
        {"a check of 0 bytes", good, Bytes{}},
        {"the check's lookup failing", good, CheckOf(good), 5, plat::ERROR_NOT_ENOUGH_MEMORY},
        {"the check's loading failing", good, CheckOf(good), 6, plat::ERROR_NOT_ENOUGH_MEMORY},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.title);
        qvtest::FreshMachine(qvtest::SandboxFor("check"));
        emulated::SetResource(qv::kPayloadResourceName, row.payload);
        // Set even when empty: a check that exists with 0 bytes refuses the payload, while an
        // absent one lets it load, as the end of this test shows.
        emulated::SetResource(qv::kPayloadCheckResourceName, row.check);
        if (row.failCall != 0) emulated::FailCall(row.failCall, row.failCode);
        qv::Payload payload;
        EXPECT_FALSE(qv::LoadPayload(payload));
        EXPECT_EQ(Count("CreateDecompressor"), 0);
        EXPECT_EQ(Count("Decompress"), 0);
        // The buffer was not even sized, so a declared size that failed the check is not acted on.
        EXPECT_TRUE(payload.bytes.empty());
        EXPECT_TRUE(payload.entries.empty());
    }
    // The same flipped payload without a check loads, with other content: what the check is for.
    qvtest::FreshMachine(qvtest::SandboxFor("unchecked"));
    emulated::SetResource(qv::kPayloadResourceName, flipped);
    qv::Payload unchecked;
    ASSERT_TRUE(qv::LoadPayload(unchecked));
    ASSERT_EQ(unchecked.entries.size(), 1u);
    // The changed byte is the t of "the": 0x74 with bit 0x10 flipped is 0x64, so the text now
    // reads "dhe content". A stored block is copied as it stands, so decompression reports no
    // error.
    EXPECT_NE(std::string(reinterpret_cast<const char*>(unchecked.entries[0].data), unchecked.entries[0].size),
              "<plist>the content</plist>");
}
