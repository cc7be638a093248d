/*
 * Writes small HTML texts to disk, has CReferences::ReadAnchorFile parse them, and compares the
 * anchors and folder paths it gathers with expected values. The fixture gives each test a
 * temporary directory and removes it afterwards; WriteFile puts content there, and Load also reads
 * it back and returns plain rows. Rows and FoldersOf copy the results out in list order, so one
 * equality check covers content, count and order. The table-driven tests name the running case
 * with SCOPED_TRACE, since the loop alone would not show which input failed. The last test drives
 * a CAnchor directly, with no file.
 */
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

// A plain copy of the three anchor fields under test. The defaulted comparison makes whole vectors
// comparable, and the field order matters because the tables below fill rows by position.
struct AnchorRow {
    std::string strURL;
    std::string strTitle;
    time64 tLastVisit;
    bool operator==(const AnchorRow&) const = default;
};

// GoogleTest finds this through the namespace of AnchorRow and uses it to print rows when a
// comparison fails; without it the message would show raw bytes.
std::ostream& operator<<(std::ostream& os, const AnchorRow& row) {
    return os << "{" << row.strURL << " | " << row.strTitle << " | " << row.tLastVisit << "}";
}

// The strings are copied, so the rows stay valid after the CReferences is gone, which Load relies
// on.
std::vector<AnchorRow> Rows(const CReferences& refs) {
    std::vector<AnchorRow> rows;
    for (const auto& pAnchor : refs.m_anchors) {
        rows.push_back({pAnchor->m_strURL, pAnchor->m_strTitle, pAnchor->m_tLastVisit});
    }
    return rows;
}

using Folders = std::vector<std::string>;

// Entry i is the path of anchor i, outermost folder first; an anchor outside any named list gives
// an empty path, not a missing entry.
std::vector<Folders> FoldersOf(const CReferences& refs) {
    std::vector<Folders> folders;
    for (int i = 0; i < refs.GetCount(); ++i)
        folders.push_back(refs.FolderPath(i));
    return folders;
}

class ReferencesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp overwrites the six X characters in place, so this has to be a writable array and
        // not a pointer to a literal.
        char szDir[] = "/tmp/lp_refs_XXXXXX";
        ASSERT_NE(mkdtemp(szDir), nullptr);
        m_strDir = szDir;
    }
    void TearDown() override {
        SetClockForTesting({});
        std::filesystem::remove_all(m_strDir);
    }

    // The counter gives each call in a test its own name: anchors0.html, then anchors1.html.
    std::string WriteFile(const std::string& strContent) {
        std::string strName = m_strDir + "/anchors" + std::to_string(m_nFiles++) + ".html";
        // Binary mode keeps CR and LF bytes as the cases spell them. The temporary stream is
        // destroyed at the end of this statement, which flushes and closes the file before a
        // reader opens it.
        std::ofstream(strName, std::ios::binary) << strContent;
        return strName;
    }

    std::vector<AnchorRow> Load(const std::string& strContent) {
        CReferences refs(m_strAnchorFile);
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and so can't be
        // used in a function that returns rows.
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
    // A tag ends at the first '>', even inside quotes: in the last case H3 stops after "1, so 2">
    // joins the title and gives a2">b, then the line break and c. A new A start tag files the
    // anchor still open, while one open at the end of the file is dropped. Titles lose leading
    // blanks and a final line feed but keep other trailing blanks. References are decoded in an
    // HREF but left as written in a title, and &amp without its semicolon stays even in an HREF. A
    // time of -1 means there was no LAST_VISIT.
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
        {"folder markup inside a title is read as ever",
         "<DL><A HREF=u>a<H3 X=\"1>2\">b</DL>\nc</H3></A>",
         {{"u", "a2\">b\nc", -1}}},
    };
    for (const auto& [pszName, strInput, expected] : cases) {
        SCOPED_TRACE(pszName);
        EXPECT_EQ(Load(strInput), expected);
    }
}

