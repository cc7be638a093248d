// An anchor: its title (leading blanks dropped, a bound on what one title keeps),
// where its HREF lies, and where anchors are kept.
#include "anchors/anchor.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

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

TEST(AnchorHrefRange, ARangeThatCannotBeKeptIsUnknown) {
    CAnchor anchor;
    anchor.SetHrefRange(10, 25);
    EXPECT_EQ(anchor.m_nHrefStart, 10);
    EXPECT_EQ(anchor.HrefEnd(), 25);
    const std::int64_t nFar = std::int64_t{1} << 40;  // offsets past 4 GiB are kept
    anchor.SetHrefRange(nFar, nFar + 7);
    EXPECT_EQ(anchor.HrefEnd(), nFar + 7);
    for (auto [nStart, nEnd] : {std::pair<std::int64_t, std::int64_t>{-1, -1},
                                {5, 4},
                                {0, std::int64_t{UINT32_MAX} + 1}}) {
        anchor.SetHrefRange(nStart, nEnd);
        EXPECT_EQ(anchor.m_nHrefStart, -1) << nStart << " " << nEnd;
        EXPECT_EQ(anchor.HrefEnd(), -1);
    }
}

TEST(AnchorAllocation, AnchorsFreedAndMadeAgainInAnyOrderKeepTheirOwnTexts) {
    // More than a block of them, freed every other one, then made again.
    std::vector<std::unique_ptr<CAnchor>> anchors;
    auto make = [](int n) {
        auto p = std::make_unique<CAnchor>();
        p->SetURL("http://example.com/a-long-enough-path/" + std::to_string(n));
        p->m_tLastVisit = n;
        return p;
    };
    for (int i = 0; i < 3000; ++i)
        anchors.push_back(make(i));
    for (std::size_t i = 0; i < anchors.size(); i += 2)
        anchors[i].reset();
    for (std::size_t i = 0; i < anchors.size(); i += 2)
        anchors[i] = make(static_cast<int>(i) + 100000);
    for (std::size_t i = 0; i < anchors.size(); ++i) {
        const int n = static_cast<int>(i) + (i % 2 == 0 ? 100000 : 0);
        ASSERT_EQ(anchors[i]->m_strURL,
                  "http://example.com/a-long-enough-path/" + std::to_string(n));
        ASSERT_EQ(anchors[i]->m_tLastVisit, n);
    }
    anchors.clear();  // every block goes back
    auto pAgain = make(7);
    EXPECT_EQ(pAgain->m_tLastVisit, 7);
}
