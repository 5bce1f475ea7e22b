// The Compression API's decompressor: forwarded to cabinet.dll.
#include "platform/windows/Win32.h"

#include <compressapi.h>

// Passes decompressor creation, use and closing to the system, with the handle from the first call
// serving the other two. The handle is written back whether or not creation succeeds, starting
// from null, so `decompressorHandle` must not be null itself.
plat::BOOL plat::CreateDecompressor(plat::DWORD algorithm, void* allocationRoutines,
                                    plat::DECOMPRESSOR_HANDLE* decompressorHandle) {
    ::DECOMPRESSOR_HANDLE created = nullptr;
    ::BOOL ok =
        ::CreateDecompressor(algorithm, static_cast<PCOMPRESS_ALLOCATION_ROUTINES>(allocationRoutines), &created);
    *decompressorHandle = created;
    return ok;
}

// `uncompressedDataSize` is handed over without a cast or a temporary, so plat::SIZE_T has to stay
// the same type as the system's.
plat::BOOL plat::Decompress(plat::DECOMPRESSOR_HANDLE decompressorHandle, const void* compressedData,
                            plat::SIZE_T compressedDataSize, void* uncompressedBuffer,
                            plat::SIZE_T uncompressedBufferSize, plat::SIZE_T* uncompressedDataSize) {
    // MinGW-w64 declares the input as a pointer to non-const; the system only
    // reads it.
    return ::Decompress(static_cast<::DECOMPRESSOR_HANDLE>(decompressorHandle), const_cast<void*>(compressedData),
                        compressedDataSize, uncompressedBuffer, uncompressedBufferSize, uncompressedDataSize);
}

plat::BOOL plat::CloseDecompressor(plat::DECOMPRESSOR_HANDLE decompressorHandle) {
    return ::CloseDecompressor(static_cast<::DECOMPRESSOR_HANDLE>(decompressorHandle));
}