// What the file writes is kept beside the decoded URL only where they differ.
TEST_F(ReferencesTest, AnHrefWithReferencesKeepsItsWrittenText) {
    CReferences refs(m_strAnchorFile);
    ASSERT_TRUE(refs.ReadAnchorFile(
        WriteFile("<A HREF=\"http://h/?a=1&amp;b=2\">x</A><A HREF=\"http://h/plain\">y</A>")
            .c_str()));
    // Fatal, since the lines below index both anchors.
    ASSERT_EQ(refs.m_anchors.size(), 2u);
    ASSERT_NE(refs.m_anchors[0]->m_pWrittenURL, nullptr);
    EXPECT_EQ(*refs.m_anchors[0]->m_pWrittenURL, "http://h/?a=1&amp;b=2");
    EXPECT_EQ(refs.m_anchors[0]->m_strURL, "http://h/?a=1&b=2");
    EXPECT_EQ(refs.m_anchors[1]->m_pWrittenURL, nullptr);
}

TEST_F(ReferencesTest, ReadsLastVisitAsTheCLibraryReadsALong) {
    // A missing attribute gives -1, but one present without digits gives 0. Leading white space
    // and one sign are accepted and reading stops at the first other character, so " 123x" is 123,
    // while "- 5" is 0 because the sign must touch the digits. The last value is 2^64 + 1, which
    // leaves 1 instead of being clamped to the largest value.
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
        // The table holds just the start tag; the title and end tag added here close the anchor so
        // that it gets filed.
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
    // Once the whole file is read, no anchor may be left half built.
    EXPECT_FALSE(refs.m_bInAnchor);
    EXPECT_EQ(refs.m_pNewAnchor, nullptr);
    // The top list has an H1 over it, no folder; the toolbar's description
    // stands between its heading and its list.
    const Folders toolbar = {"Bookmarks Toolbar"};
    const Folders reference = {"Bookmarks Toolbar", "Reference"};
    // Ten paths, one for each row above in the same order; the two entries with the same manual
    // URL both sit in Reference.
    EXPECT_EQ(FoldersOf(refs),
              (std::vector<Folders>{
                  {}, toolbar, toolbar, reference, reference, reference, {}, {}, {}, {}}));
}

struct FolderCase {
    const char* pszName;
    std::string strInput;
    std::vector<Folders> expected;  // for each anchor
};

TEST_F(ReferencesTest, AnchorsSitInTheFoldersOfTheListsAroundThem) {
    // A heading names the next list, unless an anchor starting between the two cancels it; a
    // description between them does not. A list without a usable heading adds no name, yet its end
    // tag must still be matched: in the Outer case the first list end closes the unnamed list, so
    // b is still in Outer and c is in none. Surplus list ends are ignored. The path is fixed when
    // the anchor starts, so u keeps F although its list ends before the next A tag files it.
    // Unlike titles, names have their references decoded and blanks trimmed at both ends.
    const std::vector<FolderCase> cases = {
        {"two levels",
         "<DL><p>\n<DT><A HREF=a>a</A>\n<DT><H3 ADD_DATE=\"1\">Work</H3>\n<DD>For work\n<DL><p>\n"
         "<DT><A HREF=b>b</A>\n<DT><H3>Tools</H3>\n<DL><p>\n<DT><A HREF=c>c</A>\n</DL><p>\n"
         "<DT><A HREF=d>d</A>\n</DL><p>\n<DT><A HREF=e>e</A>\n</DL><p>\n",
         {{}, {"Work"}, {"Work", "Tools"}, {"Work"}, {}}},
        {"a plain page's headings name nothing",
         "<H3>Links</H3><P><A HREF=a>a</A><H3>More</H3><UL><LI><A HREF=b>b</A></UL>",
         {{}, {}}},
        {"an anchor between a heading and a list",
         "<H3>News</H3><A HREF=a>a</A><DL><DT><A HREF=b>b</A></DL>",
         {{}, {}}},
        {"a list without a heading inside a folder",
         "<H3>Outer</H3><DL><DL><A HREF=a>a</A></DL><A HREF=b>b</A></DL><A HREF=c>c</A>",
         {{"Outer"}, {"Outer"}, {}}},
        {"lists left open",
         "<DT><H3>A</H3><DL><p><DT><A HREF=x>x</A><DT><H3>B</H3><DL><DT><A HREF=y>y</A></DL>"
         "<DT><A HREF=z>z</A>",
         {{"A"}, {"A", "B"}, {"A"}}},
        {"more list ends than lists",
         "<H3>A</H3><DL><A HREF=x>x</A></DL></DL></DL><H3>B</H3><DL><A HREF=y>y</A>",
         {{"A"}, {"B"}}},
        {"a heading left open ends at its list",
         "<H3>Open<DL><A HREF=u>u</A></DL><A HREF=v>v</A>",
         {{"Open"}, {}}},
        {"the last heading before the list names it",
         "<H3>First</H3><H3>Second</H3><DL><A HREF=u>u</A></DL>",
         {{"Second"}}},
        {"a blank heading names nothing", "<H3> \n </H3><DL><A HREF=u>u</A></DL>", {{}}},
        {"an anchor inside a heading is no part of its name",
         "<H3><A HREF=u>linked</A> Name </H3><DL><A HREF=v>v</A></DL>",
         {{}, {"Name"}}},
        {"entities and markup in a name",
         "<H3>R&amp;D &lt;lab&gt; &#8250; <B>new</B> &quot;x&quot; & &bogus;</H3>"
         "<DL><A HREF=u>u</A></DL>",
         {{"R&D <lab> \u203A new \"x\" & &bogus;"}}},
        {"an anchor keeps the folder it starts in",
         "<H3>F</H3><DL><A HREF=u>u</DL><A HREF=v>v</A>",
         {{"F"}, {}}},
        {"folders of the same name stay apart",
         "<H3>A</H3><DL><H3>X</H3><DL><A HREF=u>u</A></DL></DL>"
         "<H3>B</H3><DL><H3>X</H3><DL><A HREF=v>v</A></DL></DL>",
         {{"A", "X"}, {"B", "X"}}},
    };
    for (const FolderCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        CReferences refs(m_strAnchorFile);
        ASSERT_TRUE(refs.ReadAnchorFile(WriteFile(c.strInput).c_str()));
        EXPECT_EQ(FoldersOf(refs), c.expected);
    }
}

