// The entry point: reads the command line, fixes the run settings, decides
// by one resource whether this copy installs or uninstalls, and returns the
// flow's result as the exit code.
#include <vector>

#include "app/Flows.h"
#include "common/Product.h"
#include "common/RunSettings.h"
#include "fs/Locations.h"
#include "fs/Names.h"
#include "log/RunLog.h"
#include "payload/Payload.h"
#include "platform/Platform.h"
#include "ui/FillText.h"
#include "ui/Texts.h"
#include "ui/Ui.h"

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

// The log's first line: what runs, with which options, and how.
std::u16string StartLine(const CommandLineOptions& options, bool installer, const std::u16string& ownVersion) {
    std::u16string line = std::u16string(kProductName) + u" " + (ownVersion.empty() ? u"(no version)" : ownVersion);
    line += installer ? u", installer copy" : u", uninstaller copy";
    if (HasResource(kTestMarkerResourceName)) line += u" (test copy)";
    line += plat::IsUserAnAdmin() ? u", elevated" : u", not elevated";
    line += u", options:";
    if (options.recognised.empty()) line += u" none";
    for (const std::u16string& option : options.recognised) line += u" " + option;
    if (InstallDirOverridden()) line += u", QUORVEL_INSTALL_DIR=" + ReadEnvironment(kInstallDirVariable);
    return line;
}

// Everything between COM's start and its end: the usage, the log, then the flow.
RunResult Run(const CommandLineOptions& options, bool installer) {
    if (options.usage) {
        // A quiet run never opens a window, the usage's included: without a
        // console its usage goes nowhere.
        ShowUsage(FileProductVersion(ModulePath()), !options.quiet && DesktopVisible());
        return ExitDone;
    }

    if (options.logRequested) {
        const plat::DWORD error =
            OpenRunLog(options.logPath, StartLine(options, installer, FileProductVersion(ModulePath())));
        if (error != 0) {
            // Before anything is looked at or changed: a run that was asked to
            // keep a record does not go on without one.
            const std::u16string content =
                FillText(kLogFailedContent, {{u"path", options.logPath}, {u"error", SystemErrorText(error)}});
            // Its report is a dialog only where someone sees it.
            if (options.quiet || DesktopVisible()) return ReportFailure(kLogFailedInstruction, content);
            ParentConsoleLine(std::u16string(kLogFailedInstruction) + kFailureLineSeparator + content);
            return ExitFailed;
        }
    }
    // A run that would ask where no one sees it refuses at its first question, in the flow.
    return installer ? RunInstaller(options.removeRequested) : RunUninstaller();
}

// A process whose libraries could come from elsewhere than the system
// directory does nothing at all: COM and a dialog would load libraries by
// name. It says why on the parent's console alone, which needs none.
int RefuseUnsafeLoading(const CommandLineOptions& options, bool installer, plat::DWORD error) {
    const char16_t* instruction =
        installer && !options.removeRequested ? kInstallFailedInstruction : kRemoveFailedInstruction;
    ParentConsoleLine(std::u16string(instruction) + kFailureLineSeparator + SystemErrorText(error));
    return options.msiExitCodes ? MsiExitCode(ExitFailed) : static_cast<int>(ExitFailed);
}

}  // namespace

int wWinMain(void*, void*, char16_t*, int) {
    // First of all, before any call that could load a library: every library
    // loaded from now on, by this program or by a system library on its behalf
    // (uxtheme, dwmapi, ... for the dialogs), comes from the system directory
    // alone, never from the program's own folder (a download folder) or the
    // current directory, where a standard user can put a file of that name.
    const plat::DWORD libraryDirectoriesError =
        plat::SetDefaultDllDirectories(plat::LOAD_LIBRARY_SEARCH_SYSTEM32) ? 0 : plat::GetLastError();

    const CommandLineOptions options = ParseOptions(CommandLineArguments());
    RunSettings settings;
    settings.quiet = options.quiet;
    if (HasResource(kTestMarkerResourceName)) {
        settings.windowTitle += kTestCopySuffix;
        settings.lockWait = ParseLockWait(ReadEnvironment(kTestLockWaitVariable), settings.lockWait);
    }
    SetRunSettings(settings);

    // The payload check marks an installer too: a copy whose payload cannot
    // be found is a damaged installer, which reports itself incomplete, and
    // never an uninstaller that would remove what is installed.
    const bool installer = HasResource(kPayloadResourceName) || HasResource(kPayloadCheckResourceName);
    if (libraryDirectoriesError != 0) return RefuseUnsafeLoading(options, installer, libraryDirectoriesError);

    plat::CoInitializeEx(nullptr, plat::COINIT_APARTMENTTHREADED);
    const RunResult result = Run(options, installer);
    plat::CoUninitialize();

    const int exitCode = options.msiExitCodes ? MsiExitCode(result) : static_cast<int>(result);
    LogLine(u"exit code " + DecimalText(static_cast<std::uint32_t>(exitCode)));
    CloseRunLog();
    // A log that stopped short is told after everything else, the exit code
    // line included; the exit code stays the run's own.
    const std::u16string logGap = IncompleteLogLine();
    if (!logGap.empty()) ConsoleLine(logGap);
    return exitCode;
}

}  // namespace qv

#ifdef _WIN32
// The process entry that the MinGW runtime calls with -municode.
extern "C" int wWinMain(void* instance, void* previousInstance, wchar_t* commandLine, int showCommand) {
    return qv::wWinMain(instance, previousInstance, reinterpret_cast<char16_t*>(commandLine), showCommand);
}
#endif
