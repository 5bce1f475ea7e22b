// What a built executable says about itself, read from its bytes: the
// version that the installer shows and registers, whether it is a test copy
// and whether it carries an Authenticode signature.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qvpack {

struct ImageFacts {
    bool isPe = false;
    bool hasVersion = false;     // a ProductVersion in the string table "040904b0"
    std::string productVersion;  // UTF-8
    bool testCopy = false;       // carries the QVTEST resource
    bool isSigned = false;       // the certificate table is not empty
};

ImageFacts ReadImageFacts(const std::vector<std::uint8_t>& image);

}  // namespace qvpack