// A name is bounded as a title is, and lists nest only so deep: deeper ones
// belong to the deepest folder kept, and their ends still match.
TEST_F(ReferencesTest, FolderNamesAndDepthAreBounded) {
    const std::size_t nMaxName = 4096;
    std::string strFile = "<H3>" + std::string(nMaxName + 100, 'n') + "</H3><DL>";
    // With the long-named list this opens 301 levels, 45 more than the 256 that are kept.
    for (int i = 0; i < 300; ++i)
        strFile += "<H3>" + std::to_string(i) + "</H3><DL>";
    strFile += "<A HREF=deep>d</A>";
    // Closes the 300 numbered lists but not the outer one. If the ends of the levels beyond the
    // limit closed kept folders, the second anchor would lose the long-named folder as well.
    for (int i = 0; i < 300; ++i)
        strFile += "</DL>";
    strFile += "<A HREF=top>t</A>";
    CReferences refs(m_strAnchorFile);
    ASSERT_TRUE(refs.ReadAnchorFile(WriteFile(strFile).c_str()));
    ASSERT_EQ(refs.GetCount(), 2);
    const Folders deep = refs.FolderPath(0);
    ASSERT_EQ(deep.size(), 256u);
    // The name is cut to 4096 bytes and a UTF-8 ellipsis of three bytes is appended, 4099 in all.
    EXPECT_EQ(deep[0], std::string(nMaxName, 'n') + "\xE2\x80\xA6");
    EXPECT_EQ(deep[1], "0");
    // Index 0 is the long name, so the numbered names are shifted by one and the deepest kept is
    // "254".
    EXPECT_EQ(deep[255], "254");
    EXPECT_EQ(refs.FolderPath(1), (Folders{std::string(nMaxName, 'n') + "\xE2\x80\xA6"}));
    EXPECT_EQ(refs.FolderPath(2), Folders{});  // past the last anchor
}

TEST_F(ReferencesTest, AFileThatCannotBeReadGivesNoList) {
    // A file that opens but cannot be read is no anchor file either.
    CReferences refs(m_strDir);
    EXPECT_FALSE(refs.ReadAnchorFile(nullptr));
    EXPECT_FALSE(refs.ReadAnchorFile((m_strDir + "/missing.html").c_str()));
}

