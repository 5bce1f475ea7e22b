/*
 * Sorts arguments into options, flags and positionals in one pass, guided by the two name sets
 * that the caller passes. It stops at the first mistake, so `error` has to be looked at before
 * anything else: the other members then hold just what preceded the mistake. ParseCount is
 * independent of that pass and turns one text into a number.
 */
#include "tools/CommandLine.h"

namespace qvpack {

CommandLine ParseCommandLine(const std::vector<std::string>& arguments, const std::set<std::string>& valued,
                             const std::set<std::string>& flagNames) {
    CommandLine line;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // A single dash does not make an option: "-h" ends up among the positionals.
        if (argument.size() < 2 || argument.compare(0, 2, "--") != 0) {
            line.positional.push_back(argument);
            continue;
        }
        std::string name = argument.substr(2);
        std::string value;
        bool hasValue = false;
        // Only the first "=" splits, so "--out=a=b" gives the value "a=b". "--out=" counts as
        // having a value, an empty one, and does not take the next argument.
        const std::size_t equals = name.find('=');
        if (equals != std::string::npos) {
            value = name.substr(equals + 1);
            name = name.substr(0, equals);
            hasValue = true;
        }
        // A flag written with a value, "--name=x", is not accepted here and falls through to the
        // unknown-option error unless `valued` has the name too.
        if (flagNames.count(name) != 0 && !hasValue) {
            line.flags.insert(name);
        } else if (valued.count(name) != 0) {
            if (!hasValue) {
                if (i + 1 >= arguments.size()) {
                    line.error = "--" + name + " needs a value";
                    return line;
                }
                // The next argument is taken whatever it looks like, even if it starts with "--";
                // the increment keeps the loop from seeing it again.
                value = arguments[++i];
            }
            if (line.options.count(name) != 0) {
                line.error = "--" + name + " is given twice";
                return line;
            }
            line.options[name] = value;
        } else {
            line.error = "unknown option --" + name;
            return line;
        }
    }
    return line;
}

bool ParseCount(const std::string& text, std::uint64_t& value) {
    if (text.empty()) return false;
    std::uint64_t number = 0;
    std::size_t at = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        // Tested before multiplying, so that number * 10 + 9 still fits in 64 bits.
        if (number > (~std::uint64_t{0} - 9) / 10) return false;
        number = number * 10 + static_cast<std::uint64_t>(text[at] - '0');
    }
    if (at == 0) return false;
    std::uint64_t scale = 1;
    // A suffix must be the last character: "12K" stops at index 2 of 3 and gives 12288, while
    // "12KB" is refused below.
    if (at + 1 == text.size()) {
        switch (text[at]) {
            case 'K':
            case 'k':
                scale = 1024;
                break;
            case 'M':
            case 'm':
                scale = 1024 * 1024;
                break;
            case 'G':
            case 'g':
                scale = 1024 * 1024 * 1024;
                break;
            default:
                return false;
        }
    } else if (at != text.size()) {
        return false;
    }
    // Dividing the maximum avoids an overflow in the product. `value` is written only on success.
    if (number > ~std::uint64_t{0} / scale) return false;
    value = number * scale;
    return true;
}

}  // namespace qvpack
