// Puts values into a text of the catalogue (ui/Texts.h), whose placeholders
// are names in braces: "installed {version} in {directory}".
#pragma once

#include <initializer_list>
#include <string>

namespace qv {

struct TextValue {
    const char16_t* name;  // without the braces
    std::u16string value;
};

// Replaces each {name} of `text` with its value, in one pass from left to
// right: a value is never scanned again, so a path that happens to hold
// braces comes out exactly as it is. A placeholder without a value, and any
// brace that starts none, stays as written.
std::u16string FillText(const char16_t* text, std::initializer_list<TextValue> values);

}  // namespace qv
