// The usage (/?, /help): what a person or a deployment tool can pass, and
// what each exit code means. It changes nothing.
#include <vector>

#include "app/Flows.h"
#include "common/Product.h"
#include "ui/FillText.h"
#include "ui/Texts.h"
#include "ui/Ui.h"

namespace qv {

namespace {

std::vector<std::u16string> Lines(const std::u16string& text) {
    std::vector<std::u16string> lines;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(u'\n', start);
        if (end == std::u16string::npos) break;
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    lines.push_back(text.substr(start));
    return lines;
}

}  // namespace

void ShowUsage(const std::u16string& ownVersion, bool dialogAllowed) {
    const std::u16string text = FillText(kUsageText, {{u"version", ownVersion}, {u"guide", kProductGuideAddress}});
    const std::vector<std::u16string> lines = Lines(text);
    // The first line tells whether a console is there.
    if (ParentConsoleLine(lines.front())) {
        for (std::size_t i = 1; i < lines.size(); ++i) ParentConsoleLine(lines[i]);
        return;
    }
    // Where no one sees the desktop, a dialog would only wait.
    if (dialogAllowed) AskChoice(kUsageInstruction, text, {kOkButton}, kOwnIcon);
}

}  // namespace qv
