// The result page: head, parameters, entries and statistics, to the byte.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/file.h"
#include "report/result_page.h"
#include "run/judge.h"
#include "support/file_text.h"
#include "support/result_file_test.h"

namespace {

constexpr time64 tStart = 807786303;  // Mon Aug 07 09:05:03 1995 UTC
// Ends in a line feed of its own, as ctime text does. The page writes its usual CR LF after it, so
// the expected bytes there are LF, CR, LF and the bare LF must stay.
const std::string strStartText = "Mon Aug 07 09:05:03 1995\n";

// Spells the tag out by hand rather than calling MakeLinkTo, so that a mistake in MakeLinkTo
// cannot slip into both the page and the expected text. The address comes from g_szMakerHome and
// is not repeated here.
std::string MakerLink(const char* pszText) {
    return std::string("<A HREF=\"") + g_szMakerHome + "\">" + pszText + "</A>";
}

// The run settings a test varies. The head cases fill it by position, so the order of the members
// matters: bNoDate stands before bLastVisit, while the page prints the last visit row first.
struct RunCase {
    // In seconds; 0 asks for the default, which MakeRun turns into 64 seconds.
    int nTimeOut = 0;
    time64 tDate = 0;
    BOOL bNoDate = FALSE;
    BOOL bLastVisit = FALSE;
};

class ResultPageTest : public CResultFileTest {
  protected:
    // The second argument is the path the head test expects in the "Anchor file:" row.
    ResultPageTest() : CResultFileTest("lp_page_", "/home/u/bookmarks.htm") {}

    // gtest calls this after a failed assertion too. The override hides the base version, so the
    // base cleanup has to be called by name.
    void TearDown() override {
        SetClockForTesting({});
        CResultFileTest::TearDown();
    }

