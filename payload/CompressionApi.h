// The Compression API of Cabinet.dll, loaded from the system directory when
// the payload is first decompressed.
#pragma once

#include "platform/Platform.h"

namespace qv {

struct CompressionApi {
    plat::CreateDecompressorProc createDecompressor = nullptr;
    plat::DecompressProc decompress = nullptr;
    plat::CloseDecompressorProc closeDecompressor = nullptr;
};

// Loads Cabinet.dll from the system directory and finds the three functions.
// 0, or the system's code for the library or function that cannot be had
// (`api` is then not to be used). The library stays loaded for the process.
plat::DWORD LoadCompressionApi(CompressionApi& api);

}  // namespace qv
