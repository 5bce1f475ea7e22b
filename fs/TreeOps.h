// Operations over whole directory trees.
#pragma once

#include <cstdint>
#include <string>

namespace qv {

// Removes `dir` and everything below it; what cannot go now is registered for
// deletion at the next restart. True when nothing had to be deferred (or `dir`
// was absent).
bool DeleteTree(const std::u16string& dir);
// Sum of the sizes of every file below `dir`; 0 when it cannot be enumerated.
std::uint64_t TreeSize(const std::u16string& dir);
// Deletes the staging, old and removing directories that earlier runs left in `pluginsDir`.
void SweepLeftovers(const std::u16string& pluginsDir);

}  // namespace qv
