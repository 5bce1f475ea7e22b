/*
 * Builds the container image in memory in two passes over the same file list. ContainerSize adds
 * up the exact length, then WriteContainer allocates once and fills the image through a moving
 * pointer that has no bounds check of its own. The two must therefore agree on the layout of an
 * entry, and any change to one needs the same change in the other. ReadExactly holds each file to
 * its listed size, so later entries stay in place. After a failure `image` may be partly filled.
 */
#include "tools/ContainerWriter.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

#include "payload/Payload.h"

namespace qvpack {

namespace {

void PutLe(std::uint8_t* out, std::uint64_t value, int width) {
    // Lowest byte first: 0x0102 with width 2 is stored as 02 01.
    for (int i = 0; i < width; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Reads exactly `size` bytes of `path` into `out`, and checks that nothing follows.
bool ReadExactly(const LaidOutFile& file, std::uint8_t* out, std::string& error) {
    std::FILE* stream = std::fopen(file.source.c_str(), "rb");
    if (stream == nullptr) {
        error = "cannot open " + DisplayName(file.source) + ": " + std::strerror(errno);
        return false;
    }
    std::uint64_t done = 0;
    bool ok = true;
    while (done < file.size) {
        // Reads at most 16 MiB at a time, which also keeps the cast to size_t exact.
        const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(file.size - done, 1u << 24));
        const std::size_t got = std::fread(out + done, 1, chunk, stream);
        done += got;
        if (got != chunk) break;
    }
    // A read error also leaves `done` short, so it is told apart before the size test. The extra
    // fgetc catches growth: a file listed with 10 bytes that now has 11 is reported as changed.
    if (std::ferror(stream)) {
        error = "cannot read " + DisplayName(file.source) + ": " + std::strerror(errno);
        ok = false;
    } else if (done != file.size || std::fgetc(stream) != EOF) {
        error = DisplayName(file.source) + " changed while it was being packed";
        ok = false;
    }
    std::fclose(stream);
    return ok;
}

}  // namespace

std::uint64_t ContainerSize(const std::vector<LaidOutFile>& files) {
    const std::uint64_t limit = std::numeric_limits<std::size_t>::max() / 2;
    std::uint64_t size = sizeof qv::kPayloadMagic + 4;
    for (const LaidOutFile& file : files) {
        // Name length, name and content length: a 10-byte name with 100 bytes of content adds 2 +
        // 10 + 8 + 100 = 120.
        const std::uint64_t entry = 2 + file.name.size() + 8;
        // The file size is bounded first so that the sum after it cannot wrap. `size` never
        // exceeds `limit`, so the subtraction cannot wrap either.
        if (file.size > limit || limit - size < entry + file.size) return 0;
        size += entry + file.size;
    }
    return size;
}

bool WriteContainer(const std::vector<LaidOutFile>& files, std::vector<std::uint8_t>& image, std::string& error) {
    const std::uint64_t size = ContainerSize(files);
    // Zero can only mean "too large", since even an empty list counts the header. The number of
    // files has to fit the 4-byte count.
    if (size == 0 || files.size() > 0xFFFFFFFFu) {
        error = "the bundle is too large for one container";
        return false;
    }
    try {
        image.assign(static_cast<std::size_t>(size), 0);
    } catch (const std::bad_alloc&) {
        error = "not enough memory for a container of " + std::to_string(size) + " bytes";
        return false;
    }
    std::uint8_t* at = image.data();
    std::memcpy(at, qv::kPayloadMagic, sizeof qv::kPayloadMagic);
    at += sizeof qv::kPayloadMagic;
    PutLe(at, files.size(), 4);
    at += 4;
    for (const LaidOutFile& file : files) {
        PutLe(at, file.name.size(), 2);
        at += 2;
        std::memcpy(at, file.name.data(), file.name.size());
        at += file.name.size();
        PutLe(at, file.size, 8);
        at += 8;
        if (!ReadExactly(file, at, error)) return false;
        at += file.size;
    }
    return true;
}

}  // namespace qvpack
