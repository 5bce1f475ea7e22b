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

struct PayloadEntry {
    std::u16string path;         // relative to the bundle directory, "\" separators
    const std::uint8_t* data;    // inside Payload::bytes
    std::uint64_t size;
};

struct Payload {
    std::vector<std::uint8_t> bytes;
    std::vector<PayloadEntry> entries;

    Payload() = default;
    Payload(const Payload&) = delete;  // entries point into bytes
    Payload& operator=(const Payload&) = delete;
};

// Finds QVPAYLOAD, decompresses it into payload.bytes and validates the
// container. False on any failure, silently.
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

// The name rules: not empty, not rooted, no ":" and no "..". `name` has "\" separators.
bool PayloadNameAllowed(const std::u16string& name);

}  // namespace qv
