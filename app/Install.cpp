// The entry point: reads the command line, fixes the run settings, decides
// by one resource whether this copy installs or uninstalls, and returns the
// flow's result as the exit code.
#include <vector>

#include "app/Flows.h"
#include "common/RunSettings.h"
#include "fs/Locations.h"
#include "payload/Payload.h"
#include "platform/Platform.h"

namespace qv {

namespace {

std::vector<std::u16string> CommandLineArguments() {
    std::vector<std::u16string> arguments;
    int count = 0;
    plat::LPWSTR* argv = plat::CommandLineToArgvW(plat::GetCommandLineW(), &count);
    if (argv == nullptr) return arguments;  // runs as if no option was given
    for (int i = 0; i < count; ++i) arguments.emplace_back(argv[i]);
    plat::LocalFree(argv);
    return arguments;
}

bool HasResource(const char16_t* name) { return plat::FindResourceW(nullptr, name, plat::RT_RCDATA) != nullptr; }

}  // namespace

int wWinMain(void*, void*, char16_t*, int) {
    const CommandLineOptions options = ParseOptions(CommandLineArguments());
    runSettings.quiet = options.quiet;
    if (HasResource(kTestMarkerResourceName)) {
        runSettings.windowTitle += kTestCopySuffix;
        runSettings.lockWait = ParseLockWait(ReadEnvironment(kTestLockWaitVariable), runSettings.lockWait);
    }

    plat::CoInitializeEx(nullptr, plat::COINIT_APARTMENTTHREADED);
    // The payload check marks an installer too: a copy whose payload cannot
    // be found is a damaged installer, which reports itself incomplete, and
    // never an uninstaller that would remove what is installed.
    const bool installer = HasResource(kPayloadResourceName) || HasResource(kPayloadCheckResourceName);
    const int result = installer ? RunInstaller(options.removeRequested) : RunUninstaller();
    plat::CoUninitialize();
    return result;
}

}  // namespace qv

#ifdef _WIN32
// The process entry that the MinGW runtime calls with -municode.
extern "C" int wWinMain(void* instance, void* previousInstance, wchar_t* commandLine, int showCommand) {
    return qv::wWinMain(instance, previousInstance, reinterpret_cast<char16_t*>(commandLine), showCommand);
}
#endif
