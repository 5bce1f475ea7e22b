// Finds the QVPAYLOAD resource, decompresses it in one call into one buffer of
// the size the stream declares, and hands the image to ParseContainer.
#include <new>
#include <stdexcept>

#include "payload/Payload.h"
#include "platform/Platform.h"
#include "platform/ScopedHandle.h"

namespace qv {

namespace {

// Sizes `bytes` to exactly `size` bytes. The size comes from the stream, so a
// size that cannot be met is a damaged payload and fails the load instead of
// ending the process. The allocator is asked without exceptions first, which
// also keeps sanitizer builds (which abort on a failed throwing new) on the
// failure path; the resize itself is then the one allocation that stays.
bool SizeBuffer(std::vector<std::uint8_t>& bytes, std::size_t size) {
    if (size > bytes.max_size()) return false;
    void* probe = ::operator new(size, std::nothrow);
    if (probe == nullptr) return false;
    ::operator delete(probe);
    try {
        bytes.resize(size);
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
    return true;
}

}  // namespace

bool LoadPayload(Payload& payload) {
    const plat::HRSRC resource = plat::FindResourceW(nullptr, kPayloadResourceName, plat::RT_RCDATA);
    if (resource == nullptr) return false;
    const plat::HGLOBAL loaded = plat::LoadResource(nullptr, resource);
    if (loaded == nullptr) return false;
    const void* compressed = plat::LockResource(loaded);
    const plat::DWORD compressedSize = plat::SizeofResource(nullptr, resource);
    if (compressed == nullptr || compressedSize == 0) return false;

    {
        // Closed exactly once: explicitly, so that it is gone before the
        // container is parsed, or at the end of the scope on any other path.
        plat::DECOMPRESSOR_HANDLE created = nullptr;
        if (!plat::CreateDecompressor(plat::COMPRESS_ALGORITHM_LZMS, nullptr, &created)) created = nullptr;
        ScopedDecompressor decompressor(created);
        if (!decompressor.valid()) return false;

        // The size query fails by design (the buffer is too small); only the size counts.
        plat::SIZE_T declaredSize = 0;
        plat::Decompress(decompressor.get(), compressed, compressedSize, nullptr, 0, &declaredSize);
        if (declaredSize == 0) return false;

        if (!SizeBuffer(payload.bytes, declaredSize)) return false;

        plat::SIZE_T producedSize = 0;
        const plat::BOOL decompressed = plat::Decompress(decompressor.get(), compressed, compressedSize,
                                                         payload.bytes.data(), payload.bytes.size(), &producedSize);
        decompressor.Release();
        if (!decompressed || producedSize != payload.bytes.size()) return false;
    }

    return ParseContainer(payload, DecodeNameWithPlatform);
}

}  // namespace qv
