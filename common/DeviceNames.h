// The one rule for the names Windows opens as devices, shared by the
// payload's name rules (the product and the packager) and the emulation,
// which refuses to create a file or directory under such a name as Windows
// would open the device instead.
#pragma once

#include <string>

namespace qv {

// A path component that Windows opens as a device (NUL, COM1, nul.txt, ...).
bool IsDeviceName(const std::u16string& component);

}  // namespace qv
