// A plain command line: options "--name value" (or "--name=value"), flags
// "--name" and positional arguments, in any order.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace qvpack {

struct CommandLine {
    std::map<std::string, std::string> options;
    std::set<std::string> flags;
    std::vector<std::string> positional;
    std::string error;  // set when the arguments do not parse
};

// `valued` names the options that take a value, `flagNames` those that do not.
CommandLine ParseCommandLine(const std::vector<std::string>& arguments, const std::set<std::string>& valued,
                             const std::set<std::string>& flagNames);

// A non-negative decimal number with an optional K, M or G suffix (powers of 1024).
bool ParseCount(const std::string& text, std::uint64_t& value);

}  // namespace qvpack
