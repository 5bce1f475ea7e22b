// Whether the plug-in files of a bundle, Contents\Win64\*.ofx, are what
// DaVinci Resolve on 64-bit Windows can load: x64 DLLs. A 32-bit or ARM64
// build, an executable or a file that is no PE image at all installs without
// a word and then never appears in the host's Effects library.
#pragma once

#include <string>
#include <vector>

#include "tools/BundleLayout.h"

namespace qvpack {

// One message per plug-in file that is not an x64 DLL, naming the file and
// what it is instead; empty when all are fine. `failure` is set when a file
// cannot be read.
std::vector<std::string> PluginImageProblems(const std::vector<LaidOutFile>& files, std::string& failure);

}  // namespace qvpack
