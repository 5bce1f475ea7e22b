// The installer refuses, before it makes anything, a payload one of whose
// paths would not fit the file calls' limits once installed: at the default
// location, in the working directory beside the bundle with the longest name
// it may have (LongestPathProblem, the installer's own rule). The packer
// refuses such a bundle and inspect calls such an installer not fit to ship,
// each by this one rule.
#pragma once

#include <string>
#include <vector>

namespace qvpack {

// Empty when every path of `names` (payload names, "\" separators) fits at
// the default location; else which one does not, by how much, and the fix.
std::string PathLengthRefusal(const std::vector<std::u16string>& names);

}  // namespace qvpack
