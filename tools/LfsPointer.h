// Git LFS keeps large files out of the repository and leaves in their place a
// small text file, the pointer, until the LFS objects are fetched. A checkout
// without them has a bundle of pointers that would pack, install and even pass
// a comparison with that same checkout; the real files would be missing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/BundleLayout.h"

namespace qvpack {

// Whether these first bytes of a file of `size` bytes are those of a Git LFS
// pointer: at most 1024 bytes, starting with the pointer's version line.
bool IsLfsPointer(const std::string& head, std::uint64_t size);

// One refusal per file that is a Git LFS pointer, naming it and what to do;
// `failure` is set when a file cannot be read.
std::vector<std::string> LfsPointerRefusals(const std::vector<LaidOutFile>& files, std::string& failure);

}  // namespace qvpack
