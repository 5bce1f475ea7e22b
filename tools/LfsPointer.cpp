// The pointer format is Git LFS's own (its version 1): a file of less than
// 1024 bytes whose first line is "version https://git-lfs.github.com/spec/v1".
#include "tools/LfsPointer.h"

#include <fstream>

namespace qvpack {

namespace {

// Decides from a file's size and first bytes whether it is a pointer, and turns each pointer in a
// layout into a refusal. LfsPointerRefusals reads just enough of each small file for IsLfsPointer
// to judge.
constexpr char kPointerStart[] = "version https://git-lfs.github.com/spec/v1";
constexpr std::uint64_t kLargestPointer = 1024;

}  // namespace

bool IsLfsPointer(const std::string& head, std::uint64_t size) {
    const std::string start = kPointerStart;
    if (size > kLargestPointer || head.size() < start.size() + 1) return false;
    if (head.compare(0, start.size(), start) != 0) return false;
    // The version line must end here: a first line ending in "spec/v10" matches the 42 characters
    // but goes on with '0', so it is not a pointer.
    const char after = head[start.size()];
    return after == '\n' || after == '\r';
}

std::vector<std::string> LfsPointerRefusals(const std::vector<LaidOutFile>& files, std::string& failure) {
    std::vector<std::string> refusals;
    for (const LaidOutFile& file : files) {
        if (file.size > kLargestPointer) continue;
        std::ifstream in(file.source, std::ios::binary);
        if (!in) {
            failure = "cannot read " + file.source;
            return {};
        }
        // sizeof counts the terminating NUL, so up to 43 bytes are read: the 42 of the line and
        // the one after it.
        std::string head(sizeof kPointerStart, '\0');
        in.read(head.data(), static_cast<std::streamsize>(head.size()));
        // A shorter file fills less of the buffer; cutting it to gcount drops the padding.
        head.resize(static_cast<std::size_t>(in.gcount()));
        if (!IsLfsPointer(head, file.size)) continue;
        refusals.push_back(DisplayName(file.name) +
                           " is a Git LFS pointer, not the file it stands for: the LFS objects were not fetched; "
                           "fetch them (git lfs pull, or check out with LFS: actions/checkout with lfs: true) and "
                           "pack again");
    }
    return refusals;
}

}  // namespace qvpack
