// The end of a system message text: CR LF, often with a space before it.
#pragma once

#include <string>

namespace qv {

// Removes every LF, CR and space at the end of `text`; nothing else, and nothing elsewhere.
std::u16string TrimMessageEnd(std::u16string text);

}  // namespace qv
