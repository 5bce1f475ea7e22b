// The console of the parent process: attaching and writing (CONOUT$ itself
// is opened by CreateFileW).
#include "platform/emulated/EmulatedState.h"

namespace emulated {

// Changes what later calls find, but does not detach: once AttachConsole has succeeded,
// consoleAttached stays set and a further attach is refused whatever is passed here.
void SetConsole(bool attachSucceeds, bool conoutOpens) {
    detail::Guard guard(detail::StateLock());
    detail::M().consoleAttachable = attachSucceeds;
    detail::M().conoutOpens = conoutOpens;
}

int AttachCalls() {
    detail::Guard guard(detail::StateLock());
    return detail::M().attachCalls;
}

const std::vector<std::u16string>& ConsoleWrites() { return detail::M().consoleWrites; }

}  // namespace emulated

namespace plat {

using namespace emulated::detail;

BOOL AttachConsole(DWORD processId) {
    if (InjectedFailure("AttachConsole")) return FALSE;
    Guard guard(StateLock());
    Machine& m = M();
    // Counted before the checks, so refused attempts are included; a call stopped by an injected
    // failure has already returned and is not.
    ++m.attachCalls;
    if (m.consoleAttached) return Fail(ERROR_ACCESS_DENIED, FALSE);  // already attached to a console
    if (processId != ATTACH_PARENT_PROCESS || !m.consoleAttachable) return Fail(ERROR_INVALID_HANDLE, FALSE);
    m.consoleAttached = true;
    return TRUE;
}

BOOL WriteConsoleW(HANDLE console, const void* buffer, DWORD charsToWrite, DWORD* charsWritten, void* reserved) {
    (void)reserved;
    if (InjectedFailure("WriteConsoleW")) return FALSE;
    Guard guard(StateLock());
    // A null buffer is accepted when charsToWrite is 0, and then an empty text is recorded.
    if (FindObject<ConsoleObject>(console) == nullptr || (buffer == nullptr && charsToWrite > 0))
        return Fail(ERROR_INVALID_HANDLE, FALSE);
    const auto* text = static_cast<const char16_t*>(buffer);
    // The length comes from charsToWrite, not from a terminator, so zero units inside the text are
    // kept and each successful call adds one entry.
    M().consoleWrites.emplace_back(text, text + charsToWrite);
    if (charsWritten) *charsWritten = charsToWrite;
    return TRUE;
}

}  // namespace plat
