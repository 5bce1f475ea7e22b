// The Compression API (LZMS in buffer mode) over our own decoder.
#include "lzms/Lzms.h"
#include "platform/host/HostState.h"

namespace plat {

using namespace host::detail;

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
        Guard guard(StateLock());
        Object* object = FindObject(decompressorHandle);
        if (object == nullptr || object->kind != Kind::Decompressor) {
            host::detail::SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
    }
    if (compressedData == nullptr && compressedDataSize != 0) {
        host::detail::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const auto* in = static_cast<const std::uint8_t*>(compressedData);
    lzms::BufferHeader header;
    if (!lzms::ReadBufferHeader(in, compressedDataSize, &header)) {
        host::detail::SetLastError(ERROR_INVALID_DATA);
        return FALSE;
    }
    if (uncompressedDataSize) *uncompressedDataSize = static_cast<SIZE_T>(header.totalSize);
    if (uncompressedBuffer == nullptr || uncompressedBufferSize < header.totalSize) {
        host::detail::SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    if (!lzms::DecodeBuffer(in, compressedDataSize, static_cast<std::uint8_t*>(uncompressedBuffer),
                            static_cast<std::size_t>(header.totalSize))) {
        if (uncompressedDataSize) *uncompressedDataSize = 0;
        host::detail::SetLastError(ERROR_INVALID_DATA);
        return FALSE;
    }
    return TRUE;
}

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
    M().objects.erase(reinterpret_cast<std::uintptr_t>(decompressorHandle));
    if (gate.fail) {
        host::detail::SetLastError(gate.error);
        return FALSE;
    }
    return TRUE;
}

}  // namespace plat
