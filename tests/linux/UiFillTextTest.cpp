// FillText: the catalogue's placeholders filled in one pass.
#include <gtest/gtest.h>

#include "ui/FillText.h"
#include "ui/Texts.h"

namespace {

// Compares qv::FillText with literal results, first for small templates and then for two catalogue
// texts. A placeholder is replaced only when its name has a value; the rest of the template is
// copied as it stands.
struct FillCase {
    const char* title;
    const char16_t* text;
    std::u16string expected;
};

TEST(FillText, PutsEachValueInOnceAndLeavesEverythingElseAsWritten) {
    // The value itself holds both placeholder names, so a second pass over the result would change
    // it.
    const std::u16string path = u"C:\\Users\\{version}\\{directory}";
    // In "{{version}}" the outer braces belong to no known name and stay, which gives "{1.0.1}".
    const FillCase cases[] = {
        {"two values", u"installed {version} in {directory}", u"installed 1.0.1 in " + path},
        {"a value is never scanned again", u"{directory}", path},
        {"the same name twice", u"{version}/{version}", u"1.0.1/1.0.1"},
        {"adjacent placeholders", u"{version}{version}",
         u"1.0.1"
         u"1.0.1"},
        {"a name without a value stays", u"Quorvel {installed} is here", u"Quorvel {installed} is here"},
        {"an unclosed brace stays", u"left { open", u"left { open"},
        {"braces inside a foreign name", u"{{version}}", u"{1.0.1}"},
        {"no placeholder", u"Quorvel is installed", u"Quorvel is installed"},
        {"empty", u"", u""},
    };
    for (const FillCase& row : cases) {
        SCOPED_TRACE(row.title);
        // Rows that use only one name, or none, still receive both values: an unused value is no
        // error.
        EXPECT_EQ(qv::FillText(row.text, {{u"version", u"1.0.1"}, {u"directory", path}}), row.expected);
    }
}

TEST(FillText, CatalogueTextsReadWholeOnceFilled) {
    EXPECT_EQ(qv::FillText(qv::kOtherVersionInstalledContent, {{u"installed", u"1.0.0"}, {u"version", u"1.0.1"}}),
              u"Quorvel 1.0.0 is installed. Replace it with 1.0.1, or remove it.");
    EXPECT_EQ(qv::FillText(qv::kIncompleteInstallerContent, {{u"site", u"quorvel.com"}}),
              u"This installer is incomplete. Download it again from quorvel.com.");
}

}  // namespace
