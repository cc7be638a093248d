// The corrected anchor file: the HREF ranges the tokenizer found, replaced in
// a copy that is otherwise the anchor file byte for byte.
#include "report/corrected_anchors.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "anchors/references.h"
#include "support/file_text.h"

namespace {

namespace fs = std::filesystem;

// A bookmarks export as a browser writes it: CR LF line ends, icon data,
// entities in other attributes and in titles, nested folders.
const std::string g_strExport =
    "<!DOCTYPE NETSCAPE-Bookmark-file-1>\r\n"
    "<!-- This is an automatically generated file.\r\n"
    "     It will be read and overwritten.\r\n"
    "     DO NOT EDIT! -->\r\n"
    "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=UTF-8\">\r\n"
    "<TITLE>Bookmarks</TITLE>\r\n"
    "<H1>Bookmarks Menu</H1>\r\n"
    "\r\n"
    "<DL><p>\r\n"
    "    <DT><A HREF=\"http://moved.example/old\" ADD_DATE=\"1700000000\" "
    "LAST_MODIFIED=\"1700000100\" ICON_URI=\"http://moved.example/favicon.ico?v=1&amp;s=16\" "
    "ICON=\"data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAABAAAAAQCAYAAAAf8/"
    "9hAAAAQ0lEQVQ4jWNgGAWjYBSMglEwCkbBKBgFo2AUjIJRMApGwSgYBaNgFIyCUTAKRsEoGAWjYBSMglEwCkbBKBg"
    "FowAAVf8EAXqDQlYAAAAASUVORK5CYII=\" LAST_VISIT=\"1700000200\">Moved &amp; more</A>\r\n"
    "    <DT><H3 ADD_DATE=\"1690000000\" LAST_MODIFIED=\"1700000000\" "
    "PERSONAL_TOOLBAR_FOLDER=\"true\">Bookmarks Toolbar</H3>\r\n"
    "    <DL><p>\r\n"
    "        <DT><A HREF=\"http://temp.example/a\" ADD_DATE=\"1690000100\" "
    "TAGS=\"news,&amp;more\">Moved for now (302)</A>\r\n"
    "        <DT><A HREF=\"http://chain.example/a?x=1&amp;y=2\" ADD_DATE=\"1690000200\" "
    "ICON=\"data:image/x-icon;base64,AAABAAEAEBAAAAEAIABoBAAAFgAAACgAAAAQAAAAIAAAAAEAIAAAAAAAAAQ"
    "AAB==\">301, 308, then 200</A>\r\n"
    "        <DT><H3 ADD_DATE=\"1690000300\">Reference &amp; Work</H3>\r\n"
    "        <DL><p>\r\n"
    "            <DT><A HREF=\"http://gone.example/\" ADD_DATE=\"1690000400\">301 to a 404</A>\r\n"
    "            <DT><A HREF=\"http://www.example.org/docs/\" ADD_DATE=\"1690000500\" "
    "LAST_VISIT=\"1690000600\">Docs</A>\r\n"
    "        </DL><p>\r\n"
    "    </DL><p>\r\n"
    "</DL>\r\n";

// What an HREF holds once the run has decoded it, for the references the copy writes.
std::string Decoded(const std::string& strValue) {
    std::string strOut = strValue;
    for (const auto& [pszRef, pszChar] :
         {std::pair{"&quot;", "\""}, std::pair{"&#39;", "'"}, std::pair{"&amp;", "&"}}) {
        for (std::size_t i = strOut.find(pszRef); i != std::string::npos;
             i = strOut.find(pszRef, i + 1))
            strOut.replace(i, std::string(pszRef).size(), pszChar);
    }
    return strOut;
}

class CorrectedAnchorsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_dir = MakeFreshDir("lp_corrected");
        m_strAnchors = (m_dir / "bookmarks.html").string();
        m_strOut = (m_dir / "fixed.html").string();
    }
    void TearDown() override { fs::remove_all(m_dir); }

    static void WriteFile(const std::string& strName, const std::string& strContent) {
        std::ofstream(strName, std::ios::binary | std::ios::trunc) << strContent;
    }

    // Writes the anchor file, takes its stamp and reads it as a run does.
    std::unique_ptr<CReferences> Load(const std::string& strContent) {
        WriteFile(m_strAnchors, strContent);
        EXPECT_TRUE(ReadFileStamp(m_strAnchors, &m_stamp));
        return Read(m_strAnchors);
    }
    std::unique_ptr<CReferences> Read(const std::string& strFile) {
        auto pRefs = std::make_unique<CReferences>();
        EXPECT_TRUE(pRefs->ReadAnchorFile(strFile.c_str()));
        return pRefs;
    }

    // The correction of the anchor with this URL.
    static CCorrection Correct(const CReferences& refs, const std::string& strURL,
                               const std::string& strNewURL) {
        for (const auto& pAnchor : refs.m_anchors) {
            if (pAnchor->m_strURL == strURL)
                return {pAnchor->m_nHrefStart, pAnchor->HrefEnd(), strNewURL};
        }
        ADD_FAILURE() << "no anchor " << strURL;
        return {};
    }

    bool Write(const std::vector<CCorrection>& corrections, std::string* pstrError) {
        return WriteCorrectedAnchorFile(m_strAnchors, m_stamp, corrections, m_strOut, pstrError);
    }

    fs::path m_dir;
    std::string m_strAnchors;
    std::string m_strOut;
    CFileStamp m_stamp;
};

