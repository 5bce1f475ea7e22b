// The Compression API (LZMS in buffer mode) over our own decoder.
#include "lzms/Lzms.h"
#include "platform/host/HostState.h"

namespace plat {

using namespace host::detail;

// Offers decompression through handles kept in the shared object table. A decompressor object
// holds nothing but its kind here, since Decompress hands the whole input and output to
// lzms::DecompressCall in a single call and keeps nothing between calls. A handle must come from
// CreateDecompressor and stays usable until CloseDecompressor erases it. Failures return FALSE
// with the reason in the last error.
BOOL CreateDecompressor(DWORD algorithm, void* allocationRoutines, DECOMPRESSOR_HANDLE* decompressorHandle) {
    (void)allocationRoutines;
    Gate gate = Enter("CreateDecompressor");
    if (gate.fail) {
        host::detail::SetLastError(gate.error);
        return FALSE;
    }
    Guard guard(StateLock());
    if (decompressorHandle == nullptr) {
        host::detail::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (algorithm != COMPRESS_ALGORITHM_LZMS) {
        host::detail::SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    auto decompressor = std::make_unique<Object>();
    decompressor->kind = Kind::Decompressor;
    *decompressorHandle = AddObject(std::move(decompressor));
    return TRUE;
}

BOOL Decompress(DECOMPRESSOR_HANDLE decompressorHandle, const void* compressedData, SIZE_T compressedDataSize,
                void* uncompressedBuffer, SIZE_T uncompressedBufferSize, SIZE_T* uncompressedDataSize) {
    Gate gate = Enter("Decompress");
    if (gate.fail) {
        host::detail::SetLastError(gate.error);
        return FALSE;
    }
    {
        // The lock covers only the handle check. The object is not used afterwards, so decoding
        // runs without holding up other calls that need the state.
        Guard guard(StateLock());
        Object* object = FindObject(decompressorHandle);
        if (object == nullptr || object->kind != Kind::Decompressor) {
            host::detail::SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
    }
    // A null input is accepted only with a size of 0, and the decoder then judges the empty input.
    if (compressedData == nullptr && compressedDataSize != 0) {
        host::detail::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    SIZE_T size = 0;
    const lzms::DecompressResult result =
        lzms::DecompressCall(static_cast<const std::uint8_t*>(compressedData), compressedDataSize,
                             static_cast<std::uint8_t*>(uncompressedBuffer), uncompressedBufferSize, &size);
    // Stored before the result is examined, so the caller also receives the decoder's size when
    // the output was too small or the data damaged.
    if (uncompressedDataSize) *uncompressedDataSize = size;
    switch (result) {
        case lzms::DecompressResult::Done:
            return TRUE;
        case lzms::DecompressResult::OutputTooSmall:
            host::detail::SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return FALSE;
        case lzms::DecompressResult::Damaged:
            break;
    }
    host::detail::SetLastError(lzms::kErrorBadCompressionBuffer);
    return FALSE;
}

// Only a dead gate stops the call at once. Under an ordinary injected failure the object is still
// erased and FALSE is returned afterwards, so the handle is gone although the call reports an
// error.
BOOL CloseDecompressor(DECOMPRESSOR_HANDLE decompressorHandle) {
    Gate gate = Enter("CloseDecompressor");
    if (gate.dead) {
        host::detail::SetLastError(gate.error);
        return FALSE;
    }
    Guard guard(StateLock());
    Object* object = FindObject(decompressorHandle);
    if (object == nullptr || object->kind != Kind::Decompressor) {
        host::detail::SetLastError(gate.fail ? gate.error : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // The table is keyed by the handle's numeric value.
    M().objects.erase(reinterpret_cast<std::uintptr_t>(decompressorHandle));
    if (gate.fail) {
        host::detail::SetLastError(gate.error);
        return FALSE;
    }
    return TRUE;
}

}  // namespace plat
