/* A stand-in for a running DaVinci Resolve or voice process: it says "ready"
   on its standard output once it runs, then stays alive for the number of
   seconds given as its first argument (default 600), so that the program's
   look at the process list finds its image name.

   With a second argument, a Windows path, it first opens that file for
   reading and shares it for reading only, as a viewer or a virus scanner
   may: until it ends, the file can be neither deleted nor written. When the
   file cannot be opened it says "failed" and ends with 3. */
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

int main(int argc, char** argv) {
    int seconds = argc > 1 ? atoi(argv[1]) : 600;
    HANDLE held = INVALID_HANDLE_VALUE;
    if (argc > 2) {
        held = CreateFileA(argv[2], GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
        if (held == INVALID_HANDLE_VALUE) {
            printf("failed\n");
            fflush(stdout);
            return 3;
        }
    }
    printf("ready\n");
    fflush(stdout);
    Sleep((DWORD)seconds * 1000u);
    if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
    return 0;
}
