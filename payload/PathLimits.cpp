// Whether every path an install makes fits what the file calls accept
// without long-path support: MAX_PATH (260) units with the terminator for a
// file, 248 for a directory (CreateDirectoryW keeps room for an 8.3 name).
// The longest paths are those of the working directories beside the bundle:
// the bundle path, the longest marker (".removing-"), the longest unique
// suffix and, for the running uninstaller's own directory, "-uninstaller".
#include "payload/Payload.h"

namespace qv {

namespace {

// What follows the bundle path in the longest working directory name that
// holds bundle files (".removing-" and a suffix), and in the longest of any
// ("-uninstaller" after that).
constexpr std::size_t kLongestBundleTail = kLongestMarkerLength + kLongestUniqueSuffixLength;
constexpr std::size_t kLongestDirectoryTail = kLongestBundleTail + kLongestWorkingExtraLength;

void Consider(const std::u16string& what, std::size_t length, std::size_t limit, PathTooLong& worst) {
    if (length <= limit) return;
    if (worst.length == 0 || length - limit > worst.length - worst.limit) worst = PathTooLong{what, length, limit};
}

}  // namespace

PathTooLong LongestPathProblem(std::size_t bundlePathLength, const std::vector<std::u16string>& entries) {
    PathTooLong worst;
    Consider(std::u16string(), bundlePathLength + kLongestDirectoryTail, kMaxDirectoryPathLength, worst);
    const std::size_t root = bundlePathLength + kLongestBundleTail + 1;  // and the separator
    for (const std::u16string& entry : entries) {
        Consider(entry, root + entry.size(), kMaxFilePathLength, worst);
        const std::size_t lastSeparator = entry.rfind(u'\\');
        if (lastSeparator != std::u16string::npos) {
            Consider(entry, root + lastSeparator, kMaxDirectoryPathLength, worst);
        }
    }
    return worst;
}

}  // namespace qv
