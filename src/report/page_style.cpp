/*
 * Turns the style setting into a PageStyle and that into the sink that writes the page.
 * PageStyleName holds the spellings, and ParsePageStyle compares against them, so the two cannot
 * drift apart.
 */
#include "report/page_style.h"

#include <utility>

#include "platform/text.h"
#include "report/modern_page.h"
#include "report/result_page.h"

PageStyle ParsePageStyle(std::string_view strValue, bool* pbKnown) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!strValue.empty() && blank(strValue.front()))
        strValue.remove_prefix(1);
    while (!strValue.empty() && blank(strValue.back()))
        strValue.remove_suffix(1);
    // Both start at the default, so an empty value needs no branch: it stays modern and counts as
    // known, while "fancy" also gives modern but clears bKnown.
    bool bKnown = true;
    PageStyle style = PageStyle::modern;
    if (EqualNoCase(strValue, PageStyleName(PageStyle::classic)))
        style = PageStyle::classic;
    else if (!strValue.empty() && !EqualNoCase(strValue, PageStyleName(PageStyle::modern)))
        bKnown = false;
    if (pbKnown != nullptr) *pbKnown = bKnown;
    return style;
}

const char* PageStyleName(PageStyle style) {
    return style == PageStyle::classic ? "classic" : "modern";
}

std::unique_ptr<CResultSink> MakeResultPage(PageStyle style, std::string strPath) {
    if (style == PageStyle::classic) return std::make_unique<CResultPage>(std::move(strPath));
    return std::make_unique<CModernPage>(std::move(strPath));
}
