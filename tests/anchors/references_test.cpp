#include "anchors/references.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/clock.h"

namespace {

struct AnchorRow {
    std::string strURL;
    std::string strTitle;
    time64 tLastVisit;
    bool operator==(const AnchorRow&) const = default;
};

std::ostream& operator<<(std::ostream& os, const AnchorRow& row) {
    return os << "{" << row.strURL << " | " << row.strTitle << " | " << row.tLastVisit << "}";
}

std::vector<AnchorRow> Rows(const CReferences& refs) {
    std::vector<AnchorRow> rows;
    for (const auto& pAnchor : refs.m_anchors) {
        rows.push_back({pAnchor->m_strURL, pAnchor->m_strTitle, pAnchor->m_tLastVisit});
    }
    return rows;
}

class ReferencesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char szDir[] = "/tmp/lp_refs_XXXXXX";
        ASSERT_NE(mkdtemp(szDir), nullptr);
        m_strDir = szDir;
    }
    void TearDown() override {
        SetClockForTesting({});
        std::filesystem::remove_all(m_strDir);
    }

    std::string WriteFile(const std::string& strContent) {
        std::string strName = m_strDir + "/anchors" + std::to_string(m_nFiles++) + ".html";
        std::ofstream(strName, std::ios::binary) << strContent;
        return strName;
    }

    std::vector<AnchorRow> Load(const std::string& strContent) {
        CReferences refs(m_strAnchorFile);
        EXPECT_TRUE(refs.ReadAnchorFile(WriteFile(strContent).c_str()));
        return Rows(refs);
    }

    std::string m_strDir;
    std::string m_strAnchorFile;
    int m_nFiles = 0;
};

struct LoadCase {
    const char* pszName;
    std::string strInput;
    std::vector<AnchorRow> expected;
};

TEST_F(ReferencesTest, BuildsOneAnchorPerClosedAElement) {
    const std::vector<LoadCase> cases = {
        {"unclosed anchor filed by the next",
         "<A HREF=a>one<A HREF=b>two</A>",
         {{"a", "one", -1}, {"b", "two", -1}}},
        {"last anchor never closed", "<A HREF=a>one</A><A HREF=b>two", {{"a", "one", -1}}},
        {"text after an inner end tag belongs to no anchor",
         "<A HREF=a>one<A HREF=b>two</A>three</A>",
         {{"a", "one", -1}, {"b", "two", -1}}},
        {"end tag without an open anchor", "</A>x<A HREF=u>t</A></A>", {{"u", "t", -1}}},
        {"named anchor without HREF", "<A NAME=\"n\">x</A>", {{"", "x", -1}}},
        {"duplicates stay", "<A HREF=u>1</A><A HREF=u>2</A>", {{"u", "1", -1}, {"u", "2", -1}}},
        {"attribute order",
         "<A LAST_VISIT=5 HREF=u>t</A><A HREF=u LAST_VISIT=5>t</A>",
         {{"u", "t", 5}, {"u", "t", 5}}},
        {"attribute case", "<a href=u>t</a><A Href=v>t</A>", {{"u", "t", -1}, {"v", "t", -1}}},
        {"text outside anchors",
         "<H1>Head</H1><UL><LI>item <A HREF=u>t</A> tail</UL>",
         {{"u", "t", -1}}},
        {"tags inside a title", "<A HREF=u><B>Bold</B> more</A>", {{"u", "Bold more", -1}}},
        {"image only", "<A HREF=u><IMG SRC=\"i.gif\" ALT=\"x\"></A>", {{"u", "", -1}}},
        {"entities as written", "<A HREF=u>a &amp; b &#38;</A>", {{"u", "a &amp; b &#38;", -1}}},
        {"character references of an HREF decoded, its title's kept",
         "<A HREF=\"http://h/?a=1&amp;b=2&#38;c=&quot;3&quot;&amp\">x &amp; y</A>",
         {{"http://h/?a=1&b=2&c=\"3\"&amp", "x &amp; y", -1}}},
        {"line feeds at both ends", "<A HREF=u>\n  Text\n</A>", {{"u", "Text", -1}}},
        {"leading blanks dropped, trailing kept",
         "<A HREF=u>  \r\n  Text \r</A>",
         {{"u", "Text \r", -1}}},
        {"inner line breaks kept",
         "<A HREF=u>one\ntwo\r\nthree</A>",
         {{"u", "one\ntwo\r\nthree", -1}}},
        {"HREF across lines",
         "<A HREF=\"http://example.com/a\r\n/b\nc\">t</A>",
         {{"http://example.com/a/bc", "t", -1}}},
        {"no A element", "<HTML><BODY>nothing</BODY></HTML>", {}},
    };
    for (const auto& [pszName, strInput, expected] : cases) {
        SCOPED_TRACE(pszName);
        EXPECT_EQ(Load(strInput), expected);
    }
}