TEST_F(CorrectedAnchorsTest, CopyDiffersOnlyInTheCorrectedHrefs) {
    auto pRefs = Load(g_strExport);
    ASSERT_EQ(pRefs->GetCount(), 5);
    const std::vector<CCorrection> corrections = {
        Correct(*pRefs, "http://www.example.org/docs/",
                "https://docs.example.org/search?q=\"a b\"&lang=en"),
        Correct(*pRefs, "http://moved.example/old", "https://moved.example/new/"),
        Correct(*pRefs, "http://chain.example/a?x=1&y=2", "https://chain.example/b?x=1&y=2"),
    };
    WriteFile(m_strOut, "an older copy");
    std::string strError;
    ASSERT_TRUE(Write(corrections, &strError)) << strError;

    // The same file with just those three values replaced, found by their text.
    std::string strExpected = g_strExport;
    for (const auto& [strOld, strNew] : std::vector<std::pair<std::string, std::string>>{
             {"http://moved.example/old", "https://moved.example/new/"},
             {"http://chain.example/a?x=1&amp;y=2", "https://chain.example/b?x=1&amp;y=2"},
             {"http://www.example.org/docs/",
              "https://docs.example.org/search?q=&quot;a b&quot;&amp;lang=en"},
         }) {
        std::size_t nAt = strExpected.find("HREF=\"" + strOld + "\"");
        ASSERT_NE(nAt, std::string::npos) << strOld;
        strExpected.replace(nAt + 6, strOld.size(), strNew);
    }
    const std::string strCopy = ReadFileText(m_strOut);
    EXPECT_EQ(strCopy, strExpected);

    // Read back, the copy has the same anchors with the new addresses.
    auto pCopy = Read(m_strOut);
    std::vector<std::string> urls, titles;
    for (const auto& pAnchor : pCopy->m_anchors) {
        urls.push_back(Decoded(pAnchor->m_strURL));
        titles.push_back(pAnchor->m_strTitle);
    }
    EXPECT_EQ(urls,
              (std::vector<std::string>{"https://moved.example/new/", "http://temp.example/a",
                                        "https://chain.example/b?x=1&y=2", "http://gone.example/",
                                        "https://docs.example.org/search?q=\"a b\"&lang=en"}));
    EXPECT_EQ(titles, (std::vector<std::string>{"Moved &amp; more", "Moved for now (302)",
                                                "301, 308, then 200", "301 to a 404", "Docs"}));

    // Nothing to correct: the copy is the file.
    ASSERT_TRUE(Write({}, &strError)) << strError;
    EXPECT_EQ(ReadFileText(m_strOut), g_strExport);
    EXPECT_EQ(ReadFileText(m_strAnchors), g_strExport);
}

struct QuotingCase {
    std::string strTag;
    std::string strExpected;
};

