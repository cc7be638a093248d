// Judge: the verdict on one answer, read back from the result page it writes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "anchors/anchor.h"
#include "anchors/references.h"
#include "app/main_app.h"
#include "platform/clock.h"
#include "run/run_params.h"
#include "support/result_file_test.h"

namespace {

// A run with an open result file in a fresh directory; entries are what the
// page holds after its head.
class JudgeTest : public CResultFileTest {
  protected:
    JudgeTest() : CResultFileTest("lp_judge_", "bookmarks.htm") {}

    void StartRun(time64 tDate, BOOL bNoDate, BOOL bLastVisit) {
        CRunParams params = Params();
        params.m_tDate = tDate;
        params.m_bNoDate = bNoDate;
        params.m_bLastVisit = bLastVisit;
        StartPage(std::make_unique<CReferences>(params));
    }

    CAnchor* AddAnchor(const std::string& strURL, const char* pszTitle) {
        auto pAnchor = std::make_unique<CAnchor>(m_pRefs.get());
        pAnchor->SetURL(strURL);
        pAnchor->SetTitle(pszTitle);
        CAnchor* p = pAnchor.get();
        m_pRefs->m_anchors.push_back(std::move(pAnchor));
        return p;
    }
};

void SetAnswer(CAnchor* p, int nStatus, const std::string& strStatus,
               const std::string& strLocation = "") {
    p->m_bTimedOut = FALSE;
    p->m_nStatus = nStatus;
    p->m_strStatus = strStatus;
    p->m_tModified = 0;
    p->m_strModified.clear();
    p->m_strLocation = strLocation;
}

const std::string strEntry = "<li><A HREF=\"http://h/a\">A</A><dl>\r\n";
const std::string strEnd = "</dl>\r\n";
std::string Error(const std::string& str) {
    return strEntry + "<dt><b>Error: </b>" + str + strEnd;
}
std::string Modified(const std::string& str) {
    return strEntry + "<dt><b>Modified: </b>" + str + strEnd;
}
std::string Moved(const std::string& str) {
    return strEntry + "<dt><b>Document moved to: </b>" + str + strEnd;
}

struct JudgeCase {
    const char* pszName;
    // the run
    time64 tDate = 1000;
    BOOL bNoDate = FALSE;
    BOOL bLastVisit = FALSE;
    // the anchor and its answer
    time64 tLastVisit = -1;
    BOOL bTimedOut = FALSE;
    int nStatus = 0;
    std::string strStatus = {};
    time64 tModified = 0;
    std::string strModified = {};
    std::string strLocation = {};
    // expected
    std::string strEntries = {};
    BOOL bRetry = FALSE;
    int nTimedOut = 0;
    std::string strURL = "http://h/a";
};

std::vector<JudgeCase> Cases() {
    return {
        {.pszName = "nothing received, errors listed",
         .bNoDate = TRUE,
         .strEntries = Error("Retrieval timed out"),
         .nTimedOut = 1},
        {.pszName = "nothing received, errors not listed", .nTimedOut = 1},
        {.pszName = "timed out before a status line",
         .bNoDate = TRUE,
         .bTimedOut = TRUE,
         .strStatus = "HTTP/1.",
         .strEntries = Error("Retrieval timed out"),
         .nTimedOut = 1},
        {.pszName = "text without a status code",
         .bNoDate = TRUE,
         .strStatus = "Garbage",
         .strEntries = Error("Garbage")},
        {.pszName = "dated at the reference time",
         .nStatus = 200,
         .strStatus = "OK",
         .tModified = 1000,
         .strModified = "D",
         .strEntries = Modified("D")},
        {.pszName = "dated after the reference time",
         .nStatus = 200,
         .strStatus = "OK",
         .tModified = 2000,
         .strModified = "D",
         .strEntries = Modified("D")},
        {.pszName = "dated before the reference time",
         .nStatus = 200,
         .strStatus = "OK",
         .tModified = 999,
         .strModified = "D"},
        {.pszName = "no date, unknown dates listed",
         .bNoDate = TRUE,
         .nStatus = 200,
         .strStatus = "OK",
         .strEntries = Modified("N/A")},
        {.pszName = "no date, unknown dates not listed", .nStatus = 200, .strStatus = "OK"},
        {.pszName = "empty date field lists every dated document",
         .tDate = 0,
         .nStatus = 200,
         .strStatus = "OK",
         .tModified = 5,
         .strModified = "D",
         .strEntries = Modified("D")},
        {.pszName = "last visit after the modification",
         .bLastVisit = TRUE,
         .tLastVisit = 3000,
         .nStatus = 200,
         .strStatus = "OK",
         .tModified = 2000,
         .strModified = "D"},
        {.pszName = "last visit before the modification wins over a later date",
         .tDate = 5000,
         .bLastVisit = TRUE,
         .tLastVisit = 1500,
         .nStatus = 200,
         .strStatus = "OK",
         .tModified = 2000,
         .strModified = "D",
         .strEntries = strEntry +
                       "<dt><b>Modified: </b>D<dd><b>Visited: </b>Thu Jan 01 00:25:00 1970\n" +
                       strEnd},
        {.pszName = "last visit 0 uses the run's date",
         .tDate = 3000,
         .bLastVisit = TRUE,
         .tLastVisit = 0,
         .nStatus = 200,
         .strStatus = "OK",
         .tModified = 2000,
         .strModified = "D"},
        {.pszName = "no last visit uses the run's date",
         .tDate = 3000,
         .bLastVisit = TRUE,
         .tLastVisit = -1,
         .nStatus = 200,
         .strStatus = "OK",
         .tModified = 2000,
         .strModified = "D"},
        {.pszName = "last visit not asked for",
         .tLastVisit = 3000,
         .nStatus = 200,
         .strStatus = "OK",
         .tModified = 2000,
         .strModified = "D",
         .strEntries = Modified("D")},
        {.pszName = "moved to an address on the list, in other letter case",
         .nStatus = 301,
         .strStatus = "Moved Permanently",
         .strLocation = "HTTP://H/OTHER",
         .strEntries = Moved("HTTP://H/OTHER")},
        {.pszName = "moved to its own address",
         .nStatus = 302,
         .strStatus = "Found",
         .strLocation = "http://h/a",
         .strEntries = Moved("http://h/a")},
        {.pszName = "moved to a new address",
         .nStatus = 302,
         .strStatus = "Found",
         .strLocation = "http://h/new",
         .strEntries = Moved("http://h/new"),
         .bRetry = TRUE,
         .strURL = "http://h/new"},
        {.pszName = "moved without a location", .nStatus = 302, .strStatus = "Found"},
        {.pszName = "401", .nStatus = 401, .strStatus = "Unauthorized", .bRetry = TRUE},
        {.pszName = "407", .nStatus = 407, .strStatus = "Proxy Auth", .bRetry = TRUE},
        {.pszName = "404, errors listed",
         .bNoDate = TRUE,
         .nStatus = 404,
         .strStatus = "Not Found",
         .strEntries = Error("404. Not Found")},
        {.pszName = "404, errors not listed", .nStatus = 404, .strStatus = "Not Found"},
        {.pszName = "201 is above 200: an error",
         .bNoDate = TRUE,
         .nStatus = 201,
         .strStatus = "Created",
         .strEntries = Error("201. Created")},
        {.pszName = "error timed out after its status line",
         .bNoDate = TRUE,
         .bTimedOut = TRUE,
         .nStatus = 500,
         .strStatus = "Server Error",
         .strEntries = Error("500. Retrieval timed out"),
         .nTimedOut = 1},
        {.pszName = "200 timed out after its status line is still judged",
         .bTimedOut = TRUE,
         .nStatus = 200,
         .strStatus = "OK",
         .tModified = 2000,
         .strModified = "D",
         .strEntries = Modified("D"),
         .nTimedOut = 1},
        {.pszName = "200 without reason text counts as timed out",
         .nStatus = 200,
         .tModified = 2000,
         .strModified = "D",
         .strEntries = Modified("D"),
         .nTimedOut = 1},
        {.pszName = "100 goes through the modification test",
         .nStatus = 100,
         .strStatus = "Continue",
         .tModified = 2000,
         .strModified = "D",
         .strEntries = Modified("D")},
        {.pszName = "a negative code goes through the modification test",
         .nStatus = -5,
         .tModified = 2000,
         .strModified = "D",
         .strEntries = Modified("D"),
         .nTimedOut = 1},
    };
}

TEST_F(JudgeTest, OutcomeOfEachAnswer) {
    for (const JudgeCase& c : Cases()) {
        SCOPED_TRACE(c.pszName);
        StartRun(c.tDate, c.bNoDate, c.bLastVisit);
        CAnchor* pAnchor = AddAnchor("http://h/a", "A");
        AddAnchor("http://h/Other", "Other");
        pAnchor->m_tLastVisit = c.tLastVisit;
        pAnchor->m_bTimedOut = c.bTimedOut;
        pAnchor->m_nStatus = c.nStatus;
        pAnchor->m_strStatus = c.strStatus;
        pAnchor->m_tModified = c.tModified;
        pAnchor->m_strModified = c.strModified;
        pAnchor->m_strLocation = c.strLocation;

        pAnchor->Judge();

        EXPECT_EQ(Entries(), c.strEntries);
        EXPECT_EQ(m_pRefs->m_bRetry, c.bRetry);
        EXPECT_EQ(pAnchor->m_bJudged, !c.bRetry);
        EXPECT_EQ(pAnchor->m_nRetries, c.bRetry ? 1 : 0);
        EXPECT_EQ(m_pRefs->m_nTimedOut, c.nTimedOut);
        EXPECT_EQ(pAnchor->m_strURL, c.strURL);
        m_pRefs.reset();
    }
}

TEST_F(JudgeTest, AnAttemptIsJudgedOnce) {
    StartRun(0, TRUE, FALSE);
    CAnchor* pAnchor = AddAnchor("http://h/a", "A");
    SetAnswer(pAnchor, 404, "Not Found");
    pAnchor->Judge();
    m_pRefs->m_bRetry = TRUE;
    pAnchor->Judge();
    EXPECT_EQ(Entries(), Error("404. Not Found"));
    EXPECT_FALSE(m_pRefs->m_bRetry);
    EXPECT_EQ(m_pRefs->m_nTimedOut, 0);
}

TEST_F(JudgeTest, ProxyChallengeAsksForProxyCredentialsAnew) {
    StartRun(0, FALSE, FALSE);
    CAnchor* pAnchor = AddAnchor("http://h/a", "A");
    theApp.m_bUseProxyAuth = FALSE;
    theApp.m_strProxyAuth = "dXNlcjpwdw==";
    SetAnswer(pAnchor, 407, "Proxy Authentication Required");
    pAnchor->Judge();
    EXPECT_TRUE(theApp.m_bUseProxyAuth);
    EXPECT_EQ(theApp.m_strProxyAuth, "");
    EXPECT_TRUE(m_pRefs->m_bRetry);
    theApp.m_bUseProxyAuth = FALSE;
}

TEST_F(JudgeTest, MovedThenModifiedListsBoth) {
    StartRun(1000, FALSE, FALSE);
    CAnchor* pAnchor = AddAnchor("http://h/a", "A");
    SetAnswer(pAnchor, 302, "Found", "http://h/new");
    pAnchor->Judge();
    ASSERT_TRUE(m_pRefs->m_bRetry);
    SetAnswer(pAnchor, 200, "OK");
    pAnchor->m_tModified = 2000;
    pAnchor->m_strModified = "D";
    pAnchor->Judge();
    EXPECT_EQ(Entries(), Moved("http://h/new") +
                             "<li><A HREF=\"http://h/new\">A</A><dl>\r\n<dt><b>Modified: </b>D" +
                             strEnd);
    EXPECT_FALSE(m_pRefs->m_bRetry);
    EXPECT_EQ(pAnchor->m_nRetries, 0);
}

// Ten retries in a row are taken; the eleventh is refused with an error
// entry from the last answer, and the count starts again afterwards.
TEST_F(JudgeTest, RetriesInARowAreBounded) {
    struct LimitCase {
        const char* pszName;
        int nStatus;
        const char* pszStatus;
        BOOL bRedirectCircle;
        std::string strLastEntries = {};
    };
    const std::vector<LimitCase> cases = {
        {"401 again and again", 401, "Unauthorized", FALSE, Error("401. Unauthorized")},
        {"407 again and again", 407, "Proxy Authentication Required", FALSE,
         Error("407. Proxy Authentication Required")},
        {"redirect circle", 302, "Found", TRUE, Moved("http://h/b") + Error("302. Found")},
    };
    for (const LimitCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        StartRun(0, TRUE, FALSE);
        CAnchor* pAnchor = AddAnchor("http://h/a", "A");
        auto answer = [&](int nAttempt) {
            std::string strLocation = {};
            if (c.bRedirectCircle) strLocation = nAttempt % 2 == 0 ? "http://h/b" : "http://h/a";
            SetAnswer(pAnchor, c.nStatus, c.pszStatus, strLocation);
        };
        for (int i = 0; i < 10; ++i) {
            answer(i);
            pAnchor->Judge();
            ASSERT_TRUE(m_pRefs->m_bRetry) << "attempt " << i;
        }
        std::size_t nBefore = ReadPage().size();
        answer(10);
        pAnchor->Judge();
        EXPECT_FALSE(m_pRefs->m_bRetry);
        EXPECT_EQ(pAnchor->m_nRetries, 0);
        EXPECT_EQ(ReadPage().substr(nBefore), c.strLastEntries);

        // A new round of retries is allowed again.
        pAnchor->m_bJudged = FALSE;
        answer(0);
        pAnchor->Judge();
        EXPECT_TRUE(m_pRefs->m_bRetry);
        m_pRefs.reset();
    }
    theApp.m_bUseProxyAuth = FALSE;
}

TEST_F(JudgeTest, AnyOtherOutcomeEndsTheRetriesInARow) {
    StartRun(0, FALSE, FALSE);
    CAnchor* pAnchor = AddAnchor("http://h/a", "A");
    for (int i = 0; i < 9; ++i) {
        SetAnswer(pAnchor, 401, "Unauthorized");
        pAnchor->Judge();
    }
    SetAnswer(pAnchor, 200, "OK");
    pAnchor->Judge();
    EXPECT_EQ(pAnchor->m_nRetries, 0);
    for (int i = 0; i < 10; ++i) {
        pAnchor->m_bJudged = FALSE;
        SetAnswer(pAnchor, 401, "Unauthorized");
        pAnchor->Judge();
        EXPECT_TRUE(m_pRefs->m_bRetry) << "retry " << i;
    }
}

}  // namespace
