// qvpack: packs a bundle into the installer's payload, and inspects built installers.
#include <clocale>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/Commands.h"

namespace {

const char kHelp[] =
    "Usage: qvpack COMMAND [OPTIONS]\n"
    "\n"
    "Commands:\n"
    "  pack       pack a bundle directory and the uninstaller into a payload file\n"
    "  inspect    list and check the payload of a built installer\n"
    "  container  write the uncompressed container of a bundle (tests, benchmarks)\n"
    "\n"
    "'qvpack COMMAND --help' describes each command; 'qvpack --version' prints\n"
    "the packager's version.\n"
    "Exit codes: 0 success, 1 input refused (a message says why), 2 reading,\n"
    "writing or an internal check failed.\n";

}  // namespace

// Takes the first argument as the command and hands the rest to its function, whose result becomes
// the exit code. The locale is set before any command runs because it holds for the whole process.
int main(int argc, char** argv) {
    // Case folding of file names follows Unicode, not the "C" locale's ASCII.
    std::setlocale(LC_CTYPE, "C.UTF-8");
    std::vector<std::string> arguments(argv + 1, argv + argc);
    if (arguments.empty()) {
        // A call without a command counts as refused input, so the help goes to stderr with a
        // failing code; help that was asked for goes to stdout with success.
        std::fputs(kHelp, stderr);
        return qvpack::kExitRefused;
    }
    // Copied before the erase, which would overwrite or destroy the element a reference pointed
    // to.
    const std::string command = arguments.front();
    arguments.erase(arguments.begin());
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(kHelp, stdout);
        return qvpack::kExitOk;
    }
    if (command == "--version") {
        std::printf("qvpack %s\n", QV_TOOL_VERSION);
        return qvpack::kExitOk;
    }
    if (command == "pack") return qvpack::PackCommand(arguments);
    if (command == "inspect") return qvpack::InspectCommand(arguments);
    if (command == "container") return qvpack::ContainerCommand(arguments);
    // Only a first argument that matched nothing above gets here, which includes an option placed
    // before the command.
    qvpack::Error("unknown command " + command + " (see qvpack --help)");
    return qvpack::kExitRefused;
}