    // Starts from the fixture's own Run() record and overwrites just the fields that the cases
    // depend on. Settings outside RunCase, such as bHistory, must be set on the returned record
    // before the page is started.
    CRunInfo MakeRun(const RunCase& run) const {
        CRunInfo info = Run();
        info.tDate = run.tDate;
        // Converts seconds to milliseconds: 60 becomes 60000, and 0 becomes 64000, which the page
        // shows as "64". The cast comes before the multiplication, so the product is computed
        // unsigned.
        info.nTimeOutMs = run.nTimeOut == 0 ? 64000u : static_cast<unsigned>(run.nTimeOut) * 1000u;
        info.bNoDate = run.bNoDate;
        info.bLastVisit = run.bLastVisit;
        // Fixed for every run made here, so the "Start of run" line can be compared byte for byte.
        info.tStart = tStart;
        return info;
    }
    void StartRun(const RunCase& run) { StartPage(MakeRun(run)); }
};

TEST_F(ResultPageTest, HeadAndParameters) {
    struct HeadCase {
        const char* pszName;
        RunCase run;
        std::string strRows = {};  // the rows after "Anchor file:"
    };
    // The third case sets the two flags differently (FALSE, TRUE), which shows up a swap that the
    // first two cases, with equal flags, would let through. Its date, 86400 * 9, is nine whole
    // days after Jan 01 1970 and so prints as Jan 10 at midnight.
    const std::vector<HeadCase> cases = {
        {"empty date, time-out 0, both flags clear",
         {0, 0, FALSE, FALSE},
         "Documents modified since:            Thu Jan 01 00:00:00 1970\r\n"
         "Last Visit date overrides:           No\r\n"
         "Documents with unknown date:         not included\r\n"
         "Timeout limit:                       64\r\n"},
        {"date, time-out 60, both flags set",
         {60, 808662645, TRUE, TRUE},
         "Documents modified since:            Thu Aug 17 12:30:45 1995\r\n"
         "Last Visit date overrides:           Yes\r\n"
         "Documents with unknown date:         included\r\n"
         "Timeout limit:                       60\r\n"},
        {"time-out 1",
         {1, 86400 * 9, FALSE, TRUE},
         "Documents modified since:            Sat Jan 10 00:00:00 1970\r\n"
         "Last Visit date overrides:           Yes\r\n"
         "Documents with unknown date:         not included\r\n"
         "Timeout limit:                       1\r\n"},
    };
    for (const HeadCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        StartRun(c.run);
        EXPECT_EQ(m_pPage->Path(), m_strResult);
        const std::string strPage = ReadPage();
        // No link is written, so the text before "</ul>" is the whole head up to the opened list.
        // If "</ul>" were absent, find would give npos and substr the full page, which then fails
        // the comparison unless it ends right after "<ul>".
        EXPECT_EQ(strPage.substr(0, strPage.find("</ul>")),
                  "<HTML>\r\n<HEAD>\r\n<TITLE>Linkpeek 1.1 result</TITLE>\r\n</HEAD>\r\n<BODY>\r\n"
                  "<H3>" +
                      MakerLink("Linkpeek 1.1") +
                      "</H3>\r\n"
                      "<b>Start of run: </b>" +
                      strStartText +
                      "\r\n<hr>\r\n"
                      "<pre><b>Parameters:</b>\r\n"
                      "Anchor file:                         /home/u/bookmarks.htm\r\n" +
                      c.strRows + "</pre><hr><ul>\r\n");
        // Lets this case's page go before the next StartRun.
        m_pPage.reset();
    }
}

TEST_F(ResultPageTest, AnExistingPageStaysUntilTheNewOneIsFinished) {
    {
        // The inner scope closes the stream, so all 5000 bytes are on disk before the page starts.
        std::ofstream out(m_strResult, std::ios::binary);
        out << std::string(5000, 'x');
    }
    StartRun({});
    // Has to come before the first ReadPage. It reads the result path directly while the new page
    // is started but not finished, and the old bytes must still be there, complete.
    EXPECT_EQ(ReadFileText(m_strResult), std::string(5000, 'x'));
    // Four x's in a row can only come from the old contents, so finding them would mean that the
    // new page was written over or after the old one.
    EXPECT_EQ(ReadPage().find("xxxx"), std::string::npos);
    // With start position 0, rfind looks at the beginning of the text only, so this is a "starts
    // with" test.
    EXPECT_EQ(ReadPage().rfind("<HTML>", 0), 0u);
}

TEST_F(ResultPageTest, AFileThatCannotBeCreatedGetsItsCauseAndNothingIsWritten) {
    mkdir((m_strDir + "/dir").c_str(), 0700);
    struct OpenCase {
        std::string strName = {};
        int nCause;
    };
    // One path has a parent directory that does not exist, the other names an existing directory.
    // Both make the start fail, but the returned cause must tell them apart.
    const std::vector<OpenCase> cases = {
        {m_strDir + "/missing/result.htm", CFile::badPath},
        {m_strDir + "/dir", CFile::accessDenied},
    };
    for (const OpenCase& c : cases) {
        SCOPED_TRACE(c.strName);
        // A local page instead of the fixture's m_pPage, because the return value of Start is what
        // is being tested.
        CResultPage page(c.strName);
        EXPECT_EQ(page.Start(MakeRun({})), c.nCause);
    }
    struct stat st;
    // A non-zero result means the path does not exist: the failed start must not have created the
    // missing parent directory.
    EXPECT_NE(stat((m_strDir + "/missing").c_str(), &st), 0);
    // rmdir removes empty directories only, so it would fail if something had been left inside.
    rmdir((m_strDir + "/dir").c_str());
}

TEST_F(ResultPageTest, TheAnchorFileIsNeverOverwritten) {
    const std::string strAnchors = m_strDir + "/links.html";
    {
        std::ofstream out(strAnchors, std::ios::binary);
        out << "<A HREF=\"http://h/\">h</A>";
    }
    const std::string strLink = m_strDir + "/link.html";
    // An ASSERT, since without the link the second path below would name no file and the case
    // would test something else.
    ASSERT_EQ(symlink(strAnchors.c_str(), strLink.c_str()), 0);
    // Three spellings of one file: its plain path, a symbolic link to it, and a path with a "./"
    // step. Comparing the path strings would catch only the first, so the page has to recognise
    // the file itself.
    for (const std::string& strResult : {strAnchors, strLink, m_strDir + "/./links.html"}) {
        SCOPED_TRACE(strResult);
        // Must be set before MakeRun. The page is given only its result path and the run record,
        // so the record is how it learns which file to protect.
        m_strAnchorFile = strAnchors;
        CResultPage page(strResult);
        EXPECT_EQ(page.Start(MakeRun({})), CFile::sharingViolation);
    }
    std::ifstream in(strAnchors, std::ios::binary);
    // Read once after all three attempts, so damage done by any of them shows here.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "<A HREF=\"http://h/\">h</A>");
    // remove() on a symbolic link deletes the link and not its target, so the anchor file needs
    // its own call.
    std::remove(strLink.c_str());
    std::remove(strAnchors.c_str());
}

TEST_F(ResultPageTest, Entries) {
    // Separate from CEntry::Kind because the switch below uses it to choose how an entry is built:
    // moved and modified are filled in directly, error goes through ErrorEntry.
    enum Kind { moved, modified, error };
    // One link with one entry, the text expected for it and the counts it adds. The cases use
    // designated initializers, which must follow the order of declaration, so a new member has to
    // be placed with that in mind. Members left out keep the defaults given here.
    struct EntryCase {
        const char* pszName;
        // TRUE by default so that error entries are listed; the case that sets it to FALSE expects
        // no output and a displayed count of 0.
        BOOL bNoDate = TRUE;
        BOOL bLastVisit = FALSE;
        std::string strURL = "http://h/a";
        std::string strWrittenURL = {};  // as the anchor file writes it, when that differs
        std::string strEntryURL = {};    // the entry's, when not the link's own
        std::string strTitle = "Title";
        // Three meanings when last visits are asked for: -1 prints "N/A", 0 prints "Never", and a
        // real time prints its date. Only the last counts as a known visit.
        time64 tLastVisit = -1;
        BOOL bTimedOut = FALSE;
        int nStatus = 0;
        std::string strStatus = {};
        Kind kind = modified;
        std::string strArg = {};  // location or Last-Modified text
        std::string strExpected = {};
        int nDisplayed = 1;
        // Goes by whether there is a modification text, not by whether it is a date: "D" and
        // "<b>Thu</b> & co" both count as 1.
        int nKnownModified = 0;
        int nKnownVisited = 0;
    };
    // The opening shared by the cases that keep the default URL and title. Cases that change
    // either one write their opening out in full.
    const std::string strLink = "<li><A HREF=\"http://h/a\">Title</A><dl>\r\n";
    // For errors, the timeout outranks the reason: status 200 with "OK" that timed out prints
    // "200. Retrieval timed out". A code without a reason gets "(no reason given)", a text without
    // a code is printed without a number, and neither gives "No answer from the server".
    const std::vector<EntryCase> cases = {
        {.pszName = "modified with a date",
         .strArg = "Thu, 17 Aug 1995 12:30:45 GMT",
         .strExpected = strLink + "<dt><b>Modified: </b>Thu, 17 Aug 1995 12:30:45 GMT</dl>\r\n",
         .nKnownModified = 1},
        {.pszName = "modified without a date",
         .strExpected = strLink + "<dt><b>Modified: </b>N/A</dl>\r\n"},
        {.pszName = "no title: an image",
         .strTitle = "",
         .strArg = "D",
         .strExpected =
             "<li><A HREF=\"http://h/a\">[Image]</A><dl>\r\n<dt><b>Modified: </b>D</dl>\r\n",
         .nKnownModified = 1},
        {.pszName = "never visited",
         .bLastVisit = TRUE,
         .tLastVisit = 0,
         .strArg = "D",
         .strExpected = strLink + "<dt><b>Modified: </b>D<dd><b>Visited: </b>Never</dl>\r\n",
         .nKnownModified = 1},
        {.pszName = "no last visit",
         .bLastVisit = TRUE,
         .strArg = "D",
         .strExpected = strLink + "<dt><b>Modified: </b>D<dd><b>Visited: </b>N/A</dl>\r\n",
         .nKnownModified = 1},
        {.pszName = "a known last visit keeps the line feed of its date",
         .bLastVisit = TRUE,
         .tLastVisit = tStart,
         .strExpected =
             strLink + "<dt><b>Modified: </b>N/A<dd><b>Visited: </b>" + strStartText + "</dl>\r\n",
         .nKnownVisited = 1},
        {.pszName = "last visit hidden when not asked for",
         .tLastVisit = tStart,
         .strArg = "D",
         .strExpected = strLink + "<dt><b>Modified: </b>D</dl>\r\n",
         .nKnownModified = 1},
        {.pszName = "moved",
         .kind = moved,
         .strArg = "http://h/new",
         .strExpected =
             strLink + "<dt><b>Document moved temporarily to: </b>http://h/new</dl>\r\n"},
        {.pszName = "error without status or text",
         .kind = error,
         .strExpected = strLink + "<dt><b>Error: </b>No answer from the server</dl>\r\n"},
        {.pszName = "error with code and reason",
         .nStatus = 404,
         .strStatus = "Not Found",
         .kind = error,
         .strExpected = strLink + "<dt><b>Error: </b>404. Not Found</dl>\r\n"},
        {.pszName = "error timed out after its status line",
         .bTimedOut = TRUE,
         .nStatus = 200,
         .strStatus = "OK",
         .kind = error,
         .strExpected = strLink + "<dt><b>Error: </b>200. Retrieval timed out</dl>\r\n"},
        {.pszName = "error with a code and no reason",
         .nStatus = 503,
         .kind = error,
         .strExpected = strLink + "<dt><b>Error: </b>503. (no reason given)</dl>\r\n"},
        {.pszName = "error not listed leaves no trace",
         .bNoDate = FALSE,
         .nStatus = 404,
         .strStatus = "Not Found",
         .kind = error,
         .nDisplayed = 0},
        // Server text is escaped; the user's own title and URL are not.
        {.pszName = "a location with script",
         .kind = moved,
         .strArg = "http://h/\"><script>alert('x')</script>&",
         .strExpected =
             strLink + "<dt><b>Document moved temporarily to: </b>http://h/&quot;&gt;&lt;script&gt;"
                       "alert('x')&lt;/script&gt;&amp;</dl>\r\n"},
        {.pszName = "a modification text with markup",
         .strArg = "<b>Thu</b> & co",
         .strExpected = strLink + "<dt><b>Modified: </b>&lt;b&gt;Thu&lt;/b&gt; &amp; co</dl>\r\n",
         .nKnownModified = 1},
        {.pszName = "a whole header as the error text",
         .strStatus = "<html>\r\n\"hi\" & bye",
         .kind = error,
         .strExpected =
             strLink + "<dt><b>Error: </b>&lt;html&gt;\r\n&quot;hi&quot; &amp; bye</dl>\r\n"},
        {.pszName = "a URL keeps its & in HREF, loses quotes and brackets",
         .strURL = "http://h/q?a=1&b=\"<x>\"",
         .strTitle = "<b>Bold</b> & co",
         .strArg = "D",
         .strExpected = "<li><A HREF=\"http://h/q?a=1&b=&quot;&lt;x&gt;&quot;\"><b>Bold</b> & "
                        "co</A><dl>\r\n<dt><b>Modified: </b>D</dl>\r\n",
         .nKnownModified = 1},
        // Its character references were decoded for use; shown as written.
        {.pszName = "a URL shown as the anchor file writes it",
         .strURL = "http://h/q?a=1&b=2",
         .strWrittenURL = "http://h/q?a=1&amp;b=2",
         .strArg = "D",
         .strExpected = "<li><A HREF=\"http://h/q?a=1&amp;b=2\">Title</A><dl>\r\n"
                        "<dt><b>Modified: </b>D</dl>\r\n",
         .nKnownModified = 1},
        {.pszName = "an entry of its new address after a move",
         .strURL = "http://h/q?a=1&b=2",
         .strWrittenURL = "http://h/q?a=1&amp;b=2",
         .strEntryURL = "http://h/new?a&b",
         .strArg = "D",
         .strExpected = "<li><A HREF=\"http://h/new?a&b\">Title</A><dl>\r\n"
                        "<dt><b>Modified: </b>D</dl>\r\n",
         .nKnownModified = 1},
    };
    for (const EntryCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        StartRun({.bNoDate = c.bNoDate, .bLastVisit = c.bLastVisit});
        CEntry entry;
        switch (c.kind) {
            case moved:
                entry.kind = CEntry::Kind::moved;
                entry.strText = c.strArg;
                break;
            case modified:
                entry.kind = CEntry::Kind::modified;
                entry.strText = c.strArg;
                break;
            case error: {
                CAnswer answer;
                answer.m_bTimedOut = c.bTimedOut;
                answer.m_nStatus = c.nStatus;
                answer.m_strStatus = c.strStatus;
                // The second argument decides whether the error is listed. With FALSE, a 404
                // leaves no text on the page and is not counted as displayed.
                entry = ErrorEntry(answer, c.bNoDate);
                break;
            }
        }
        // Comes after the switch because the error branch replaces the whole entry, which would
        // wipe out a URL set earlier. It also decides which form is shown: an entry with the
        // link's own URL appears as the anchor file wrote it ("&amp;" stays), one with a new
        // address appears under that address.
        entry.strURL = c.strEntryURL.empty() ? c.strURL : c.strEntryURL;
        CLinkResult link;
        link.strTitle = c.strTitle;
        link.strURL = c.strURL;
        link.strWrittenURL = c.strWrittenURL;
        link.tLastVisit = c.tLastVisit;
        link.entries.push_back(entry);
        m_pPage->Link(link);
        EXPECT_EQ(Entries(), c.strExpected);
        CRunStats stats;
        // Counting is separate from writing, so it gets the last visit flag itself: with the flag
        // clear, even a known visit adds nothing to nKnownVisited. Fresh statistics for each case
        // keep the expected counts down to one entry's share.
        CountEntry(entry, c.bLastVisit, c.tLastVisit, &stats);
        EXPECT_EQ(stats.nDisplayed, c.nDisplayed);
        EXPECT_EQ(stats.nKnownModified, c.nKnownModified);
        EXPECT_EQ(stats.nKnownVisited, c.nKnownVisited);
        m_pPage.reset();
    }
}

TEST_F(ResultPageTest, MakeLinkTo) {
    EXPECT_EQ(MakeLinkTo("http://h/x", "Text"), "<A HREF=\"http://h/x\">Text</A>");
    EXPECT_EQ(MakeLinkTo("http://h/\r\nx", ""), "<A HREF=\"http://h/x\">[Image]</A>");
}

TEST_F(ResultPageTest, EndOfRunAndStatistics) {
    struct EndCase {
        const char* pszName;
        BOOL bLastVisit;
        // Seconds from start to end, giving both the end date and the elapsed row. 3725 is 1 h, 2
        // min and 5 s, so 09:05:03 becomes 10:07:08. Hours are not carried into days: 360059
        // seconds print as 100:00:59.
        time64 nElapsed;
        std::string strEndText = {};
        std::string strVisitRow = {};
        std::string strElapsed = {};
        // 0 means the run was not stopped. The total picks the wording, "1 of 1 link" or "1 of 2
        // links".
        int nStoppedOf = 0;  // with a history, stopped after one link of this many
        std::string strStopped = {};
        // -1 stands for no corrected copy and leaves the row out.
        int nCorrected = -1;
        // Only then is the path of the copy printed, with its markup characters escaped; otherwise
        // just the number of corrected links appears.
        bool bExport = false;  // the corrected copy is a store's, to import
        std::string strCorrectedRows = {};
    };
    const std::vector<EndCase> cases = {
        {"an hour and a bit", FALSE, 3725, "Mon Aug 07 10:07:08 1995\n", "", "01:02:05"},
        {"with last visits", TRUE, 0, strStartText, "URLs with known last visit date:     4\r\n",
         "00:00:00"},
        {"hours beyond 99", FALSE, 100 * 3600 + 59, "Fri Aug 11 13:06:02 1995\n", "", "100:00:59"},
        {"stopped after one of one", FALSE, 0, strStartText, "", "00:00:00", 1,
         "<b>Run stopped after 1 of 1 link.</b><br>\r\n"},
        {"stopped after one of two", FALSE, 0, strStartText, "", "00:00:00", 2,
         "<b>Run stopped after 1 of 2 links.</b><br>\r\n"},
        {"a corrected anchor file", FALSE, 0, strStartText, "", "00:00:00", 0, "", 2, false,
         "\r\nLinks corrected:                     2"},
        {"a browser's corrected bookmarks", FALSE, 0, strStartText, "", "00:00:00", 0, "", 2, true,
         "\r\nLinks corrected:                     2"
         "\r\nCorrected bookmarks to import:       /home/u/&lt;fixed&gt; &amp; more.html"},
    };
    for (const EndCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        // Built by hand instead of through StartRun, because bHistory is not part of RunCase and
        // must be set before the page starts.
        CRunInfo run = MakeRun({.bLastVisit = c.bLastVisit});
        run.bHistory = c.nStoppedOf > 0;
        StartPage(run);
        CRunSummary summary;
        summary.bStopped = c.nStoppedOf > 0;
        summary.nDone = 1;
        summary.nTotal = c.nStoppedOf;
        summary.tStart = tStart;
        summary.tEnd = tStart + c.nElapsed;
        summary.stats.nContacted = 70000;  // beyond 16 bits
        summary.stats.nDisplayed = 2;
        summary.stats.nTimedOut = 1;
        summary.stats.nKnownModified = 3;
        // The same in every case, yet its row is expected only when the run asks for last visits.
        summary.stats.nKnownVisited = 4;
        summary.stats.nNotChecked = 5;
        summary.stats.nCorrected = c.nCorrected;
        if (c.nCorrected >= 0) summary.strCorrectedFile = "/home/u/<fixed> & more.html";
        summary.bCorrectedExport = c.bExport;
        EXPECT_TRUE(FinishPage(summary));
        // No link was written, so what follows the head begins with the list's closing tag. The
        // last statistics row carries no line break of its own: each corrected row starts with
        // one, and the CR LF before "</pre>" ends whichever row came last.
        EXPECT_EQ(Entries(), "</ul><hr>" + c.strStopped + "<b>End of run: </b>" + c.strEndText +
                                 "\r\n<pre><b>Statistics:</b>\r\n"
                                 "URLs contacted:                      70000\r\n"
                                 "URLs displayed:                      2\r\n"
                                 "Retrievals timed out:                1\r\n"
                                 "URLs with known modification date:   3\r\n" +
                                 c.strVisitRow +
                                 "Elapsed time:                        " + c.strElapsed +
                                 "\r\nURLs not checked (other schemes):    5" + c.strCorrectedRows +
                                 "\r\n</pre><hr>\r\n"
                                 "<H3>" +
                                 MakerLink("Quillon, Inc.") +
                                 "</H3>\r\n"
                                 "</BODY>\r\n</HTML>\r\n");
    }
}

TEST_F(ResultPageTest, OnlyListedEntriesOfALinkAreWrittenInTheirOrder) {
    StartRun({.bNoDate = TRUE});
    CLinkResult link;
    link.strTitle = "A";
    // Captures link by reference, so each call appends to the same result and the order of the
    // calls is the order expected on the page.
    auto add = [&](CEntry::Kind kind, const char* pszURL, const char* pszText, bool bListed) {
        CEntry entry;
        entry.kind = kind;
        entry.strURL = pszURL;
        entry.strText = pszText;
        entry.bListed = bListed;
        link.entries.push_back(entry);
    };
    add(CEntry::Kind::moved, "http://h/a", "http://h/b", true);
    // Applies to the entry just added, so it must stay ahead of the next add. It changes the
    // wording from "temporarily" to "permanently".
    link.entries.back().bPermanent = true;
    add(CEntry::Kind::error, "http://h/b", "Gone", false);
    add(CEntry::Kind::modified, "http://h/b", "D", true);
    m_pPage->Link(link);
    // The unlisted error between the two others leaves no trace. Each listed entry gets its own
    // list item with its own URL, and both share the link's title.
    EXPECT_EQ(Entries(),
              "<li><A HREF=\"http://h/a\">A</A><dl>\r\n<dt><b>Document moved permanently to: "
              "</b>http://h/b"
              "</dl>\r\n<li><A HREF=\"http://h/b\">A</A><dl>\r\n<dt><b>Modified: </b>D</dl>\r\n");
}

}  // namespace
