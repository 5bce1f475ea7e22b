// What Windows refuses in a file or directory name, and how it compares names.
#pragma once

#include <string>

namespace qvpack {

// Empty when Windows can create a file or directory with this name (one path
// component, UTF-16); otherwise why it cannot.
std::string WindowsNameProblem(const std::u16string& component);

// The name as the file system compares it: case folded code unit by code unit,
// so that two names that differ only in case give the same key.
std::u16string FoldCase(const std::u16string& name);

}  // namespace qvpack
