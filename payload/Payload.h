// The installer's payload: one decompressed container image and its files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/DeviceNames.h"

namespace qv {

inline constexpr char kPayloadMagic[8] = {'Q', 'V', 'P', 'A', 'Y', 'L', 'D', '1'};
inline constexpr char16_t kPayloadResourceName[] = u"QVPAYLOAD";
inline constexpr char16_t kTestMarkerResourceName[] = u"QVTEST";
// The payload check, RCDATA resource number 32 ("#32" is how FindResourceW
// names a number): the CRC-32 (as lzms::Crc32 computes it) of the whole
// QVPAYLOAD resource, 4 bytes little-endian. The packager writes it; an image
// that carries it is an installer even when QVPAYLOAD itself cannot be found.
// A number, not a name: named entries are looked up by a binary search over
// their sorted names, so one damaged character of "QVPAYLOAD" could hide a
// named check as well; numbered entries are searched apart from them.
inline constexpr char16_t kPayloadCheckResourceName[] = u"#32";
inline constexpr std::uint32_t kPayloadCheckSize = 4;

struct CompressionApi;  // payload/CompressionApi.h

struct PayloadEntry {
    std::u16string path;       // relative to the bundle directory, "\" separators
    const std::uint8_t* data;  // inside Payload::bytes
    std::uint64_t size;
};

struct Payload {
    std::vector<std::uint8_t> bytes;
    std::vector<PayloadEntry> entries;

    Payload() = default;
    Payload(const Payload&) = delete;  // entries point into bytes
    Payload& operator=(const Payload&) = delete;
};

// Finds QVPAYLOAD, checks it against the payload check (RCDATA 32) when present,
// decompresses it into payload.bytes with `api` and validates the container.
// False on any failure, silently.
bool LoadPayload(Payload& payload, const CompressionApi& api);
// The same with the Compression API loaded first (LoadCompressionApi), for a
// caller that needs no reason: false too when the API cannot be had.
bool LoadPayload(Payload& payload);

// Turns an entry name's UTF-8 bytes into UTF-16; false when they are not
// valid UTF-8. The container's rules do not depend on who converts.
using NameDecoder = bool (*)(const char* bytes, std::size_t length, std::u16string& name);

// The product's decoder: the platform's strict MultiByteToWideChar.
bool DecodeNameWithPlatform(const char* bytes, std::size_t length, std::u16string& name);

// Parses an already decompressed container image held in payload.bytes.
// Besides the name rules, no two entries may be one file to Windows (the
// same name, or names differing only in case), and no entry may be a file
// where another entry needs a directory.
// LoadPayload's last stage, with DecodeNameWithPlatform. The packager and the
// fuzz target pass a decoder of their own (Utf8ToUtf16Strict, common/Utf8.h),
// so that they need no platform.
bool ParseContainer(Payload& payload, NameDecoder decodeName);

// The name rules: not empty, not rooted, no ".." anywhere, and every
// component one that Windows creates under exactly that name
// (ProblemOfComponent). `name` has "\" separators.
bool PayloadNameAllowed(const std::u16string& name);

// Why Windows would not create a file or directory under exactly this name
// (one path component); None when it would.
enum class ComponentProblem {
    None,
    Empty,              // two separators in a row, or one at either end
    TooLong,            // more than kMaxComponentLength UTF-16 units
    ControlCharacter,   // below U+0020
    ReservedCharacter,  // < > : " / \ | ? *
    TrailingDot,        // dropped by Windows; "." and ".." too
    TrailingSpace,      // dropped by Windows
    DeviceName,         // opened as a device (IsDeviceName)
};
inline constexpr std::size_t kMaxComponentLength = 255;
ComponentProblem ProblemOfComponent(const std::u16string& component);
bool IsReservedCharacter(char16_t c);

// Whether the payload carries a file at `path` ("\" separators), as Windows
// compares names. An installer's payload carries its uninstaller; one that
// does not is damaged.
bool CarriesFile(const Payload& payload, const std::u16string& path);

// The longest paths an install may make, in UTF-16 units without the
// terminator: MAX_PATH less one for a file, 248 less one for a directory.
inline constexpr std::size_t kMaxFilePathLength = 259;
inline constexpr std::size_t kMaxDirectoryPathLength = 247;
// The parts of a working directory's name after the bundle path, at their
// longest: the marker ".removing-" (fs/Names.h holds the markers), a unique
// suffix of a 32-bit process id, "-" and a 64-bit tick count, and the
// "-uninstaller" of the directory a running uninstaller moves into.
inline constexpr std::size_t kLongestMarkerLength = 10;
inline constexpr std::size_t kLongestUniqueSuffixLength = 10 + 1 + 20;
inline constexpr std::size_t kLongestWorkingExtraLength = 12;

// The path of an install that goes furthest beyond its limit: `entry` is the
// payload name it is made for (empty for the working directory itself),
// `length` its length, `limit` the limit. `length` is 0 when everything fits.
struct PathTooLong {
    std::u16string entry;
    std::size_t length = 0;
    std::size_t limit = 0;
};
// For a bundle path of `bundlePathLength` units and the payload's names
// ("\" separators), checks every file and directory that the staging, old
// and removing directories will hold.
PathTooLong LongestPathProblem(std::size_t bundlePathLength, const std::vector<std::u16string>& entries);

// A name as Windows compares names: two names with the same fold are one
// file (letter case folded by the one table, common/OrdinalCase.h).
std::u16string FoldNameCase(const std::u16string& name);

}  // namespace qv