// The new value reads back as the new address whatever quoting the old one had;
// the quotes themselves and everything around them stay.
TEST_F(CorrectedAnchorsTest, NewValueKeepsToTheOldQuoting) {
    const std::string strNew = "http://new.example/?a=1&b=\"q\"&c='s'";
    const std::string strDq = "http://new.example/?a=1&amp;b=&quot;q&quot;&amp;c='s'";
    const std::string strSq = "http://new.example/?a=1&amp;b=\"q\"&amp;c=&#39;s&#39;";
    const std::vector<QuotingCase> cases = {
        {"<A HREF=\"http://old.example/\">", "<A HREF=\"" + strDq + "\">"},
        {"<A HREF='http://old.example/'>", "<A HREF='" + strSq + "'>"},
        {"<A HREF=http://old.example/>", "<A HREF=\"" + strDq + "\">"},
        {"<A HREF=http://old.example/ LAST_VISIT=5>", "<A HREF=\"" + strDq + "\" LAST_VISIT=5>"},
        {"<A href = \"http://old.example/\" >", "<A href = \"" + strDq + "\" >"},
        {"<A HREF=\"http://old.example/\r\n  a\">", "<A HREF=\"" + strDq + "\">"},
        {"<A HREF=\"http://first.example/\" HREF='http://old.example/'>",
         "<A HREF=\"http://first.example/\" HREF='" + strSq + "'>"},
    };
    for (const auto& [strTag, strExpected] : cases) {
        SCOPED_TRACE(strTag);
        auto pRefs = Load("<DL><DT>" + strTag + "Title</A>\r\n</DL>");
        ASSERT_EQ(pRefs->GetCount(), 1);
        const CAnchor& anchor = *pRefs->m_anchors.front();
        std::string strError;
        ASSERT_TRUE(Write({{anchor.m_nHrefStart, anchor.HrefEnd(), strNew}}, &strError))
            << strError;
        EXPECT_EQ(ReadFileText(m_strOut), "<DL><DT>" + strExpected + "Title</A>\r\n</DL>");
        auto pCopy = Read(m_strOut);
        ASSERT_EQ(pCopy->GetCount(), 1);
        EXPECT_EQ(Decoded(pCopy->m_anchors.front()->m_strURL), strNew);
        EXPECT_EQ(pCopy->m_anchors.front()->m_strTitle, "Title");
    }
}

// The anchor file itself, by its name or any other way to reach it, is never
// the copy's target.
TEST_F(CorrectedAnchorsTest, RefusesTheAnchorFileItself) {
    auto pRefs = Load(g_strExport);
    const std::vector<CCorrection> corrections = {
        Correct(*pRefs, "http://moved.example/old", "https://moved.example/new/")};
    fs::create_symlink(m_strAnchors, m_dir / "link.html");
    fs::create_hard_link(m_strAnchors, m_dir / "hard.html");
    fs::create_directory(m_dir / "sub");
    for (const std::string& strName :
         {m_strAnchors, (m_dir / "sub" / ".." / "bookmarks.html").string(),
          (m_dir / "link.html").string(), (m_dir / "hard.html").string()}) {
        SCOPED_TRACE(strName);
        std::string strError;
        EXPECT_FALSE(
            WriteCorrectedAnchorFile(m_strAnchors, m_stamp, corrections, strName, &strError));
        EXPECT_EQ(strError,
                  "The corrected anchor file cannot replace the anchor file itself: choose "
                  "another name.");
        CFileStamp now;
        ASSERT_TRUE(ReadFileStamp(m_strAnchors, &now));
        EXPECT_EQ(now, m_stamp);
        EXPECT_TRUE(fs::is_symlink(m_dir / "link.html"));
    }
    EXPECT_EQ(ReadFileText(m_strAnchors), g_strExport);
}

