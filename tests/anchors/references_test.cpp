#include "anchors/references.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/main_app.h"
#include "platform/clock.h"
#include "run/run_params.h"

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
        EXPECT_EQ(pAnchor->m_pRefs, &refs);
    }
    return rows;
}

class ReferencesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char szDir[] = "/tmp/lp_refs_XXXXXX";
        ASSERT_NE(mkdtemp(szDir), nullptr);
        m_strDir = szDir;
        m_params.m_pstrLocalAnchor = &m_strAnchorFile;
        m_params.m_pstrResult = &m_strResultFile;
        m_strResultFile = m_strDir + "/result.html";
        // The anchors must not depend on proxy settings left by other tests.
        m_strSavedProxy = theApp.m_strProxyServer;
        theApp.m_strProxyServer.clear();
    }
    void TearDown() override {
        theApp.m_pRefs.reset();
        theApp.m_strProxyServer = m_strSavedProxy;
        SetClockForTesting({});
        std::filesystem::remove_all(m_strDir);
    }

    std::string WriteFile(const std::string& strContent) {
        std::string strName = m_strDir + "/anchors" + std::to_string(m_nFiles++) + ".html";
        std::ofstream(strName, std::ios::binary) << strContent;
        return strName;
    }

    std::vector<AnchorRow> Load(const std::string& strContent) {
        CReferences refs(m_params);
        EXPECT_TRUE(refs.ReadAnchorFile(WriteFile(strContent).c_str()));
        return Rows(refs);
    }

    std::string m_strDir;
    std::string m_strAnchorFile;
    std::string m_strResultFile;
    std::string m_strSavedProxy;
    CRunParams m_params;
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
    CReferences refs(m_params);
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

TEST_F(ReferencesTest, LoadReferencesReportsWhyNothingCanRun) {
    const std::vector<std::pair<const char*, int>> cases = {
        {nullptr, 16},                            // no such file
        {"", 15},                                 // empty file
        {"<H1>Links</H1><DL><DT>none</DL>", 15},  // no A element
        {"<A HREF=u>never closed", 15},
    };
    for (const auto& [pszContent, nExpected] : cases) {
        SCOPED_TRACE(pszContent != nullptr ? pszContent : "(missing)");
        m_strAnchorFile =
            pszContent != nullptr ? WriteFile(pszContent) : m_strDir + "/missing.html";
        EXPECT_EQ(LoadReferences(m_params), nExpected);
        // The list stays installed for the caller to delete.
        ASSERT_NE(theApp.m_pRefs, nullptr);
        EXPECT_EQ(theApp.m_pRefs->m_strAnchorFile, m_strAnchorFile);
    }
    // A file that opens but cannot be read is no anchor file either.
    m_strAnchorFile = m_strDir;
    EXPECT_EQ(LoadReferences(m_params), 16);
    CReferences refs(m_params);
    EXPECT_FALSE(refs.ReadAnchorFile(nullptr));
    EXPECT_FALSE(refs.ReadAnchorFile((m_strDir + "/missing.html").c_str()));
}

TEST_F(ReferencesTest, LoadReferencesReplacesTheListAndOpensTheResult) {
    SetClockForTesting([] { return time64{4102444800}; });
    m_strAnchorFile = WriteFile("<A HREF=http://a/>a</A>\n<A HREF=http://b/>b</A>");
    m_params.m_nTimeOut = 0;
    m_params.m_tDate = 808662645;
    m_params.m_bNoDate = TRUE;
    m_params.m_bLastVisit = TRUE;
    theApp.m_pRefs = std::make_unique<CReferences>(m_params);
    theApp.m_pRefs->m_bStop = TRUE;

    ASSERT_EQ(LoadReferences(m_params), 0);
    CReferences* pRefs = theApp.m_pRefs.get();
    ASSERT_NE(pRefs, nullptr);
    EXPECT_FALSE(pRefs->m_bStop);
    EXPECT_EQ(pRefs->m_tStart, 4102444800);
    EXPECT_EQ(pRefs->GetCount(), 2);
    EXPECT_EQ(pRefs->m_nTimeOutMs, 64000u);
    EXPECT_EQ(pRefs->m_tDate, 808662645);
    EXPECT_TRUE(pRefs->m_bNoDate);
    EXPECT_TRUE(pRefs->m_bLastVisit);
    EXPECT_TRUE(pRefs->m_fileResult.IsOpen());
    EXPECT_TRUE(std::filesystem::exists(m_strResultFile));

    for (auto [nTimeOut, nExpected] : {std::pair{60, 60000u}, {1, 1000u}, {0, 64000u}}) {
        m_params.m_nTimeOut = nTimeOut;
        EXPECT_EQ(CReferences(m_params).m_nTimeOutMs, nExpected) << nTimeOut;
    }
}

