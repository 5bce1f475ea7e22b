/* Another run of the installer, as far as the transaction lock goes: it
   takes the machine-wide mutex that every copy of the program shares on a
   system without private namespaces, as Wine 8 is (on Windows the lock lives
   in a private namespace that only administrators can make), says
   "ready" on its standard output, and holds the mutex for the number of
   seconds given as its first argument (default 600) before it gives it up
   and ends. When it cannot take the mutex it says "failed" and ends with 3. */
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

int main(int argc, char** argv) {
    int seconds = argc > 1 ? atoi(argv[1]) : 600;
    HANDLE mutex =
        CreateMutexExW(NULL, L"Global\\com.quorvel.resolve-ofx.transaction", 0, SYNCHRONIZE | MUTEX_MODIFY_STATE);
    DWORD wait = mutex != NULL ? WaitForSingleObject(mutex, INFINITE) : WAIT_FAILED;
    if (wait != WAIT_OBJECT_0 && wait != WAIT_ABANDONED) {
        printf("failed\n");
        fflush(stdout);
        return 3;
    }
    printf("ready\n");
    fflush(stdout);
    Sleep((DWORD)seconds * 1000u);
    ReleaseMutex(mutex);
    CloseHandle(mutex);
    return 0;
}
