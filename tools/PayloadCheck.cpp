/*
 * Writes the payload's CRC-32 as resource bytes and, for a built image, reads those bytes back and
 * compares them with a fresh CRC-32 of the payload range. Both directions must keep the same byte
 * order.
 */
#include "tools/PayloadCheck.h"

#include "lzms/Crc32.h"
#include "payload/Payload.h"
#include "tools/PeRcdata.h"

namespace qvpack {

std::string PayloadCheckPath(const std::string& payloadPath) { return payloadPath + ".crc32"; }

std::vector<std::uint8_t> PayloadCheck(const std::vector<std::uint8_t>& compressed) {
    const std::uint32_t crc = lzms::Crc32(compressed.data(), compressed.size());
    return {static_cast<std::uint8_t>(crc), static_cast<std::uint8_t>(crc >> 8), static_cast<std::uint8_t>(crc >> 16),
            static_cast<std::uint8_t>(crc >> 24)};
}

CheckResult CheckPayload(const std::vector<std::uint8_t>& image, std::size_t payloadOffset, std::size_t payloadSize) {
    CheckResult result;
    const RcdataResult check = FindRcdata(image, qv::kPayloadCheckResourceName);
    // The result still says Absent here; a damaged resource table falls through to Malformed
    // instead.
    if (check.status == RcdataLookup::NotFound || check.status == RcdataLookup::NotPe) return result;
    if (check.status != RcdataLookup::Found || check.size != qv::kPayloadCheckSize) {
        result.state = CheckState::Malformed;
        return result;
    }
    const std::uint8_t* bytes = image.data() + check.offset;
    // The top byte is widened first, since shifting a promoted int by 24 could reach its sign bit.
    // Bytes 78 56 34 12 give 0x12345678.
    result.recorded = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (std::uint32_t{bytes[3]} << 24);
    result.computed = lzms::Crc32(image.data() + payloadOffset, payloadSize);
    result.state = result.recorded == result.computed ? CheckState::Holds : CheckState::Differs;
    return result;
}

}  // namespace qvpack
