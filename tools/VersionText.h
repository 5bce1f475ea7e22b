// The version text of a build: three decimal parts, X.Y.Z. Each part becomes
// a 16-bit field of the version resource's fixed part, so a larger number
// would silently wrap there; a leading zero would make the texts "01.2.3"
// and "1.2.3" two versions that Windows shows as one.
#pragma once

#include <string>

namespace qvpack {

// Empty when `text` is a good version, else what is wrong with it, in words.
std::string VersionTextProblem(const std::string& text);

}  // namespace qvpack
