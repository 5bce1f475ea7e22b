// Whether a built installer is fit to ship: signed with a signature that
// verifies, its payload check present and holding, the uninstaller it
// carries signed (and verifying) and of the installer's own version, and not
// a test copy. qvpack inspect ends with this verdict.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qvpack {

struct ShipFacts {
    std::string installerPath;
    bool installerSigned = false;
    bool hasVersion = false;
    std::string version;
    bool testCopy = false;
    bool checkHolds = false;                // the payload check is there and holds
    bool hasUninstaller = false;            // the payload carries Contents\Win64\Uninstall Quorvel.exe
    std::vector<std::uint8_t> uninstaller;  // its bytes
    std::string trust;                      // a CA file for the signatures, or empty: the system's CAs
};

// Every reason the installer is not fit to ship; empty when it is.
std::vector<std::string> ShipProblems(const ShipFacts& facts);

// Whether the Authenticode signature of the file at `path` verifies
// (osslsigncode verify); `why` says why not.
bool SignatureVerifies(const std::string& path, const std::string& trust, std::string& why);

}  // namespace qvpack
