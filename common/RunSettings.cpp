#include "common/RunSettings.h"

namespace qv {

namespace {

// Made on first use, so that the caption holds the product name whenever it
// is first read, static initialisation included.
RunSettings& Stored() {
    static RunSettings settings;
    return settings;
}

// Decimal digits only, at most nine of them; false otherwise.
bool ParseMilliseconds(const std::u16string& text, std::uint32_t& value) {
    if (text.empty() || text.size() > 9) return false;
    std::uint32_t result = 0;
    for (char16_t c : text) {
        if (c < u'0' || c > u'9') return false;
        result = result * 10 + static_cast<std::uint32_t>(c - u'0');
    }
    value = result;
    return true;
}

}  // namespace

void SetRunSettings(const RunSettings& settings) { Stored() = settings; }

const RunSettings& ThisRun() { return Stored(); }

LockWait ParseLockWait(const std::u16string& text, LockWait fallback) {
    const std::size_t comma = text.find(u',');
    if (comma == std::u16string::npos) return fallback;
    LockWait wait;
    if (!ParseMilliseconds(text.substr(0, comma), wait.quietMs)) return fallback;
    if (!ParseMilliseconds(text.substr(comma + 1), wait.limitMs)) return fallback;
    if (wait.quietMs == 0 || wait.quietMs > wait.limitMs) return fallback;
    return wait;
}

}  // namespace qv