TEST_F(ReferencesTest, WalksTheListWithRetries) {
    CReferences refs(m_params);
    int nDone = 0;
    refs.Rewind();
    EXPECT_TRUE(refs.AtEnd());
    EXPECT_EQ(refs.NextAnchor(&nDone), nullptr);
    EXPECT_EQ(nDone, 0);

    ASSERT_TRUE(refs.ReadAnchorFile(WriteFile("<A HREF=1>1</A><A HREF=2>2</A>").c_str()));
    refs.Rewind();
    CAnchor* pFirst = refs.NextAnchor(&nDone);
    ASSERT_NE(pFirst, nullptr);
    EXPECT_EQ(pFirst->m_strURL, "1");
    EXPECT_EQ(nDone, 1);

    pFirst->Retry();
    EXPECT_FALSE(refs.AtEnd());
    EXPECT_EQ(refs.NextAnchor(&nDone), pFirst);
    EXPECT_EQ(nDone, 1);

    CAnchor* pSecond = refs.NextAnchor(&nDone);
    ASSERT_NE(pSecond, nullptr);
    EXPECT_EQ(pSecond->m_strURL, "2");
    EXPECT_EQ(nDone, 2);
    EXPECT_TRUE(refs.AtEnd());

    // A retry is pending even when no further anchor is left.
    pSecond->Retry();
    EXPECT_FALSE(refs.AtEnd());
    EXPECT_EQ(refs.NextAnchor(&nDone), pSecond);
    EXPECT_FALSE(refs.m_bRetry);
    EXPECT_TRUE(refs.AtEnd());
    EXPECT_EQ(refs.NextAnchor(&nDone), nullptr);
    EXPECT_EQ(nDone, 2);
    EXPECT_EQ(refs.m_pCurrent, pSecond);
}

TEST_F(ReferencesTest, ContainsComparesWholeURLsWithoutCase) {
    CReferences refs(m_params);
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
}

TEST(AnchorTest, TitleAndResult) {
    CAnchor anchor;
    for (char c : std::string(" \t\r\n\vA b \r"))
        anchor.AddTitleChar(c);
    EXPECT_EQ(anchor.m_strTitle, "\vA b \r");  // vertical tab is no blank
    anchor.SetTitle("other");
    EXPECT_EQ(anchor.m_strTitle, "other");

    anchor.m_bTimedOut = TRUE;
    anchor.m_nStatus = 404;
    anchor.m_tModified = 5;
    anchor.m_strVersion = "HTTP/1.0";
    anchor.m_strStatus = "Not Found";
    anchor.m_strModified = "x";
    anchor.m_strLocation = "y";
    anchor.m_bJudged = TRUE;
    anchor.m_bAuth = TRUE;
    anchor.m_strRealm = "r";
    anchor.m_bAuthTried = TRUE;
    anchor.m_tLastVisit = 7;
    anchor.ResetResult();
    EXPECT_FALSE(anchor.m_bTimedOut);
    EXPECT_EQ(anchor.m_nStatus, 0);
    EXPECT_EQ(anchor.m_tModified, 0);
    EXPECT_EQ(
        anchor.m_strVersion + anchor.m_strStatus + anchor.m_strModified + anchor.m_strLocation, "");
    EXPECT_TRUE(anchor.m_bJudged && anchor.m_bAuth && anchor.m_bAuthTried);
    EXPECT_EQ(anchor.m_strRealm, "r");
    EXPECT_EQ(anchor.m_tLastVisit, 7);
    EXPECT_EQ(anchor.m_strTitle, "other");
}

}  // namespace
