// The payload check: the CRC-32 of the compressed payload, which the
// installer carries as RCDATA resource 32 beside QVPAYLOAD.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qvpack {

// The file that `pack` writes the check to, beside the payload file.
std::string PayloadCheckPath(const std::string& payloadPath);

// The resource's bytes for `compressed`: its CRC-32, 4 bytes little-endian.
std::vector<std::uint8_t> PayloadCheck(const std::vector<std::uint8_t>& compressed);

enum class CheckState {
    Absent,     // no RCDATA 32: the installer loads its payload unchecked
    Holds,      // the payload's CRC-32 is the one recorded
    Differs,    // the payload is damaged (or the check is)
    Malformed,  // the resource is not 4 bytes, or its table entry is damaged
};

struct CheckResult {
    CheckState state = CheckState::Absent;
    std::uint32_t recorded = 0;
    std::uint32_t computed = 0;
};

// Looks for the check in a built installer's image and compares it with the
// payload found at [payloadOffset, payloadOffset + payloadSize).
CheckResult CheckPayload(const std::vector<std::uint8_t>& image, std::size_t payloadOffset, std::size_t payloadSize);

}  // namespace qvpack
