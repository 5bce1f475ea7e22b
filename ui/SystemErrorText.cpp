/*
 * Turns a Win32 error code into message text without its trailing line end, or a fixed text when
 * the system supplies none.
 */
#include "platform/Platform.h"
#include "ui/MessageTrim.h"
#include "ui/Texts.h"
#include "ui/Ui.h"

namespace qv {

std::u16string TrimMessageEnd(std::u16string text) {
    while (!text.empty() && (text.back() == u'\n' || text.back() == u'\r' || text.back() == u' ')) text.pop_back();
    return text;
}

std::u16string SystemErrorText(std::uint32_t code) {
    char16_t* buffer = nullptr;
    // The system allocates the buffer and stores its address through the cast pointer; inserts
    // such as %1 stay unexpanded.
    plat::FormatMessageW(
        plat::FORMAT_MESSAGE_ALLOCATE_BUFFER | plat::FORMAT_MESSAGE_IGNORE_INSERTS | plat::FORMAT_MESSAGE_FROM_SYSTEM,
        nullptr, code, 0, reinterpret_cast<plat::LPWSTR>(&buffer), 0, nullptr);
    // The pointer alone decides: the call's result is not needed.
    if (buffer == nullptr) return kUnknownErrorText;

    std::u16string text(buffer);
    plat::LocalFree(buffer);
    return TrimMessageEnd(std::move(text));
}

}  // namespace qv
