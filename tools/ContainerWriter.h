// Writes the container image ("QVPAYLD1", count, then name and content of
// every file) from a laid-out bundle.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/BundleLayout.h"

namespace qvpack {

// The image size for these files, or 0 when it would not fit in memory.
std::uint64_t ContainerSize(const std::vector<LaidOutFile>& files);

// Reads every file into one image. False with `error` set when a file cannot
// be read or has changed size since it was laid out.
bool WriteContainer(const std::vector<LaidOutFile>& files, std::vector<std::uint8_t>& image, std::string& error);

}  // namespace qvpack
