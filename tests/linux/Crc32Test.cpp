// lzms::Crc32 (sliced sixteen bytes at a time) against the plain bitwise
// definition, at every length and alignment around the slice size, and
// continued across pieces.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "lzms/Crc32.h"

namespace {

// The definition, one bit at a time: the oracle for the sliced version.
std::uint32_t BitwiseCrc32(const std::uint8_t* data, std::size_t size) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

TEST(Crc32, EqualsTheBitwiseDefinitionAtEveryLengthAlignmentAndSplit) {
    std::mt19937 random(32);
    std::vector<std::uint8_t> data(300);
    for (std::uint8_t& byte : data) byte = static_cast<std::uint8_t>(random());
    EXPECT_EQ(lzms::Crc32(reinterpret_cast<const std::uint8_t*>("123456789"), 9), 0xCBF43926u);  // the check value
    EXPECT_EQ(lzms::Crc32(data.data(), 0), 0u);
    for (std::size_t start = 0; start < 17; ++start) {
        for (std::size_t length = 0; start + length <= data.size(); length += (length < 70 ? 1 : 37)) {
            const std::uint32_t expected = BitwiseCrc32(data.data() + start, length);
            ASSERT_EQ(lzms::Crc32(data.data() + start, length), expected) << start << " " << length;
            const std::size_t cut = length / 3;
            ASSERT_EQ(lzms::Crc32(data.data() + start + cut, length - cut, lzms::Crc32(data.data() + start, cut)),
                      expected)
                << start << " " << length;
        }
    }
}

}  // namespace
