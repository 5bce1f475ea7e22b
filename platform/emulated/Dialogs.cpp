// Task dialogs: every call recorded with all its fields, answered from the
// test's script.
#include "platform/emulated/EmulatedState.h"

namespace emulated {

// Replaces whatever is left of an earlier script; answers are not appended to it.
void ScriptDialogs(std::deque<DialogAnswer> answers) {
    detail::Guard guard(detail::StateLock());
    detail::M().dialogScript = std::move(answers);
}

const std::vector<DialogRecord>& Dialogs() { return detail::M().dialogs; }

}  // namespace emulated

namespace plat {

using namespace emulated::detail;

namespace {

// The IS_INTRESOURCE test must come before the copy: a resource id is a small number stored in the
// pointer, and reading text from it would crash.
std::u16string TextField(LPCWSTR text) {
    // A resource id in place of a text is recorded as empty; the program passes texts.
    return (text == nullptr || IS_INTRESOURCE(text)) ? std::u16string() : std::u16string(text);
}

emulated::DialogRecord Record(const TASKDIALOGCONFIG& c, int* button, int* radioButton, BOOL* verification) {
    emulated::DialogRecord r{};
    r.cbSize = c.cbSize;
    r.hwndParent = c.hwndParent;
    r.hInstance = c.hInstance;
    r.dwFlags = c.dwFlags;
    r.dwCommonButtons = c.dwCommonButtons;
    r.windowTitle = TextField(c.pszWindowTitle);
    // The reverse of TextField: here just an id is kept, and an icon given as a real pointer is
    // recorded as 0, the same as no icon.
    r.mainIconId = (c.pszMainIcon != nullptr && IS_INTRESOURCE(c.pszMainIcon))
                       ? reinterpret_cast<std::uintptr_t>(c.pszMainIcon)
                       : 0;
    r.mainInstruction = TextField(c.pszMainInstruction);
    r.content = TextField(c.pszContent);
    if (c.pButtons != nullptr) {
        for (UINT k = 0; k < c.cButtons; ++k) {
            r.buttons.emplace_back(c.pButtons[k].nButtonID, TextField(c.pButtons[k].pszButtonText));
        }
    }
    r.nDefaultButton = c.nDefaultButton;
    // The last term checks consistency, not zero: cButtons of 2 with a null pButtons records no
    // buttons above and makes this false.
    r.otherFieldsZero = c.cRadioButtons == 0 && c.pRadioButtons == nullptr && c.nDefaultRadioButton == 0 &&
                        c.pszVerificationText == nullptr && c.pszExpandedInformation == nullptr &&
                        c.pszExpandedControlText == nullptr && c.pszCollapsedControlText == nullptr &&
                        c.pszFooterIcon == nullptr && c.pszFooter == nullptr && c.pfCallback == nullptr &&
                        c.lpCallbackData == 0 && c.cxWidth == 0 && (c.cButtons == 0 || c.pButtons != nullptr);
    r.radioOut = radioButton != nullptr;
    r.verificationOut = verification != nullptr;
    // Read before the dialog is answered, since TaskDialogIndirect may overwrite *button later; -1
    // stands for a null pointer.
    r.presetButton = button ? *button : -1;
    return r;
}

}  // namespace

HRESULT TaskDialogIndirect(const TASKDIALOGCONFIG* config, int* button, int* radioButton,
                           BOOL* verificationFlagChecked) {
    Gate gate = Enter("TaskDialogIndirect");
    if (gate.fail) return HresultFromWin32(gate.error);
    emulated::DialogAnswer answer;
    {
        Guard guard(StateLock());
        if (config == nullptr) return E_INVALIDARG;
        // Recorded before the size and script checks, so a dialog refused by either still shows up
        // in Dialogs(); an injected failure or a null config leaves no record.
        M().dialogs.push_back(Record(*config, button, radioButton, verificationFlagChecked));
        if (config->cbSize != sizeof(TASKDIALOGCONFIG)) return E_INVALIDARG;
        if (M().dialogScript.empty()) return E_FAIL;
        // The answer is moved out and popped while the lock is held. whileOpen then works on a
        // local copy, so it may replace the script or open another dialog, which takes the next
        // answer.
        answer = std::move(M().dialogScript.front());
        M().dialogScript.pop_front();
    }
    // The dialog is "open" now: what the script runs here may use the machine.
    if (answer.whileOpen) answer.whileOpen();
    // A negative result leaves *button untouched, though whileOpen has run by then. A default
    // DialogAnswer stores 100 and returns S_OK.
    if (answer.result >= 0 && button != nullptr) *button = answer.buttonId;
    return answer.result;
}

}  // namespace plat