// A file that is no longer the one the run read gets no copy: its ranges may
// point anywhere now.
TEST_F(CorrectedAnchorsTest, RefusesAnAnchorFileChangedSinceTheRun) {
    const std::string strChanged =
        "The anchor file has changed since the run; run again to correct its links.";
    struct ChangeCase {
        const char* pszName;
        void (*fnChange)(const std::string& strFile);
        std::string strError;
    };
    const std::vector<ChangeCase> cases = {
        {"a byte added",
         [](const std::string& strFile) {
             std::ofstream(strFile, std::ios::binary | std::ios::app) << "x";
         },
         strChanged},
        {"same size, edited later",
         [](const std::string& strFile) {
             std::string str = ReadFileText(strFile);
             str[str.find("old")] = 'O';
             std::ofstream(strFile, std::ios::binary | std::ios::trunc) << str;
             struct timespec times[2] = {{0, UTIME_OMIT}, {2000000000, 0}};
             utimensat(AT_FDCWD, strFile.c_str(), times, 0);
         },
         strChanged},
        {"another file under the name",
         [](const std::string& strFile) {
             std::string str = ReadFileText(strFile);
             std::ofstream(strFile + ".new", std::ios::binary) << str;
             fs::rename(strFile + ".new", strFile);
         },
         strChanged},
        {"removed", [](const std::string& strFile) { fs::remove(strFile); },
         "Error opening anchor file."},
    };
    for (const auto& [pszName, fnChange, strExpectedError] : cases) {
        SCOPED_TRACE(pszName);
        auto pRefs = Load(g_strExport);
        const std::vector<CCorrection> corrections = {
            Correct(*pRefs, "http://moved.example/old", "https://moved.example/new/")};
        fnChange(m_strAnchors);
        std::string strError;
        EXPECT_FALSE(Write(corrections, &strError));
        EXPECT_EQ(strError, strExpectedError);
        EXPECT_FALSE(fs::exists(m_strOut));
    }
}

// Ranges that cannot be HREF values of this file write nothing.
TEST_F(CorrectedAnchorsTest, RefusesRangesThatDoNotFit) {
    auto pRefs = Load("<A HREF=\"http://a.example/\">Title</A> <A HREF=b>B</A>\r\n");
    ASSERT_EQ(pRefs->GetCount(), 2);
    const CAnchor& a = *pRefs->m_anchors.front();
    const CAnchor& b = *pRefs->m_anchors.back();
    const std::string strNoFit = "The corrections do not fit the anchor file; run again.";
    const std::vector<std::pair<std::vector<CCorrection>, std::string>> cases = {
        {{{-1, -1, "http://x/"}}, strNoFit},
        {{{a.m_nHrefStart, 1000, "http://x/"}}, strNoFit},
        {{{a.HrefEnd(), a.m_nHrefStart, "http://x/"}}, strNoFit},
        {{{a.m_nHrefStart, a.HrefEnd(), "http://x/"}, {a.m_nHrefStart + 2, a.HrefEnd(), "y"}},
         strNoFit},
        {{{a.m_nHrefStart + 1, a.HrefEnd(), "http://x/"}}, strNoFit},
        {{{b.m_nHrefStart, b.HrefEnd() - 1, "http://x/"}}, strNoFit},
        {{{a.HrefEnd() + 2, a.HrefEnd() + 7, "http://x/"}}, strNoFit},  // the title
        {{{a.m_nHrefStart, a.HrefEnd(), "http://x/\r\ny"}},
         "A corrected address holds a line break."},
    };
    for (const auto& [corrections, strExpectedError] : cases) {
        SCOPED_TRACE(corrections.front().nStart);
        std::string strError;
        EXPECT_FALSE(Write(corrections, &strError));
        EXPECT_EQ(strError, strExpectedError);
        EXPECT_FALSE(fs::exists(m_strOut));
    }
}

TEST_F(CorrectedAnchorsTest, ReportsACopyThatCannotBeWritten) {
    auto pRefs = Load(g_strExport);
    std::string strError;
    const std::string strOut = (m_dir / "missing" / "fixed.html").string();
    EXPECT_FALSE(WriteCorrectedAnchorFile(m_strAnchors, m_stamp, {}, strOut, &strError));
    EXPECT_EQ(strError, "Bad path: " + strOut + ": no such folder");
    EXPECT_FALSE(WriteCorrectedAnchorFile(m_strAnchors, m_stamp, {}, "", &strError));
    EXPECT_EQ(strError, "No file name was given for the corrected anchor file.");
}

}  // namespace
