// The Compression API (LZMS in buffer mode) over our own decoder.
#include "lzms/Lzms.h"
#include "platform/emulated/EmulatedState.h"

namespace plat {

using namespace emulated::detail;

// Hands out a handle for an object with no fields. The handle holds no decoding state: Decompress
// looks it up just to see that it is open and of this kind, so one handle serves any number of
// buffers until CloseDecompressor removes it. A failed call leaves *decompressorHandle as it was.
BOOL CreateDecompressor(DWORD algorithm, void* allocationRoutines, DECOMPRESSOR_HANDLE* decompressorHandle) {
    (void)allocationRoutines;
    if (InjectedFailure("CreateDecompressor")) return FALSE;
    Guard guard(StateLock());
    if (decompressorHandle == nullptr) return Fail(ERROR_INVALID_PARAMETER, FALSE);
    if (algorithm != COMPRESS_ALGORITHM_LZMS) return Fail(ERROR_NOT_SUPPORTED, FALSE);
    *decompressorHandle = AddObject(DecompressorObject{});
    return TRUE;
}

BOOL Decompress(DECOMPRESSOR_HANDLE decompressorHandle, const void* compressedData, SIZE_T compressedDataSize,
                void* uncompressedBuffer, SIZE_T uncompressedBufferSize, SIZE_T* uncompressedDataSize) {
    if (InjectedFailure("Decompress")) return FALSE;
    {
        // The inner block ends the lock after the handle check, so decoding a large buffer does
        // not hold up other threads that use the machine.
        Guard guard(StateLock());
        if (FindObject<DecompressorObject>(decompressorHandle) == nullptr) return Fail(ERROR_INVALID_HANDLE, FALSE);
    }
    if (compressedData == nullptr && compressedDataSize != 0) return Fail(ERROR_INVALID_PARAMETER, FALSE);
    SIZE_T size = 0;
    const lzms::DecompressResult result =
        lzms::DecompressCall(static_cast<const std::uint8_t*>(compressedData), compressedDataSize,
                             static_cast<std::uint8_t*>(uncompressedBuffer), uncompressedBufferSize, &size);
    // Written before the result is looked at, so the caller gets the decoder's size on failure
    // too, for example with ERROR_INSUFFICIENT_BUFFER.
    if (uncompressedDataSize) *uncompressedDataSize = size;
    switch (result) {
        case lzms::DecompressResult::Done:
            return TRUE;
        case lzms::DecompressResult::OutputTooSmall:
            return Fail(ERROR_INSUFFICIENT_BUFFER, FALSE);
        case lzms::DecompressResult::Damaged:
            break;
    }
    return Fail(lzms::kErrorBadCompressionBuffer, FALSE);
}

BOOL CloseDecompressor(DECOMPRESSOR_HANDLE decompressorHandle) {
    Gate gate = Enter("CloseDecompressor");
    if (gate.dead) return Fail(gate.error, FALSE);
    Guard guard(StateLock());
    // The handle is looked up and removed before an injected failure is reported: with error 5
    // injected, an open handle is gone and the call still returns FALSE with 5. An unknown handle
    // also reports the injected error first.
    if (FindObject<DecompressorObject>(decompressorHandle) == nullptr)
        return Fail(gate.fail ? gate.error : ERROR_INVALID_HANDLE, FALSE);
    RemoveObject(decompressorHandle);
    if (gate.fail) return Fail(gate.error, FALSE);
    return TRUE;
}

}  // namespace plat
