// Finds the QVPAYLOAD resource, checks it against RCDATA 32, decompresses
// it in one call into one buffer of the size the stream declares, and hands
// the image to ParseContainer.
#include <new>
#include <stdexcept>

#include "lzms/Crc32.h"
#include "payload/CompressionApi.h"
#include "payload/Payload.h"
#include "platform/Platform.h"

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

// LZMS and the container carry no checksum of their own: without this check
// a single flipped bit can decode, without error, into other content. An
// image without the check resource loads as before.
bool PayloadCheckHolds(const std::uint8_t* compressed, plat::DWORD compressedSize) {
    const plat::HRSRC resource = plat::FindResourceW(nullptr, kPayloadCheckResourceName, plat::RT_RCDATA);
    // Only an image that has no such resource loads unchecked; a lookup that
    // failed for another reason says nothing about the payload.
    if (resource == nullptr) return plat::GetLastError() == plat::ERROR_RESOURCE_NOT_FOUND;
    const plat::HGLOBAL loaded = plat::LoadResource(nullptr, resource);
    if (loaded == nullptr) return false;
    const auto* check = static_cast<const std::uint8_t*>(plat::LockResource(loaded));
    if (check == nullptr || plat::SizeofResource(nullptr, resource) != kPayloadCheckSize) return false;
    const std::uint32_t expected = check[0] | (check[1] << 8) | (check[2] << 16) | (std::uint32_t{check[3]} << 24);
    return lzms::Crc32(compressed, compressedSize) == expected;
}

// A decompressor of the Compression API, closed exactly once however the
// scope is left.
class Decompressor {
public:
    Decompressor(const CompressionApi& api, plat::DECOMPRESSOR_HANDLE handle) : api_(api), handle_(handle) {}
    ~Decompressor() { Release(); }
    Decompressor(const Decompressor&) = delete;
    Decompressor& operator=(const Decompressor&) = delete;

    bool valid() const { return handle_ != nullptr; }
    plat::DECOMPRESSOR_HANDLE get() const { return handle_; }
    // Closes it now, before the end of the scope; later calls do nothing.
    void Release() {
        if (handle_ != nullptr) api_.closeDecompressor(handle_);
        handle_ = nullptr;
    }

private:
    const CompressionApi& api_;
    plat::DECOMPRESSOR_HANDLE handle_;
};

}  // namespace

bool LoadPayload(Payload& payload, const CompressionApi& api) {
    const plat::HRSRC resource = plat::FindResourceW(nullptr, kPayloadResourceName, plat::RT_RCDATA);
    if (resource == nullptr) return false;
    const plat::HGLOBAL loaded = plat::LoadResource(nullptr, resource);
    if (loaded == nullptr) return false;
    const void* compressed = plat::LockResource(loaded);
    const plat::DWORD compressedSize = plat::SizeofResource(nullptr, resource);
    if (compressed == nullptr || compressedSize == 0) return false;
    // Before anything reads the stream: a damaged size field must cost nothing.
    if (!PayloadCheckHolds(static_cast<const std::uint8_t*>(compressed), compressedSize)) return false;

    {
        // Closed exactly once: explicitly, so that it is gone before the
        // container is parsed, or at the end of the scope on any other path.
        plat::DECOMPRESSOR_HANDLE created = nullptr;
        if (!api.createDecompressor(plat::COMPRESS_ALGORITHM_LZMS, nullptr, &created)) created = nullptr;
        Decompressor decompressor(api, created);
        if (!decompressor.valid()) return false;

        // The size query fails by design (the buffer is too small); only the size counts.
        plat::SIZE_T declaredSize = 0;
        api.decompress(decompressor.get(), compressed, compressedSize, nullptr, 0, &declaredSize);
        if (declaredSize == 0) return false;

        if (!SizeBuffer(payload.bytes, declaredSize)) return false;

        plat::SIZE_T producedSize = 0;
        const plat::BOOL decompressed = api.decompress(decompressor.get(), compressed, compressedSize,
                                                       payload.bytes.data(), payload.bytes.size(), &producedSize);
        decompressor.Release();
        if (!decompressed || producedSize != payload.bytes.size()) return false;
    }

    return ParseContainer(payload, DecodeNameWithPlatform);
}

bool LoadPayload(Payload& payload) {
    CompressionApi api;
    return LoadCompressionApi(api) == 0 && LoadPayload(payload, api);
}

}  // namespace qv
