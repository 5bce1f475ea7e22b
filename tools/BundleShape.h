// Whether a laid-out directory has the shape of an OpenFX bundle: the plug-in
// that DaVinci Resolve loads lies at Contents\Win64\<name>.ofx. A directory
// of another shape installs, and the installer says "installed", but the
// host cannot load it; the usual causes are giving the bundle's parent or
// its Contents folder instead of the bundle itself.
#pragma once

#include <string>
#include <vector>

#include "tools/BundleLayout.h"

namespace qvpack {

// Empty when the layout is a bundle, else the problem and its fix in one
// message. `files` are the bundle's own files (container names).
std::string BundleShapeProblem(const std::string& bundleDir, const std::vector<LaidOutFile>& files);

// The installer always installs the bundle as Quorvel.ofx.bundle, whatever the
// directory it was packed from was called: a warning that says so when that
// directory has another name (a copy named "Quorvel.ofx.bundle-2.3"), else empty.
std::string BundleNameWarning(const std::string& bundleDir);

}  // namespace qvpack
