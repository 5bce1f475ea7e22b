// The packager's commands. Each returns the process exit code.
#pragma once

#include <string>
#include <vector>

namespace qvpack {

constexpr int kExitOk = 0;
constexpr int kExitRefused = 1;  // the input was refused; a message says why
constexpr int kExitFailed = 2;   // reading, writing or an internal check failed

int PackCommand(const std::vector<std::string>& arguments);
int ContainerCommand(const std::vector<std::string>& arguments);
int InspectCommand(const std::vector<std::string>& arguments);

// Messages on standard error, prefixed with the program's name.
void Error(const std::string& message);
void Warning(const std::string& message);

}  // namespace qvpack