TEST_F(ReferencesTest, ReadsLastVisitAsTheCLibraryReadsALong) {
    const std::vector<std::pair<std::string, time64>> cases = {
        {"<A HREF=u>", -1},
        {"<A HREF=u LAST_VISIT>", 0},
        {"<A HREF=u LAST_VISIT=>", 0},
        {"<A HREF=u LAST_VISIT=\"\">", 0},
        {"<A HREF=u LAST_VISIT=\" 123x\">", 123},
        {"<A HREF=u LAST_VISIT=\"\t\n+42\">", 42},
        {"<A HREF=u LAST_VISIT=-5>", -5},
        {"<A HREF=u LAST_VISIT=abc>", 0},
        {"<A HREF=u LAST_VISIT=\"- 5\">", 0},
        {"<A HREF=u LAST_VISIT=4102444800>", 4102444800},   // after 2038
        {"<A HREF=u LAST_VISIT=18446744073709551617>", 1},  // wraps at 64 bits
    };
    for (const auto& [strTag, tExpected] : cases) {
        SCOPED_TRACE(strTag);
        std::vector<AnchorRow> rows = Load(strTag + "t</A>");
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].tLastVisit, tExpected);
    }
}

TEST_F(ReferencesTest, ReadsABrowserBookmarksExport) {
    CReferences refs(m_strAnchorFile);
    ASSERT_TRUE(refs.ReadAnchorFile(LP_TEST_DATA "/anchors/data/bookmarks.html"));
    const std::vector<AnchorRow> expected = {
        {"https://www.example.org/start", "Start page", 1700000200},
        {"http://news.example.com/", "News &amp; Weather", 1699999999},
        {"http://intranet:8080/wiki/Main_Page?action=view#Top", "Wiki &lt;intranet&gt;", -1},
        {"http://docs.example.net/manual/index.html", "Manual &#8211; Contents", 0},
        {"ftp://ftp.example.net/pub/", "FTP archive", -1},
        {"http://docs.example.net/manual/index.html", "Manual (again)", 1695000000},
        {"mailto:webmaster@example.com", "Write to the webmaster", -1},
        {"http://caf%C3%A9.example.com/men%C3%BC", "Caf\xc3\xa9 Men\xc3\xbc", 4102444800},
        {"javascript:void(0)", "Bookmarklet", -1},
        {"http://www.example.com/img", "", -1},
    };
    EXPECT_EQ(Rows(refs), expected);
    EXPECT_FALSE(refs.m_bInAnchor);
    EXPECT_EQ(refs.m_pNewAnchor, nullptr);
}

TEST_F(ReferencesTest, AFileThatCannotBeReadGivesNoList) {
    // A file that opens but cannot be read is no anchor file either.
    CReferences refs(m_strDir);
    EXPECT_FALSE(refs.ReadAnchorFile(nullptr));
    EXPECT_FALSE(refs.ReadAnchorFile((m_strDir + "/missing.html").c_str()));
}

