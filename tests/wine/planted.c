/* What an attacker without administrator rights plants where the elevated
   installer might pick it up: built as a DLL (-DPLANTED_DLL, given any name
   such as version.dll or uxtheme.dll) it leaves a marker when it is loaded;
   built as a program (named cmd.exe or ping.exe) it leaves a marker when it
   runs, and does nothing else.

   The marker is a file in C:\planted-markers named after the planted file
   and the process id, holding the planted file's full path, so that a test
   sees what was loaded or run, and from where. Nothing of the product is
   imitated: a DLL exports nothing, a program deletes nothing. */
#include <stdio.h>
#include <windows.h>

static void LeaveMarker(HMODULE self) {
    wchar_t path[MAX_PATH];
    DWORD length = GetModuleFileNameW(self, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return;
    const wchar_t* name = wcsrchr(path, L'\\');
    name = name ? name + 1 : path;
    CreateDirectoryW(L"C:\\planted-markers", NULL);
    wchar_t marker[MAX_PATH + 64];
    _snwprintf(marker, MAX_PATH + 63, L"C:\\planted-markers\\%ls-%lu.txt", name, GetCurrentProcessId());
    marker[MAX_PATH + 63] = 0;
    HANDLE file = CreateFileW(marker, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(file, path, length * sizeof(wchar_t), &written, NULL);
    CloseHandle(file);
}

#ifdef PLANTED_DLL
BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH) LeaveMarker(instance);
    return TRUE;
}
#else
int main(void) {
    LeaveMarker(NULL);
    return 0;
}
#endif
