// Where the program works: environment, its own path, the plug-ins directory,
// and the product version a file declares. Each call asks the system afresh.
#pragma once

#include <string>

#include "platform/Platform.h"

namespace qv {

// The variable's value; empty when it is absent, empty, or longer than 32,767 characters.
std::u16string ReadEnvironment(const std::u16string& name);
// True when QUORVEL_INSTALL_DIR is set and not empty.
bool InstallDirOverridden();
// Full path of the running executable; empty on failure.
std::u16string ModulePath();
// The OpenFX plug-ins directory (or the overriding directory). Never empty.
std::u16string PluginsDirectory();
// Makes `dir` the process's current directory as a full path: a bare drive
// ("C:") stands for its root ("C:\"), not for that drive's current directory,
// which may lie inside the very bundle being left. A failure leaves the
// current directory as it was, and is not reported.
void StepOutTo(const std::u16string& dir);
// The ProductVersion of the file's 040904b0 string table; empty on any failure.
std::u16string FileProductVersion(const std::u16string& path);

// The same, telling apart a VERSION.dll (or a function of it) that cannot be
// had from the system directory: a version that cannot be read at all, which
// no answer should be built on.
struct ProductVersionRead {
    std::u16string version;        // empty when the file declares none or cannot be read
    plat::DWORD libraryError = 0;  // not 0: the system's code for what of VERSION.dll cannot be had
};
ProductVersionRead ReadProductVersion(const std::u16string& path);

}  // namespace qv
