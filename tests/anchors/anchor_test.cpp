// An anchor's title: leading blanks dropped, and a bound on what one title keeps.
#include "anchors/anchor.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr std::size_t kMax = 4096;
const std::string kEllipsis = "\xE2\x80\xA6";

std::string TitleOf(const std::string& strText) {
    CAnchor anchor;
    for (char c : strText)
        anchor.AddTitleChar(c);
    return anchor.m_strTitle;
}

TEST(AnchorTitle, IsKeptUpTo4KiBThenCutWithAnEllipsis) {
    const std::string a4095(kMax - 1, 'a');
    struct Case {
        const char* pszName;
        std::string strText;
        std::string strTitle;
    };
    const Case cases[] = {
        {"leading blanks", " \t\r\n Text \r", "Text \r"},
        {"exactly the bound", std::string(kMax, 'a'), std::string(kMax, 'a')},
        {"leading blanks do not count", "   " + std::string(kMax, 'a'), std::string(kMax, 'a')},
        {"one byte more", std::string(kMax + 1, 'a'), std::string(kMax, 'a') + kEllipsis},
        // The cut never leaves a part of a UTF-8 character.
        {"two-byte character across the bound", a4095 + "\xC3\xA9" + "b", a4095 + kEllipsis},
        {"four-byte character across the bound",
         std::string(kMax - 3, 'a') + "\xF0\x9F\x98\x80" + "bb",
         std::string(kMax - 3, 'a') + kEllipsis},
        {"whole character at the bound", std::string(kMax - 2, 'a') + "\xC3\xA9" + "b",
         std::string(kMax - 2, 'a') + "\xC3\xA9" + kEllipsis},
        // Its own ellipsis at the bound already shows the cut.
        {"ellipsis of its own at the bound", std::string(kMax - 3, 'a') + kEllipsis + "more",
         std::string(kMax - 3, 'a') + kEllipsis},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        EXPECT_TRUE(TitleOf(c.strText) == c.strTitle);
    }
}

// Past the bound nothing grows, however long the text goes on (16 MB here stand
// for the 200 MB of a hostile file, which take the same memory).
TEST(AnchorTitle, AHugeTitleKeepsOnlyTheBound) {
    CAnchor anchor;
    for (std::size_t i = 0; i < 16u * 1024 * 1024; ++i)
        anchor.AddTitleChar(static_cast<char>('a' + i % 26));
    EXPECT_EQ(anchor.m_strTitle.size(), kMax + kEllipsis.size());
    EXPECT_LE(anchor.m_strTitle.capacity(), 2 * kMax);
    EXPECT_EQ(anchor.m_strTitle.substr(0, 3), "abc");
}

}  // namespace
