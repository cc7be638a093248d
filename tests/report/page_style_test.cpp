/*
 * Checks how a settings text becomes a page style and how that style selects the class of the
 * result page. Parsing is driven by a table and then run backwards through the style names; the
 * factory is checked by the dynamic type and path of what it returns.
 */
#include "report/page_style.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "report/modern_page.h"
#include "report/result_page.h"

namespace {

TEST(PageStyleTest, TheSettingNamesAStyleOrGivesTheDefault) {
    struct StyleCase {
        const char* pszValue;
        PageStyle style;
        bool bKnown;
    };
    // An empty value counts as known, while "old" gives the same modern style with the flag false,
    // so only the flag tells them apart.
    const std::vector<StyleCase> cases = {
        {"", PageStyle::modern, true},           {"modern", PageStyle::modern, true},
        {"MODERN", PageStyle::modern, true},     {"classic", PageStyle::classic, true},
        {"Classic", PageStyle::classic, true},   {" \tCLASSIC \r", PageStyle::classic, true},
        {"classical", PageStyle::modern, false}, {"class ic", PageStyle::modern, false},
        {"0", PageStyle::modern, false},         {"old", PageStyle::modern, false},
    };
    for (const StyleCase& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.pszValue + "\"");
        // Starts as the opposite of the expected flag, so a parser that leaves it unset fails.
        bool bKnown = !c.bKnown;
        EXPECT_EQ(ParsePageStyle(c.pszValue, &bKnown), c.style);
        EXPECT_EQ(bKnown, c.bKnown);
        EXPECT_EQ(ParsePageStyle(c.pszValue), c.style);
    }
    // The names read back as the styles they name.
    for (PageStyle style : {PageStyle::modern, PageStyle::classic})
        EXPECT_EQ(ParsePageStyle(PageStyleName(style)), style);
    EXPECT_STREQ(PageStyleName(PageStyle::classic), "classic");
}

TEST(PageStyleTest, EachStyleMakesItsPage) {
    auto pModern = MakeResultPage(PageStyle::modern, "/tmp/m.htm");
    auto pClassic = MakeResultPage(PageStyle::classic, "/tmp/c.htm");
    EXPECT_NE(dynamic_cast<CModernPage*>(pModern.get()), nullptr);
    EXPECT_NE(dynamic_cast<CResultPage*>(pClassic.get()), nullptr);
    EXPECT_EQ(pModern->Path(), "/tmp/m.htm");
    EXPECT_EQ(pClassic->Path(), "/tmp/c.htm");
}

}  // namespace
