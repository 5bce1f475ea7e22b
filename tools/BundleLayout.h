// The files of a bundle directory as the installer will write them: every
// regular file under its container name, the uninstaller at its fixed place,
// in a stable order, with every name that the installer or Windows would
// refuse reported.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qvpack {

struct LaidOutFile {
    std::string name;    // container name: UTF-8, "\" separators
    std::string source;  // the file it is read from
    std::uint64_t size = 0;
};

struct Layout {
    std::vector<LaidOutFile> files;     // in byte order of `name`
    std::vector<std::string> warnings;  // packing goes on
    std::vector<std::string> refusals;  // each names its file; nothing is packed
    std::string failure;                // the file system could not be read
};

// The uninstaller's place in the bundle, with "\" separators.
std::string UninstallerName();

// Walks `bundleDir` and places `uninstaller` at UninstallerName(). An empty
// `uninstaller` lays out the directory alone (for comparing a bundle with a payload).
Layout LayOutBundle(const std::string& bundleDir, const std::string& uninstaller);

// Refusals for a container name as the installer and Windows would see it
// (empty when it is fine). `display` is how messages name the file.
std::vector<std::string> NameRefusals(const std::string& name, const std::string& display);

// A file name fit for a message: control characters and invalid UTF-8 escaped.
std::string DisplayName(const std::string& bytes);

}  // namespace qvpack
