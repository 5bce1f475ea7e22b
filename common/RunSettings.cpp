#include "common/RunSettings.h"

namespace qv {

// Constructed during static initialisation, so the caption holds the product
// name before the entry point runs.
RunSettings runSettings;

}  // namespace qv
