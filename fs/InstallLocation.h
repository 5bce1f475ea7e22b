// The one rule for the directory the bundle goes into, which the install, the
// installer's /remove and an uninstaller run from elsewhere all apply before
// they look at or change anything there: a value of QUORVEL_INSTALL_DIR that
// the install refuses, a removal refuses with the same reason.
#pragma once

#include <string>

#include "platform/Platform.h"

namespace qv {

struct LocationRefusal {
    plat::DWORD error = 0;  // 0: the location is usable
    std::u16string why;     // for the log: what is wrong with it
};

// Why `pluginsDir` cannot hold the bundle, told before anything is created:
//   - not a full path ("C:qv", "\qv", "qv"): ERROR_BAD_PATHNAME;
//   - a component that Windows would drop or change ("C:\qv\..\qv", "C:\qv.",
//     "C:\qv\ ", "C:\\qv"): ERROR_BAD_PATHNAME;
//   - a component that Windows opens as a device ("C:\qv\NUL", "C:\CON\x"),
//     where creating the folders would make those before it and then fail:
//     ERROR_BAD_PATHNAME;
//   - a drive or share root that is not there ("Q:\ofx" with no drive Q):
//     the "not found" error of the look at it.
// A root that merely cannot be looked at now is not refused here: what the
// install or removal meets there tells its reason.
LocationRefusal RefusalOfLocation(const std::u16string& pluginsDir);

}  // namespace qv
