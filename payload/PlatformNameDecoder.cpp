// The product's way to read an entry name: the platform's strict UTF-8
// conversion, the same one every other name of the program goes through.
#include "payload/Payload.h"
#include "platform/Platform.h"

namespace qv {

bool DecodeNameWithPlatform(const char* bytes, std::size_t length, std::u16string& name) {
    name.clear();
    // Names are at most 65,535 bytes (a 16-bit length); an empty one decodes to nothing.
    if (length == 0 || length > 0xFFFF) return false;
    const int byteCount = static_cast<int>(length);
    const int units =
        plat::MultiByteToWideChar(plat::CP_UTF8, plat::MB_ERR_INVALID_CHARS, bytes, byteCount, nullptr, 0);
    if (units <= 0) return false;
    name.assign(static_cast<std::size_t>(units), u'\0');
    // A conversion that fails after the length query would leave a name of
    // null characters; such a name is refused like any undecodable one.
    if (plat::MultiByteToWideChar(plat::CP_UTF8, plat::MB_ERR_INVALID_CHARS, bytes, byteCount, &name[0], units) !=
        units) {
        name.clear();
        return false;
    }
    return true;
}

}  // namespace qv
