/*
 * Copies a pattern into a separate string piece by piece, swapping known names in braces for their
 * values.
 */
#include "ui/FillText.h"

namespace qv {

std::u16string FillText(const char16_t* text, std::initializer_list<TextValue> values) {
    const std::u16string pattern(text);
    std::u16string filled;
    std::size_t position = 0;
    while (position < pattern.size()) {
        const std::size_t open = pattern.find(u'{', position);
        if (open == std::u16string::npos) break;
        const std::size_t close = pattern.find(u'}', open + 1);
        if (close == std::u16string::npos) break;
        const std::u16string name = pattern.substr(open + 1, close - open - 1);
        const TextValue* match = nullptr;
        for (const TextValue& value : values) {
            // No break here: when a name is listed twice, the last value wins.
            if (name == value.name) match = &value;
        }
        if (match == nullptr) {
            // Not a placeholder of ours: keep the brace and look again after it.
            filled.append(pattern, position, open + 1 - position);
            // Stepping past only the brace lets a later placeholder still match: "{a{version}"
            // first yields the name "a{version", then "version".
            position = open + 1;
            continue;
        }
        filled.append(pattern, position, open - position);
        filled += match->value;
        position = close + 1;
    }
    // Both breaks end here too, so an unclosed brace is kept with the rest.
    filled.append(pattern, position, std::u16string::npos);
    return filled;
}

}  // namespace qv
