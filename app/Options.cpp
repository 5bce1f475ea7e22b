#include "app/Flows.h"
#include "fs/Paths.h"

namespace qv {

namespace {

constexpr std::size_t kLogPrefixLength = 5;  // "/log="

// The forms people and tools try for help, in the Windows and the Unix manner.
bool IsUsageOption(const std::u16string& argument) {
    for (const char16_t* form : {u"/?", u"/help", u"-?", u"-h", u"--help"}) {
        if (EqualsAsciiNoCase(argument, form)) return true;
    }
    return false;
}

}  // namespace

CommandLineOptions ParseOptions(const std::vector<std::u16string>& arguments) {
    CommandLineOptions options;
    // Element 0 is the program itself, never an option. Only the exact forms
    // count, with ASCII letters in any case; everything else is ignored.
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::u16string& argument = arguments[i];
        if (EqualsAsciiNoCase(argument, u"/quiet")) {
            options.quiet = true;
        } else if (EqualsAsciiNoCase(argument, u"/remove")) {
            options.removeRequested = true;
        } else if (IsUsageOption(argument)) {
            options.usage = true;
        } else if (EqualsAsciiNoCase(argument, u"/exitcodes=msi")) {
            options.msiExitCodes = true;
        } else if (argument.size() >= kLogPrefixLength &&
                   EqualsAsciiNoCase(argument.substr(0, kLogPrefixLength), u"/log=")) {
            options.logRequested = true;
            options.logPath = argument.substr(kLogPrefixLength);
        } else {
            continue;
        }
        options.recognised.push_back(argument);
    }
    return options;
}

}  // namespace qv
