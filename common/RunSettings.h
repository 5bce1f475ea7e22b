// The process-wide run settings, fixed by the entry point before any flow runs
// and read-only afterwards.
#pragma once

#include <string>

#include "common/Product.h"

namespace qv {

struct RunSettings {
    bool quiet = false;                         // /quiet: no dialogs, console lines instead
    std::u16string windowTitle = kProductName;  // caption of every task dialog
};

extern RunSettings runSettings;

}  // namespace qv
