// Task dialogs: forwarded to comctl32 version 6, which the manifest binds.
//
// comctl32 is no KnownDLL and is not imported: the library a process imports
// is loaded, and initialised, before the program's first instruction, and
// Wine's comctl32 loads uxtheme.dll by name as it initialises (measured), so
// a uxtheme.dll in the program's folder came along. Loaded here when the
// first dialog is shown, after wWinMain has restricted every load to the
// system directory, the manifest's binding still applies: side-by-side
// redirection comes before any search. TaskDialogIndirect is found by name;
// its ordinal differs between implementations (345 on Windows, 343 in Wine).
#include "platform/windows/Win32.h"

#include <commctrl.h>

#include <cstddef>
#include <vector>

namespace {

// Both are packed to one byte in the system's headers, and in ours.
static_assert(sizeof(plat::TASKDIALOG_BUTTON) == sizeof(::TASKDIALOG_BUTTON), "TASKDIALOG_BUTTON size");
static_assert(sizeof(plat::TASKDIALOGCONFIG) == sizeof(::TASKDIALOGCONFIG), "TASKDIALOGCONFIG size");
// The button array pointer lies in the middle of the structure; comparing its offset catches a
// packing difference that later fields could cancel out in the total size.
static_assert(offsetof(plat::TASKDIALOGCONFIG, pButtons) == offsetof(::TASKDIALOGCONFIG, pButtons),
              "TASKDIALOGCONFIG::pButtons offset");
// The width is the last field, so its offset covers everything declared before it.
static_assert(offsetof(plat::TASKDIALOGCONFIG, cxWidth) == offsetof(::TASKDIALOGCONFIG, cxWidth),
              "TASKDIALOGCONFIG::cxWidth offset");

// Builds an array of the system's button type. The label pointers still refer to the caller's
// text, so that text must outlive the dialog.
std::vector<::TASKDIALOG_BUTTON> Copy(const plat::TASKDIALOG_BUTTON* from, plat::UINT count) {
    // A null array counts as empty whatever `count` says, which keeps the loop from reading
    // through it.
    std::vector<::TASKDIALOG_BUTTON> to(from ? count : 0);
    for (std::size_t i = 0; i < to.size(); ++i) {
        to[i].nButtonID = from[i].nButtonID;
        to[i].pszButtonText = winplat::Wide(from[i].pszButtonText);
    }
    return to;
}

using TaskDialogIndirectProc = HRESULT(WINAPI*)(const ::TASKDIALOGCONFIG*, int*, int*, BOOL*);

// The function, or null with the last error set; looked for once per process.
TaskDialogIndirectProc TaskDialogFunction() {
    static TaskDialogIndirectProc function = nullptr;
    static DWORD error = 0;
    if (function == nullptr && error == 0) {
        const HMODULE library = ::LoadLibraryExW(L"comctl32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        const FARPROC found = library != nullptr ? ::GetProcAddress(library, "TaskDialogIndirect") : nullptr;
        if (found != nullptr) {
            function = reinterpret_cast<TaskDialogIndirectProc>(reinterpret_cast<void (*)()>(found));
        } else {
            error = ::GetLastError();
            if (error == 0) error = ERROR_PROC_NOT_FOUND;
        }
    }
    if (function == nullptr) ::SetLastError(error);
    return function;
}

}  // namespace

// A comctl32 or TaskDialogIndirect that cannot be had fails like the dialog
// itself, with the system's code as its HRESULT.
plat::HRESULT plat::TaskDialogIndirect(const plat::TASKDIALOGCONFIG* config, int* button, int* radioButton,
                                       plat::BOOL* verificationFlagChecked) {
    const std::vector<::TASKDIALOG_BUTTON> buttons = Copy(config->pButtons, config->cButtons);
    const std::vector<::TASKDIALOG_BUTTON> radioButtons = Copy(config->pRadioButtons, config->cRadioButtons);

    ::TASKDIALOGCONFIG real{};
    real.cbSize = sizeof(real);
    real.hwndParent = winplat::Window(config->hwndParent);
    real.hInstance = winplat::Instance(config->hInstance);
    real.dwFlags = config->dwFlags;
    real.dwCommonButtons = config->dwCommonButtons;
    real.pszWindowTitle = winplat::Wide(config->pszWindowTitle);
    real.pszMainIcon = winplat::Wide(config->pszMainIcon);
    real.pszMainInstruction = winplat::Wide(config->pszMainInstruction);
    real.pszContent = winplat::Wide(config->pszContent);
    real.cButtons = static_cast<UINT>(buttons.size());
    real.pButtons = buttons.empty() ? nullptr : buttons.data();
    real.nDefaultButton = config->nDefaultButton;
    real.cRadioButtons = static_cast<UINT>(radioButtons.size());
    real.pRadioButtons = radioButtons.empty() ? nullptr : radioButtons.data();
    real.nDefaultRadioButton = config->nDefaultRadioButton;
    real.pszVerificationText = winplat::Wide(config->pszVerificationText);
    real.pszExpandedInformation = winplat::Wide(config->pszExpandedInformation);
    real.pszExpandedControlText = winplat::Wide(config->pszExpandedControlText);
    real.pszCollapsedControlText = winplat::Wide(config->pszCollapsedControlText);
    real.pszFooterIcon = winplat::Wide(config->pszFooterIcon);
    real.pszFooter = winplat::Wide(config->pszFooter);
    real.pfCallback = reinterpret_cast<PFTASKDIALOGCALLBACK>(config->pfCallback);
    real.lpCallbackData = config->lpCallbackData;
    real.cxWidth = config->cxWidth;
    const TaskDialogIndirectProc function = TaskDialogFunction();
    if (function == nullptr) return HRESULT_FROM_WIN32(::GetLastError());
    return function(&real, button, radioButton, verificationFlagChecked);
}