TEST_F(ReferencesTest, ContainsComparesWholeURLsWithoutCase) {
    CReferences refs(m_strAnchorFile);
    ASSERT_TRUE(refs.ReadAnchorFile(
        WriteFile("<A HREF=\"http://Example.com/Path\">x</A><A NAME=n>y</A>").c_str()));
    const std::vector<std::pair<std::string, BOOL>> cases = {
        {"http://Example.com/Path", TRUE},   {"HTTP://EXAMPLE.COM/PATH", TRUE},
        {"http://example.com/path", TRUE},   {"http://example.com/", FALSE},
        {"http://example.com/path/", FALSE}, {"", TRUE},  // the named anchor's empty URL
    };
    for (const auto& [strURL, bExpected] : cases) {
        EXPECT_EQ(refs.Contains(strURL), bExpected) << strURL;
    }
    // A link moved to another address is found there, and no longer where it was.
    refs.SetURL(*refs.m_anchors[0], "http://other.example/");
    EXPECT_TRUE(refs.Contains("HTTP://OTHER.example/"));
    EXPECT_FALSE(refs.Contains("http://Example.com/Path"));
}

// An HREF is kept up to the bound and marked when it was longer, quoted or
// not; what follows it in the tag and the file is read as ever, and names
// and values of any length take no more than the bound.
TEST_F(ReferencesTest, AnHrefPastTheBoundIsMarkedAndKeepsOnlyItsStart) {
    const std::size_t nMax = CAnchor::kMaxURL;
    const std::string strPath(nMax - 9, 'p');  // "http://h/" + this is the bound exactly
    struct HrefCase {
        const char* pszName;
        std::string strHref;
        bool bQuoted;
        bool bTooLong;
    };
    const std::vector<HrefCase> cases = {
        {"at the bound, quoted", "http://h/" + strPath, true, false},
        {"one byte over, quoted", "http://h/" + strPath + "x", true, true},
        {"one byte over, bare", "http://h/" + strPath + "x", false, true},
        {"many megabytes over", "http://h/" + std::string(8 * 1024 * 1024, 'q'), true, true},
        {"short", "http://h/a", true, false},
    };
    for (const HrefCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        const std::string strQuote = c.bQuoted ? "\"" : "";
        CReferences refs(m_strAnchorFile);
        ASSERT_TRUE(refs.ReadAnchorFile(WriteFile("<A HREF=" + strQuote + c.strHref + strQuote +
                                                  " LAST_VISIT=\"7\" " + std::string(100000, 'Z') +
                                                  "=1>t</A><A HREF=\"http://h/next\">n</A>")
                                            .c_str()));
        ASSERT_EQ(refs.m_anchors.size(), 2u);
        const CAnchor& anchor = *refs.m_anchors[0];
        EXPECT_EQ(anchor.m_bURLTooLong, c.bTooLong);
        EXPECT_EQ(anchor.m_strURL, c.strHref.substr(0, nMax));
        EXPECT_EQ(anchor.m_nHrefEnd - anchor.m_nHrefStart,
                  static_cast<std::int64_t>(c.strHref.size()));
        EXPECT_EQ(anchor.m_tLastVisit, 7);
        EXPECT_EQ(anchor.m_strTitle, "t");
        EXPECT_EQ(refs.m_anchors[1]->m_strURL, "http://h/next");
        EXPECT_FALSE(refs.m_anchors[1]->m_bURLTooLong);
    }
}

TEST(AnchorTest, Title) {
    CAnchor anchor;
    for (char c : std::string(" \t\r\n\vA b \r"))
        anchor.AddTitleChar(c);
    EXPECT_EQ(anchor.m_strTitle, "\vA b \r");  // vertical tab is no blank
    anchor.SetTitle("other");
    EXPECT_EQ(anchor.m_strTitle, "other");

    EXPECT_EQ(anchor.m_strTitle, "other");
}

}  // namespace
