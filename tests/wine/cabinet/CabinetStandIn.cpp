// A stand-in for the Compression API of cabinet.dll, for running the
// installer under Wine, whose cabinet.dll does not have it. Test
// infrastructure only: the product imports the system's cabinet.dll.
//
// Buffer-mode LZMS decompression with the Win32 contract the installer
// relies on, as lzms::DecompressCall states it for the emulation too:
// the size query with a null or too small buffer fails with
// ERROR_INSUFFICIENT_BUFFER and reports the declared size; a damaged stream
// fails with ERROR_BAD_COMPRESSION_BUFFER.
#include <windows.h>

#include <new>

#include "lzms/Lzms.h"

namespace {

constexpr DWORD kAlgorithmLzms = 5;  // COMPRESS_ALGORITHM_LZMS
constexpr unsigned kMagic = 0x515A4D4Cu;

struct Decompressor {
    unsigned magic = kMagic;
};

Decompressor* FromHandle(void* handle) {
    auto* d = static_cast<Decompressor*>(handle);
    return d != nullptr && d->magic == kMagic ? d : nullptr;
}

}  // namespace

extern "C" {

BOOL WINAPI CreateDecompressor(DWORD Algorithm, void* AllocationRoutines, void** DecompressorHandle) {
    (void)AllocationRoutines;  // the decoder allocates its working memory itself
    if (DecompressorHandle == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *DecompressorHandle = nullptr;
    if (Algorithm != kAlgorithmLzms) {  // other algorithms, and raw mode, are not provided
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    Decompressor* d = new (std::nothrow) Decompressor;
    if (d == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    *DecompressorHandle = d;
    return TRUE;
}

BOOL WINAPI Decompress(void* DecompressorHandle, void* CompressedData, SIZE_T CompressedDataSize,
                       void* UncompressedBuffer, SIZE_T UncompressedBufferSize, SIZE_T* UncompressedDataSize) {
    if (FromHandle(DecompressorHandle) == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (CompressedData == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::size_t size = 0;
    const lzms::DecompressResult result =
        lzms::DecompressCall(static_cast<const std::uint8_t*>(CompressedData), CompressedDataSize,
                             static_cast<std::uint8_t*>(UncompressedBuffer), UncompressedBufferSize, &size);
    if (UncompressedDataSize != nullptr) *UncompressedDataSize = size;
    switch (result) {
        case lzms::DecompressResult::Done:
            return TRUE;
        case lzms::DecompressResult::OutputTooSmall:
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return FALSE;
        case lzms::DecompressResult::Damaged:
            break;
    }
    SetLastError(lzms::kErrorBadCompressionBuffer);
    return FALSE;
}

BOOL WINAPI CloseDecompressor(void* DecompressorHandle) {
    Decompressor* d = FromHandle(DecompressorHandle);
    if (d == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    d->magic = 0;
    delete d;
    return TRUE;
}

}  // extern "C"
