/* A stand-in for a running DaVinci Resolve or voice process: it says "ready"
   on its standard output once it runs, then stays alive for the number of
   seconds given as its argument (default 600), so that the program's look at
   the process list finds its image name. */
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

int main(int argc, char** argv) {
    int seconds = argc > 1 ? atoi(argv[1]) : 600;
    printf("ready\n");
    fflush(stdout);
    Sleep((DWORD)seconds * 1000u);
    return 0;
}
