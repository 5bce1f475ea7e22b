#include <mutex>
#include <optional>

#include "common/RunSettings.h"
#include "log/RunLog.h"
#include "platform/Platform.h"
#include "platform/ScopedHandle.h"
#include "ui/ConsoleTesting.h"
#include "ui/Ui.h"

namespace qv {

namespace {

// The attachment is tried once per process; its outcome holds until the end.
struct ConsoleAttachment {
    std::once_flag tried;
    bool attached = false;
};

std::optional<ConsoleAttachment>& Attachment() {
    static std::optional<ConsoleAttachment> attachment{std::in_place};
    return attachment;
}

bool AttachedToParentConsole() {
    ConsoleAttachment& state = *Attachment();
    std::call_once(state.tried, [&state] { state.attached = plat::AttachConsole(plat::ATTACH_PARENT_PROCESS) != 0; });
    return state.attached;
}

}  // namespace

void ConsoleLine(const std::u16string& text) {
    LogLine(text);
    if (!ThisRun().quiet) return;
    ParentConsoleLine(text);
}

bool ParentConsoleLine(const std::u16string& text) {
    if (!AttachedToParentConsole()) return false;

    // Opened per line: a console that could not be opened once may open for the next line.
    const ScopedKernelHandle console(plat::CreateFileW(u"CONOUT$", plat::GENERIC_WRITE, plat::FILE_SHARE_WRITE, nullptr,
                                                       plat::OPEN_EXISTING, 0, nullptr));
    if (!console.valid()) return false;

    // Written as UTF-16 to the screen buffer, so no code page stands between
    // the text and what the user sees. A short or failed write is not retried.
    const std::u16string line = text + u"\r\n";
    plat::DWORD written = 0;
    plat::WriteConsoleW(console.get(), line.data(), static_cast<plat::DWORD>(line.size()), &written, nullptr);
    return true;
}

void ResetConsoleAttachmentForTests() {
    Attachment().reset();
    Attachment().emplace();
}

}  // namespace qv
