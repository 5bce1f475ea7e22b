/*
 * Splits a version text at its dots in one pass, then tests the parts from left to right and
 * returns a sentence about the first fault it meets, or an empty string when there is none.
 */
#include "tools/VersionText.h"

#include <vector>

namespace qvpack {

std::string VersionTextProblem(const std::string& text) {
    const std::string shown = "'" + text + "'";
    // A release tag's text (v2.3.0) is the most common slip.
    if (!text.empty() && (text[0] == 'v' || text[0] == 'V') && VersionTextProblem(text.substr(1)).empty()) {
        // Reached only when the text after the v is good by itself: v2.3.0 gets this advice, while
        // v2.3 goes on and is refused below for its letter.
        return shown + " is not a version: leave out the v of the tag and write " + text.substr(1);
    }
    // Starting with one empty part keeps back() valid from the first digit, and 1..2 yields an
    // empty middle part that is refused below.
    std::vector<std::string> parts(1);
    for (char c : text) {
        if (c == '.') {
            parts.emplace_back();
        } else if (c >= '0' && c <= '9') {
            parts.back() += c;
        } else {
            return shown + " is not a version: use three numbers separated by dots, like 2.3.0";
        }
    }
    if (parts.size() != 3) return shown + " does not have three parts: use X.Y.Z, like 2.3.0";
    for (const std::string& part : parts) {
        if (part.empty()) return shown + " has an empty part: use X.Y.Z, like 2.3.0";
        if (part.size() > 1 && part[0] == '0') {
            const std::size_t first = part.find_first_not_of('0');
            const std::string plain = first == std::string::npos ? "0" : part.substr(first);
            return shown + " has a leading zero in " + part + ": write " + plain + " instead";
        }
        // The length is tested first, so stoul sees at most five digits and cannot overflow.
        if (part.size() > 5 || std::stoul(part) > 65535) {
            return shown + ": " + part + " is larger than 65535, the most that each part of a Windows version holds";
        }
    }
    return "";
}

}  // namespace qvpack