// An HREF past the bound is marked (it is never sent); up to what can be
// shown it is kept whole, as the file writes it and decoded, else only its
// start. Quoted or not, what follows it in the tag and the file is read as
// ever, and names and values of any length take no more than the bound.
TEST_F(ReferencesTest, AnHrefPastTheBoundIsMarkedAndKeptWholeWhereItCanBeShown) {
    const std::size_t nMax = CAnchor::kMaxURL;
    const std::string strPath(nMax - 9, 'p');  // "http://h/" + this is the bound exactly
    const std::string strShown(CAnchor::kMaxShownURL - 9, 's');
    // Two limits are at work: past kMaxURL an HREF is marked too long, and past kMaxShownURL it is
    // cut as well. strURL is not looked at for a cut case.
    struct HrefCase {
        const char* pszName;
        std::string strHref;
        bool bQuoted;
        bool bTooLong;
        bool bCut;              // only the start is kept
        std::string strURL;     // what is kept when it is not cut
        bool bWritten = false;  // the file writes it otherwise
    };
    const std::vector<HrefCase> cases = {
        {"at the bound, quoted", "http://h/" + strPath, true, false, false, "http://h/" + strPath},
        {"one byte over, quoted", "http://h/" + strPath + "x", true, true, false,
         "http://h/" + strPath + "x"},
        {"one byte over, bare", "http://h/" + strPath + "x", false, true, false,
         "http://h/" + strPath + "x"},
        {"over, with a reference and a line break", "http://h/" + strPath + "?a&amp;\r\nb", true,
         true, false, "http://h/" + strPath + "?a&b", true},
        {"as long as can be shown", "http://h/" + strShown, true, true, false,
         "http://h/" + strShown},
        {"one byte more than can be shown", "http://h/" + strShown + "x", true, true, true, ""},
        {"many megabytes over", "http://h/" + std::string(8 * 1024 * 1024, 'q'), true, true, true,
         ""},
        {"short", "http://h/a", true, false, false, "http://h/a"},
    };
    for (const HrefCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        const std::string strQuote = c.bQuoted ? "\"" : "";
        CReferences refs(m_strAnchorFile);
        // LAST_VISIT, an attribute name of 100000 bytes and a second anchor follow the HREF, to
        // show that parsing picks up again after it.
        ASSERT_TRUE(refs.ReadAnchorFile(WriteFile("<A HREF=" + strQuote + c.strHref + strQuote +
                                                  " LAST_VISIT=\"7\" " + std::string(100000, 'Z') +
                                                  "=1>t</A><A HREF=\"http://h/next\">n</A>")
                                            .c_str()));
        ASSERT_EQ(refs.m_anchors.size(), 2u);
        const CAnchor& anchor = *refs.m_anchors[0];
        EXPECT_EQ(anchor.m_bURLTooLong, c.bTooLong);
        EXPECT_EQ(anchor.m_bURLCut, c.bCut);
        // A cut HREF keeps its first kMaxURL bytes, not kMaxShownURL.
        EXPECT_EQ(anchor.m_strURL, c.bCut ? c.strHref.substr(0, nMax) : c.strURL);
        // A null pointer is turned into an empty string, so one comparison covers both the kept
        // and the absent written text.
        EXPECT_EQ(anchor.m_pWrittenURL ? *anchor.m_pWrittenURL : std::string(),
                  c.bWritten ? c.strHref : "");
        // The span counts the bytes in the file without the quotes, even where the text was cut or
        // decoded: 8388617 for the case of many megabytes.
        EXPECT_EQ(anchor.HrefEnd() - anchor.m_nHrefStart,
                  static_cast<std::int64_t>(c.strHref.size()));
        EXPECT_EQ(anchor.m_tLastVisit, 7);
        EXPECT_EQ(anchor.m_strTitle, "t");
        EXPECT_EQ(refs.m_anchors[1]->m_strURL, "http://h/next");
        EXPECT_FALSE(refs.m_anchors[1]->m_bURLTooLong);
    }
}

TEST(AnchorTest, Title) {
    CAnchor anchor;
    // Characters arrive one at a time, as from a parser. Space, tab, CR and LF are dropped until
    // the first other character has been stored; after that they are kept.
    for (char c : std::string(" \t\r\n\vA b \r"))
        anchor.AddTitleChar(c);
    EXPECT_EQ(anchor.m_strTitle, "\vA b \r");  // vertical tab is no blank
    // Replaces the collected title instead of adding to it.
    anchor.SetTitle("other");
    EXPECT_EQ(anchor.m_strTitle, "other");

    EXPECT_EQ(anchor.m_strTitle, "other");
}

}  // namespace
