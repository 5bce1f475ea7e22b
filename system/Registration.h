// The uninstall entry in Settings > Apps, and the installed version.
#pragma once

#include <string>

namespace qv {

bool RegisterUninstall(const std::u16string& bundlePath, const std::u16string& version);
void UnregisterIfOurs(const std::u16string& bundlePath);
std::u16string ReadUninstallValue(const std::u16string& valueName);
std::u16string InstalledVersion(const std::u16string& bundlePath);

}  // namespace qv
