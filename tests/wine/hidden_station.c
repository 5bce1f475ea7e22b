/* Starts one command line as a service or a deployment agent does, and
   tells what a Unix exit status cannot: the program's whole 32-bit exit code.

   The command line is the environment variable QV_COMMAND, taken exactly as
   written (as a deployment tool takes its install command); QV_DIRECTORY, if
   set, is the current directory it starts in. By default the program runs in
   a window station of its own, which (unlike the interactive WinSta0) no one
   sees, and this helper first prints "station flags N", the dwFlags of that
   station's UOI_FLAGS (WSF_VISIBLE is 1). With the argument --visible it
   runs in this helper's own station. Then it prints "exit code N" and ends
   with that code, or with 90 and up when it could not start the program. */
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
    int visible = argc > 1 && wcscmp(argv[1], L"--visible") == 0;
    const wchar_t* command = _wgetenv(L"QV_COMMAND");
    const wchar_t* directory = _wgetenv(L"QV_DIRECTORY");
    if (command == NULL) {
        printf("QV_COMMAND is not set\n");
        return 90;
    }
    /* A relative program name is looked for in the current directory too. */
    if (directory != NULL && !SetCurrentDirectoryW(directory)) {
        printf("SetCurrentDirectoryW failed: %lu\n", GetLastError());
        return 90;
    }

    STARTUPINFOW startup = {sizeof(startup)};
    if (!visible) {
        HWINSTA original = GetProcessWindowStation();
        HWINSTA station = CreateWindowStationW(L"QuorvelHidden", 0, WINSTA_ALL_ACCESS, NULL);
        if (station == NULL) {
            printf("CreateWindowStationW failed: %lu\n", GetLastError());
            return 91;
        }
        USEROBJECTFLAGS flags = {0};
        DWORD needed = 0;
        if (!GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof(flags), &needed)) {
            printf("GetUserObjectInformationW failed: %lu\n", GetLastError());
            return 92;
        }
        printf("station flags %lu\n", flags.dwFlags);
        fflush(stdout);
        /* The program's desktop is made inside the new station. */
        if (!SetProcessWindowStation(station)) return 93;
        HDESK desktop = CreateDesktopW(L"Default", NULL, NULL, 0, GENERIC_ALL, NULL);
        SetProcessWindowStation(original);
        if (desktop == NULL) {
            printf("CreateDesktopW failed: %lu\n", GetLastError());
            return 94;
        }
        startup.lpDesktop = L"QuorvelHidden\\Default";
    }

    wchar_t* commandLine = _wcsdup(command); /* CreateProcessW may write to it */
    PROCESS_INFORMATION process = {0};
    if (!CreateProcessW(NULL, commandLine, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process)) {
        printf("CreateProcessW failed: %lu\n", GetLastError());
        return 95;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 96;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    printf("exit code %lu\n", code);
    fflush(stdout);
    return (int)code;
}
