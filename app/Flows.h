// The entry point and the two top-level flows it hands control to.
#pragma once

#include <string>
#include <vector>

namespace qv {

// The options that the command line sets.
struct CommandLineOptions {
    bool quiet = false;
    bool removeRequested = false;
};
// Reads the options from arguments 1 .. n-1 (argument 0 is the program).
CommandLineOptions ParseOptions(const std::vector<std::u16string>& arguments);

// The body of the entry point: settings, COM, mode decision, flow, exit code.
int wWinMain(void* instance, void* previousInstance, char16_t* commandLine, int showCommand);

int RunInstaller(bool removeRequested);
int RunUninstaller();

}  // namespace qv
