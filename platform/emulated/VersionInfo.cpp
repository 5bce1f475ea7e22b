// Version resources of PE files on the emulated disk: GetFileVersionInfoSizeW,
// GetFileVersionInfoW and VerQueryValueW over the VS_VERSIONINFO tree, which
// pe/VersionResource reads.
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "pe/PeResources.h"
#include "pe/VersionResource.h"
#include "platform/emulated/EmulatedState.h"

namespace emulated::detail {
namespace {

// Answers the version calls by finding the version resource inside a PE file on the emulated disk,
// copying it to the caller and then walking that copy. ReadVersionResource and ValidRoot serve
// both the size call and the read call, so the two apply the same checks and count the same bytes.
// The read call records in M().versionBuffers how many bytes it put at the buffer's address, and
// VerQueryValueW uses that record to bound its walk.
constexpr std::uintmax_t kMaxImageSize = 1u << 30;

// The version resource of the file at `path`, or the reason there is none.
bool ReadVersionResource(LPCWSTR path, std::vector<std::uint8_t>* resource, DWORD* error) {
    Resolved r = Resolve(path);
    if (r.error) return *error = r.error, false;
    if (!r.parentIsDir) return *error = ERROR_PATH_NOT_FOUND, false;
    if (!r.exists) return *error = ERROR_FILE_NOT_FOUND, false;
    struct stat st;
    if (::stat(r.linux.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return *error = ERROR_ACCESS_DENIED, false;
    if (ShareConflict(Canonical(r.linux), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE))
        return *error = ERROR_SHARING_VIOLATION, false;
    // The size is checked before the whole file is read into memory. The limit is 1 << 30, or
    // 1073741824 bytes, and a file of exactly that size still passes.
    if (static_cast<std::uintmax_t>(st.st_size) > kMaxImageSize) return *error = ERROR_RESOURCE_DATA_NOT_FOUND, false;
    std::ifstream in(r.linux, std::ios::binary);
    std::vector<std::uint8_t> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto found =
        pe::FindFirstResource(pe::Span{image.data(), image.size()}, pe::ResourceKey(std::uint16_t(RT_VERSION_ID)));
    if (!found) return *error = ERROR_RESOURCE_TYPE_NOT_FOUND, false;
    // Six bytes hold the three 16-bit words that open a version node: its length, its value length
    // and its type.
    if (found->size < 6) return *error = ERROR_INVALID_DATA, false;
    // The bytes found lie inside image, which is gone on return, so they are copied out.
    resource->assign(found->data, found->data + found->size);
    return true;
}

// Reads a little-endian word: the bytes 34 03 give 0x0334. There is no range check here, so the
// caller must know that both bytes can be read.
std::uint16_t Word(const std::uint8_t* base, std::size_t offset) {
    return static_cast<std::uint16_t>(base[offset] | (base[offset + 1] << 8));
}

bool ValidRoot(const std::vector<std::uint8_t>& resource) {
    const std::optional<pe::VersionNode> root = pe::ReadVersionNode(pe::Span{resource.data(), resource.size()}, 0);
    return root && root->key == u"VS_VERSION_INFO";
}

}  // namespace
}  // namespace emulated::detail

namespace plat {

using namespace emulated::detail;

DWORD GetFileVersionInfoSizeW(LPCWSTR fileName, DWORD* handle) {
    Gate gate = Enter("GetFileVersionInfoSizeW");
    // Cleared before the first check, so the handle is written even when the call fails.
    if (handle) *handle = 0;
    if (gate.fail) return Fail(gate.error, 0);
    Guard guard(StateLock());
    std::vector<std::uint8_t> resource;
    DWORD error = 0;
    if (!ReadVersionResource(fileName, &resource, &error)) return Fail(error, 0);
    if (!ValidRoot(resource)) return Fail(ERROR_INVALID_DATA, 0);
    return static_cast<DWORD>(resource.size());
}

BOOL GetFileVersionInfoW(LPCWSTR fileName, DWORD handle, DWORD length, void* data) {
    (void)handle;
    if (InjectedFailure("GetFileVersionInfoW")) return FALSE;
    Guard guard(StateLock());
    if (data == nullptr || length == 0) return Fail(ERROR_INVALID_PARAMETER, FALSE);
    std::vector<std::uint8_t> resource;
    DWORD error = 0;
    if (!ReadVersionResource(fileName, &resource, &error)) return Fail(error, FALSE);
    if (!ValidRoot(resource)) return Fail(ERROR_INVALID_DATA, FALSE);
    // A buffer smaller than the information receives its beginning, as on Windows.
    std::size_t copied = resource.size() < length ? resource.size() : length;
    std::memcpy(data, resource.data(), copied);
    // Keyed by the buffer's address, so a later read into the same buffer replaces the old count.
    // With an 800-byte resource and a length of 100, 100 bytes are copied, 100 is recorded and the
    // call still succeeds.
    M().versionBuffers[data] = copied;
    return TRUE;
}

BOOL VerQueryValueW(const void* block, LPCWSTR subBlock, void** buffer, UINT* length) {
    if (InjectedFailure("VerQueryValueW")) return FALSE;
    Guard guard(StateLock());
    if (block == nullptr || subBlock == nullptr || buffer == nullptr || length == nullptr)
        return Fail(ERROR_INVALID_PARAMETER, FALSE);
    // A buffer that GetFileVersionInfoW filled is walked only as far as it
    // was filled; any other block is trusted for its length, as Windows does.
    const auto* base = static_cast<const std::uint8_t*>(block);
    auto known = M().versionBuffers.find(block);
    // This must come before Word reads the block: a copy cut off inside the node header has no
    // complete header to walk.
    if (known != M().versionBuffers.end() && known->second < 6) return Fail(ERROR_INVALID_DATA, FALSE);
    std::size_t limit = Word(base, 0);
    if (known != M().versionBuffers.end()) limit = std::min<std::size_t>(limit, known->second);
    const pe::Span tree{base, limit};
    std::optional<pe::VersionNode> node = pe::ReadVersionNode(tree, 0);
    if (!node) return Fail(ERROR_INVALID_DATA, FALSE);
    std::u16string path(subBlock);
    std::size_t start = 0;
    bool atRoot = true;
    // Each component moves node to one of its children. \StringFileInfo\040904B0\CompanyName takes
    // three steps, and the empty piece before the first backslash is skipped. After the last piece
    // start becomes size + 1, which ends the loop.
    while (start <= path.size()) {
        std::size_t slash = path.find(u'\\', start);
        std::u16string component =
            path.substr(start, slash == std::u16string::npos ? std::u16string::npos : slash - start);
        start = slash == std::u16string::npos ? path.size() + 1 : slash + 1;
        if (component.empty()) continue;
        node = pe::FindVersionChild(tree, *node, component);
        if (!node) return Fail(ERROR_RESOURCE_TYPE_NOT_FOUND, FALSE);
        atRoot = false;
    }
    // An empty path or a lone backslash leaves the root selected. Only there is an empty value an
    // error; a child with an empty value still succeeds.
    if (atRoot && node->valueLength == 0) return Fail(ERROR_RESOURCE_TYPE_NOT_FOUND, FALSE);
    // The length as the node declares it, but never past the node's end.
    *buffer = const_cast<std::uint8_t*>(base + node->value);
    *length = static_cast<UINT>(node->isText ? node->valueBytes / 2 : node->valueBytes);
    // The result points into the caller's block and lives only as long as that block. Text is
    // counted in UTF-16 units, so 12 bytes are reported as 6; binary values are counted in bytes.
    return TRUE;
}

}  // namespace plat
