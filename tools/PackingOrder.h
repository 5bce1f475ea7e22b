// The order of the files in the container, chosen for the compressor: files
// that look alike sit next to each other, so that each LZMS block holds data
// of one kind, and executable code comes first, so that as much of it as the
// first block holds shares one window (code repeats itself across files).
#pragma once

#include <string>
#include <vector>

#include "tools/BundleLayout.h"

namespace qvpack {

// In the order the container lays the kinds out.
enum class ContentKind { Code, Text, Binary, Compressed };

// What the first bytes of a file say it holds.
ContentKind ClassifyContent(const unsigned char* head, std::size_t size);

// Sorts `files` by kind, then by extension, then by name; `codeFiles` is how
// many of them, at the front, are code. The order depends on the names and
// contents alone. False with `error` set when a file cannot be read.
bool OrderForCompression(std::vector<LaidOutFile>& files, std::size_t& codeFiles, std::string& error);

}  // namespace qvpack
