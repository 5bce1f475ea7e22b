// Writes a file so that it is either complete or absent: into a temporary file
// beside it, flushed to disk, then renamed over the target.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qvpack {

bool WriteFileAtomically(const std::string& path, const std::vector<std::uint8_t>& bytes, std::string& error);

// The whole content of a file. False with `error` set when it cannot be read.
bool ReadWholeFile(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& error);

}  // namespace qvpack
