// Windows opens a device instead of a file for these names: CON, PRN, AUX,
// NUL, COM0 to COM9, LPT0 to LPT9 (the superscript digits one to three
// included), CONIN$, CONOUT$ and CLOCK$, in any letter case, alone or before
// an extension ("nul.txt"), trailing spaces before the extension ignored
// ("NUL .txt"). A payload file under such a name would have its bytes go to
// the device, or go missing, while the install reports success.
#include "common/DeviceNames.h"

#include "common/AsciiCase.h"

namespace qv {

namespace {

bool IsPortDigit(char16_t c) { return (c >= u'0' && c <= u'9') || c == u'\u00B9' || c == u'\u00B2' || c == u'\u00B3'; }

}  // namespace

bool IsDeviceName(const std::u16string& component) {
    std::u16string base = component.substr(0, component.find(u'.'));
    while (!base.empty() && base.back() == u' ') base.pop_back();
    for (char16_t& c : base) c = AsciiUpper(c);
    for (const char16_t* device : {u"CON", u"PRN", u"AUX", u"NUL", u"CONIN$", u"CONOUT$", u"CLOCK$"}) {
        if (base == device) return true;
    }
    return base.size() == 4 && (base.compare(0, 3, u"COM") == 0 || base.compare(0, 3, u"LPT") == 0) &&
           IsPortDigit(base[3]);
}

}  // namespace qv
