// The installer's payload: one decompressed container image and its files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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
// decompresses it into payload.bytes and validates the container. False on
// any failure, silently.
bool LoadPayload(Payload& payload);

// Turns an entry name's UTF-8 bytes into UTF-16; false when they are not
// valid UTF-8. The container's rules do not depend on who converts.
using NameDecoder = bool (*)(const char* bytes, std::size_t length, std::u16string& name);

// The product's decoder: the platform's strict MultiByteToWideChar.
bool DecodeNameWithPlatform(const char* bytes, std::size_t length, std::u16string& name);

// Parses an already decompressed container image held in payload.bytes.
// LoadPayload's last stage, with DecodeNameWithPlatform. The packager and the
// fuzz target pass a decoder of their own (Utf8ToUtf16Strict, common/Utf8.h),
// so that they need no platform.
bool ParseContainer(Payload& payload, NameDecoder decodeName);

// The name rules: not empty, not rooted, no ":", no "..", and no component
// that Windows takes for a device. `name` has "\" separators.
bool PayloadNameAllowed(const std::u16string& name);

// A path component that Windows opens as a device (NUL, COM1, nul.txt, ...).
bool IsDeviceName(const std::u16string& component);

}  // namespace qv
