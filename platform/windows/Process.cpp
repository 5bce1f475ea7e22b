// The process itself: command line, environment, module, ids and clocks, and
// starting another process. Forwarded to kernel32 and shell32.
#include "platform/windows/Win32.h"

#include <shellapi.h>

#include <cstddef>

namespace {

// Gives access to the process's own command line, environment, module and clock, and starts other
// processes. Queries mostly pass straight through with their pointers cast, while the time and
// process structures are rebuilt field by field between the boundary's types and the system's. The
// assertions stop the build if the sizes of those structures drift apart.
static_assert(sizeof(plat::SYSTEMTIME) == sizeof(::SYSTEMTIME), "SYSTEMTIME size");
static_assert(sizeof(plat::STARTUPINFOW) == sizeof(::STARTUPINFOW), "STARTUPINFOW size");
// The standard error handle is the last field, so a matching offset shows that the fields before
// it add up to the same space.
static_assert(offsetof(plat::STARTUPINFOW, hStdError) == offsetof(::STARTUPINFOW, hStdError),
              "STARTUPINFOW::hStdError offset");
static_assert(sizeof(plat::PROCESS_INFORMATION) == sizeof(::PROCESS_INFORMATION), "PROCESS_INFORMATION size");

::STARTUPINFOW Copy(const plat::STARTUPINFOW& from) {
    ::STARTUPINFOW to{};
    // The size field tells the system which structure it was given: it is the
    // real structure's size, which the static_assert above ties to ours.
    to.cb = sizeof(to);
    // Only the pointers are carried over, so the caller's strings must stay alive until the
    // process has been created.
    to.lpReserved = winplat::Wide(from.lpReserved);
    to.lpDesktop = winplat::Wide(from.lpDesktop);
    to.lpTitle = winplat::Wide(from.lpTitle);
    to.dwX = from.dwX;
    to.dwY = from.dwY;
    to.dwXSize = from.dwXSize;
    to.dwYSize = from.dwYSize;
    to.dwXCountChars = from.dwXCountChars;
    to.dwYCountChars = from.dwYCountChars;
    to.dwFillAttribute = from.dwFillAttribute;
    // The flags decide which other fields count: the three standard handles, for example, are
    // ignored unless STARTF_USESTDHANDLES is set.
    to.dwFlags = from.dwFlags;
    to.wShowWindow = from.wShowWindow;
    to.cbReserved2 = from.cbReserved2;
    to.lpReserved2 = from.lpReserved2;
    to.hStdInput = from.hStdInput;
    to.hStdOutput = from.hStdOutput;
    to.hStdError = from.hStdError;
    return to;
}

}  // namespace

plat::LPWSTR plat::GetCommandLineW() { return winplat::Utf16(::GetCommandLineW()); }

plat::LPWSTR* plat::CommandLineToArgvW(plat::LPCWSTR commandLine, int* numArgs) {
    // The array of pointers can be reinterpreted because wchar_t is 16 bits wide on Windows, like
    // char16_t. Array and strings are one allocation, released by a single LocalFree on the
    // returned pointer.
    return reinterpret_cast<plat::LPWSTR*>(::CommandLineToArgvW(winplat::Wide(commandLine), numArgs));
}

plat::HLOCAL plat::LocalFree(plat::HLOCAL mem) { return ::LocalFree(mem); }

// If the buffer is too small the result is the size needed, terminator included; if the value
// fits, it is the length without it. Zero can mean a missing variable or an empty value, which the
// last error separates.
plat::DWORD plat::GetEnvironmentVariableW(plat::LPCWSTR name, plat::LPWSTR buffer, plat::DWORD size) {
    return ::GetEnvironmentVariableW(winplat::Wide(name), winplat::Wide(buffer), size);
}

// A path that does not fit is cut short and the result equals `size`, so the caller must treat
// that value as truncation.
plat::DWORD plat::GetModuleFileNameW(plat::HMODULE module, plat::LPWSTR fileName, plat::DWORD size) {
    return ::GetModuleFileNameW(winplat::Module(module), winplat::Wide(fileName), size);
}

// Adds no reference to the module, so the handle must not be passed to FreeLibrary.
plat::HMODULE plat::GetModuleHandleW(plat::LPCWSTR moduleName) { return ::GetModuleHandleW(winplat::Wide(moduleName)); }

plat::DWORD plat::GetCurrentProcessId() { return ::GetCurrentProcessId(); }

// Counts milliseconds since the system started and is unaffected by changes to the clock, which
// makes it fit for measuring intervals, unlike GetLocalTime.
plat::ULONGLONG plat::GetTickCount64() { return ::GetTickCount64(); }

void plat::GetLocalTime(plat::SYSTEMTIME* time) {
    ::SYSTEMTIME now{};
    ::GetLocalTime(&now);
    time->wYear = now.wYear;
    time->wMonth = now.wMonth;
    time->wDayOfWeek = now.wDayOfWeek;
    time->wDay = now.wDay;
    time->wHour = now.wHour;
    time->wMinute = now.wMinute;
    time->wSecond = now.wSecond;
    time->wMilliseconds = now.wMilliseconds;
}

// `commandLine` must be writable, because the system may modify it during the call. `startupInfo`
// is dereferenced at once and may not be null; its own size field is not used.
plat::BOOL plat::CreateProcessW(plat::LPCWSTR applicationName, plat::LPWSTR commandLine, void* processAttributes,
                                void* threadAttributes, plat::BOOL inheritHandles, plat::DWORD creationFlags,
                                void* environment, plat::LPCWSTR currentDirectory, plat::STARTUPINFOW* startupInfo,
                                plat::PROCESS_INFORMATION* processInformation) {
    ::STARTUPINFOW startup = Copy(*startupInfo);
    ::PROCESS_INFORMATION started{};
    ::BOOL ok = ::CreateProcessW(winplat::Wide(applicationName), winplat::Wide(commandLine),
                                 static_cast<LPSECURITY_ATTRIBUTES>(processAttributes),
                                 static_cast<LPSECURITY_ATTRIBUTES>(threadAttributes), inheritHandles, creationFlags,
                                 environment, winplat::Wide(currentDirectory), &startup, &started);
    // Written on success alone, so after a failure the caller's structure keeps its old values and
    // must not be read for handles. After success the caller owns both handles and closes each
    // with CloseHandle.
    if (ok) {
        processInformation->hProcess = started.hProcess;
        processInformation->hThread = started.hThread;
        processInformation->dwProcessId = started.dwProcessId;
        processInformation->dwThreadId = started.dwThreadId;
    }
    return ok;
}
