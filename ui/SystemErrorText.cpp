#include "platform/Platform.h"
#include "ui/Texts.h"
#include "ui/Ui.h"

namespace qv {

std::u16string SystemErrorText(std::uint32_t code) {
    char16_t* buffer = nullptr;
    plat::FormatMessageW(plat::FORMAT_MESSAGE_ALLOCATE_BUFFER | plat::FORMAT_MESSAGE_IGNORE_INSERTS |
                             plat::FORMAT_MESSAGE_FROM_SYSTEM,
                         nullptr, code, 0, reinterpret_cast<plat::LPWSTR>(&buffer), 0, nullptr);
    // The pointer alone decides: the call's result is not needed.
    if (buffer == nullptr) return kUnknownErrorText;

    std::u16string text(buffer);
    plat::LocalFree(buffer);

    // System texts end in CR LF, some with a space before it.
    while (!text.empty() && (text.back() == u'\n' || text.back() == u'\r' || text.back() == u' ')) text.pop_back();
    return text;
}

}  // namespace qv
