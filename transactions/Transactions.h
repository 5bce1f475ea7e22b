// The install and removal transactions.
#pragma once

#include <string>

namespace qv {

int InstallBundle(const std::u16string& pluginsDir, const std::u16string& version);
int RemoveBundle(const std::u16string& bundlePath, const std::u16string& selfPath);

}  // namespace qv
