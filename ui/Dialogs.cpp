#include <vector>

#include "common/RunSettings.h"
#include "log/RunLog.h"
#include "platform/Platform.h"
#include "ui/Ui.h"

namespace qv {

namespace {
// Button ids start here so that IDCANCEL (2) and the other standard ids never
// collide with a label's id.
constexpr int kFirstButtonId = 100;
// Icon group 1 of the executable: the program's own icon.
constexpr std::uintptr_t kOwnIconResource = 1;
}  // namespace

int AskChoice(const std::u16string& instruction, const std::u16string& content,
              const std::vector<std::u16string>& labels, std::uintptr_t icon) {
    std::vector<plat::TASKDIALOG_BUTTON> buttons;
    buttons.reserve(labels.size());
    for (std::size_t i = 0; i < labels.size(); ++i) {
        buttons.push_back({kFirstButtonId + static_cast<int>(i), labels[i].c_str()});
    }

    plat::TASKDIALOGCONFIG config{};
    config.cbSize = sizeof(config);
    config.hwndParent = nullptr;
    config.hInstance = plat::GetModuleHandleW(nullptr);
    config.dwFlags = plat::TDF_ALLOW_DIALOG_CANCELLATION | plat::TDF_SIZE_TO_CONTENT;
    config.dwCommonButtons = 0;
    config.pszWindowTitle = ThisRun().windowTitle.c_str();
    config.pszMainIcon = plat::MAKEINTRESOURCEW(icon != 0 ? icon : kOwnIconResource);
    config.pszMainInstruction = instruction.c_str();
    config.pszContent = content.c_str();
    config.cButtons = static_cast<plat::UINT>(buttons.size());
    config.pButtons = buttons.empty() ? nullptr : buttons.data();
    config.nDefaultButton = kFirstButtonId;

    int pressed = 0;
    const plat::HRESULT hr = plat::TaskDialogIndirect(&config, &pressed, nullptr, nullptr);
    // A dismissed dialog reports IDCANCEL, which lies below the first label's id.
    const bool answered = hr >= 0 && pressed >= kFirstButtonId;
    const int index = answered ? pressed - kFirstButtonId : -1;
    const bool known = index >= 0 && static_cast<std::size_t>(index) < labels.size();
    LogLine(u"asked \"" + instruction + u"\": " + (known ? u"\"" + labels[index] + u"\"" : u"no answer"));
    return index;
}

}  // namespace qv
