#include "app/Flows.h"
#include "fs/Paths.h"

namespace qv {

CommandLineOptions ParseOptions(const std::vector<std::u16string>& arguments) {
    CommandLineOptions options;
    // Element 0 is the program itself, never an option. Only the exact forms
    // count, with ASCII letters in any case; everything else is ignored.
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        if (EqualsAsciiNoCase(arguments[i], u"/quiet")) {
            options.quiet = true;
        } else if (EqualsAsciiNoCase(arguments[i], u"/remove")) {
            options.removeRequested = true;
        }
    }
    return options;
}

}  // namespace qv
