/*
 * Turns the installer's own path-length result for the default location into one sentence for the
 * user, or into an empty string when everything fits.
 */
#include "tools/PathLengthRule.h"

#include <algorithm>

#include "common/Utf8.h"
#include "fs/Names.h"
#include "payload/Payload.h"
#include "tools/BundleLayout.h"

namespace qvpack {

std::string PathLengthRefusal(const std::vector<std::u16string>& names) {
    const std::u16string bundlePath = std::u16string(qv::kFallbackPluginsDirectory) + u"\\" + qv::kBundleName;
    const qv::PathTooLong worst = qv::LongestPathProblem(bundlePath.size(), names);
    // A length of 0 is the rule's way of saying that no path is too long.
    if (worst.length == 0) return std::string();
    std::string shown = qv::Utf16ToUtf8(worst.entry);
    // Replacing bytes after the conversion is sound: in UTF-8 a backslash byte never occurs inside
    // a longer character.
    std::replace(shown.begin(), shown.end(), '\\', '/');
    return DisplayName(shown) + ": its path would be " + std::to_string(worst.length) + " characters long at " +
           qv::Utf16ToUtf8(bundlePath) + " while the installer works on it, beyond the limit of " +
           std::to_string(worst.limit) + " that Windows sets for a " +
           (worst.limit == qv::kMaxFilePathLength ? "file" : "directory") + "; shorten its name or its folders";
}

}  // namespace qvpack
