/*
 * Reads the head of each non-empty file, takes its kind from those bytes and its extension from
 * the name, then sorts on kind, extension and name. OrderForCompression drives this: ReadHead
 * fills one reused buffer, ClassifyContent judges it, and the files wait in keyed records until
 * the sorted order is written back over the caller's vector.
 */
#include "tools/PackingOrder.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <tuple>

namespace qvpack {

namespace {

// Enough to see a format's magic and whether a file is text.
constexpr std::size_t kHeadSize = 4096;

bool StartsWith(const unsigned char* head, std::size_t size, const char* magic, std::size_t length) {
    return size >= length && std::memcmp(head, magic, length) == 0;
}

bool IsExecutable(const unsigned char* head, std::size_t size) {
    // The ELF literal is split after `\x7f` because E is a hex digit and would be taken into the
    // escape.
    static const struct {
        const char* magic;
        std::size_t length;
    } kMagics[] = {
        {"MZ", 2},  // Windows PE
        {"\x7f"
         "ELF",
         4},                      // ELF
        {"\xcf\xfa\xed\xfe", 4},  // Mach-O 64-bit
        {"\xca\xfe\xba\xbe", 4},  // Mach-O universal
    };
    for (const auto& m : kMagics) {
        if (StartsWith(head, size, m.magic, m.length)) return true;
    }
    return false;
}

// Formats that are compressed already: the LZMS coder gains almost nothing on them.
bool IsCompressedFormat(const unsigned char* head, std::size_t size) {
    // Lengths are written out because a magic may contain a NUL, as the XZ one does, where strlen
    // would stop early.
    static const struct {
        const char* magic;
        std::size_t length;
    } kMagics[] = {
        {"\x89PNG\r\n\x1a\n", 8},
        {"\xff\xd8\xff", 3},
        {"GIF8", 4},
        {"PK\x03\x04", 4},
        {"\x1f\x8b", 2},
        {"\xfd"
         "7zXZ\0",
         6},
        {"7z\xbc\xaf\x27\x1c", 6},
        {"BZh", 3},
        {"\x28\xb5\x2f\xfd", 4},
        {"OggS", 4},
        {"fLaC", 4},
        {"ID3", 3},
    };
    for (const auto& m : kMagics) {
        if (StartsWith(head, size, m.magic, m.length)) return true;
    }
    // RIFF containers of compressed media (WebP).
    return size >= 12 && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WEBP", 4) == 0;
}

// No NUL byte and hardly any control characters: text in any ASCII-based encoding.
bool IsText(const unsigned char* head, std::size_t size) {
    std::size_t control = 0;
    for (std::size_t i = 0; i < size; ++i) {
        const unsigned char c = head[i];
        if (c == 0) return false;
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f') ++control;
    }
    // One control character per hundred bytes is tolerated: a full head of 4096 bytes passes with
    // 40 and fails with 41. An empty head passes too, so an empty file counts as text.
    return control * 100 <= size;
}

std::string LowerExtension(const std::string& name) {
    const std::size_t slash = name.find_last_of('\\');
    const std::size_t dot = name.find_last_of('.');
    // A dot before the last backslash belongs to a directory: `a.b\readme` has no extension, while
    // `a.b\Read.TXT` gives `txt`.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string extension = name.substr(dot + 1);
    for (char& c : extension) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return extension;
}

bool ReadHead(const LaidOutFile& file, unsigned char* head, std::size_t& size, std::string& error) {
    size = 0;
    if (file.size == 0) return true;
    std::FILE* stream = std::fopen(file.source.c_str(), "rb");
    if (stream == nullptr) {
        error = "cannot open " + DisplayName(file.source) + ": " + std::strerror(errno);
        return false;
    }
    size = std::fread(head, 1, kHeadSize, stream);
    // A short count alone is no error, since the file may be smaller than the buffer; ferror
    // tells, and must be asked before fclose.
    const bool failed = std::ferror(stream) != 0;
    std::fclose(stream);
    if (failed) {
        error = "cannot read " + DisplayName(file.source);
        return false;
    }
    return true;
}

}  // namespace

ContentKind ClassifyContent(const unsigned char* head, std::size_t size) {
    // Signatures are tried before IsText, because a short head such as `GIF89a` would pass as
    // text.
    if (IsExecutable(head, size)) return ContentKind::Code;
    if (IsCompressedFormat(head, size)) return ContentKind::Compressed;
    if (IsText(head, size)) return ContentKind::Text;
    return ContentKind::Binary;
}

bool OrderForCompression(std::vector<LaidOutFile>& files, std::size_t& codeFiles, std::string& error) {
    struct Keyed {
        ContentKind kind;
        std::string extension;
        LaidOutFile file;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(files.size());
    unsigned char head[kHeadSize];
    for (LaidOutFile& file : files) {
        std::size_t size = 0;
        if (!ReadHead(file, head, size, error)) return false;
        // Braced initializers are evaluated left to right, so the name is read before the file is
        // moved away. If a later read fails, the entries handled so far stay moved from, so after
        // false the caller must not use `files`.
        keyed.push_back({ClassifyContent(head, size), LowerExtension(file.name), std::move(file)});
    }
    // Names are unique, so this is a total order: no tie is left to the sort.
    std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        // Kinds compare by their position in ContentKind: reordering the enumerators reorders the
        // container, and Code must stay first for `codeFiles` to describe the front of the list.
        return std::tie(a.kind, a.extension, a.file.name) < std::tie(b.kind, b.extension, b.file.name);
    });
    codeFiles = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (keyed[i].kind == ContentKind::Code) ++codeFiles;
        files[i] = std::move(keyed[i].file);
    }
    return true;
}

}  // namespace qvpack
