/* Prints what a dialog on the screen says, for the dialog tests: the X
   window name tells only the caption, which every dialog of the program
   shares, so it cannot tell one dialog from another. Given the caption, it
   finds the top-level window, takes the texts of its visible child controls
   (main instruction, content, buttons) with WM_GETTEXT, which reaches the
   controls of another process as GetWindowText does not, and prints one
   line each, "CLASS<TAB>TEXT", in the dialog's own order, as UTF-8.
   Controls without text (the icon, the button area) are left out. Ends with
   1 when no window carries the caption. */
#include <stdio.h>
#include <windows.h>

static BOOL CALLBACK print_control(HWND control, LPARAM unused) {
    wchar_t name[64];
    wchar_t text[2048];
    char name8[256];
    char text8[8192];
    DWORD_PTR length = 0;
    (void)unused;
    if (!IsWindowVisible(control)) return TRUE;
    if (GetClassNameW(control, name, 64) == 0) return TRUE;
    text[0] = 0;
    if (!SendMessageTimeoutW(control, WM_GETTEXT, 2048, (LPARAM)text, SMTO_ABORTIFHUNG, 5000, &length)) return TRUE;
    if (text[0] == 0) return TRUE;
    WideCharToMultiByte(CP_UTF8, 0, name, -1, name8, sizeof name8, NULL, NULL);
    WideCharToMultiByte(CP_UTF8, 0, text, -1, text8, sizeof text8, NULL, NULL);
    printf("%s\t%s\n", name8, text8);
    return TRUE;
}

int wmain(int argc, wchar_t** argv) {
    HWND dialog;
    if (argc != 2) {
        fprintf(stderr, "usage: dialog_texts CAPTION\n");
        return 2;
    }
    dialog = FindWindowW(NULL, argv[1]);
    if (dialog == NULL) return 1;
    EnumChildWindows(dialog, print_control, 0);
    fflush(stdout);
    return 0;
}
