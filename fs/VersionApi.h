// The version resources of files through VERSION.dll, loaded from the system
// directory when a version is first read.
#pragma once

#include "platform/Platform.h"

namespace qv {

struct VersionApi {
    plat::GetFileVersionInfoSizeWProc getFileVersionInfoSize = nullptr;
    plat::GetFileVersionInfoWProc getFileVersionInfo = nullptr;
    plat::VerQueryValueWProc verQueryValue = nullptr;
};

// Loads VERSION.dll from the system directory and finds the three functions.
// 0, or the system's code for the library or function that cannot be had
// (`api` is then not to be used). The library stays loaded for the process.
plat::DWORD LoadVersionApi(VersionApi& api);

}  // namespace qv
