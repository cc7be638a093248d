// Judge: the verdict on one answer, read back as the result page's entries it
// makes.
#include "run/judge.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "anchors/references.h"
#include "platform/clock.h"
#include "platform/net_failure.h"
#include "report/result_page.h"
#include "run/current_addresses.h"

namespace {

const std::string strEntry = "<li><A HREF=\"http://h/a\">A</A><dl>\r\n";
const std::string strEnd = "</dl>\r\n";
std::string Error(const std::string& str) {
    return strEntry + "<dt><b>Error: </b>" + str + strEnd;
}
// Serves for a date and for "N/A" alike. The case that also shows a visit builds its string by
// hand, because the Visited part comes before strEnd.
std::string Modified(const std::string& str) {
    return strEntry + "<dt><b>Modified: </b>" + str + strEnd;
}
// Only the 301 case passes true; the 302 cases rely on the default and expect the "temporarily"
// wording.
std::string Moved(const std::string& str, bool bPermanent = false) {
    return strEntry +
           (bPermanent ? "<dt><b>Document moved permanently to: </b>"
                       : "<dt><b>Document moved temporarily to: </b>") +
           str + strEnd;
}

// One row of the table. The rows use designated initializers, which must follow the order of
// declaration, so moving a field here breaks them. Fields left out keep their defaults, which
// together mean: nothing received, errors not listed, no entry expected, no retry.
struct JudgeCase {
    const char* pszName;
    // the run
    time64 tDate = 1000;
    // When TRUE the run also lists errors and documents without a date. Moves do not need it:
    // their cases expect an entry while it is FALSE.
    BOOL bNoDate = FALSE;
    // tLastVisit counts only when this is TRUE: with it FALSE, a visit at 3000 does not hide a
    // document modified at 2000.
    BOOL bLastVisit = FALSE;
    // the anchor and its answer
    time64 tLastVisit = -1;
    // A time-out does not settle the verdict alone. With status 200 the date is still judged, with
    // 500 the reason text gives way to "Retrieval timed out", and in both cases the time-out is
    // counted.
    BOOL bTimedOut = FALSE;
    // 0 means that no status code came. Codes 100 and 200 go on to the modification test, and 201
    // is already an error. 99, 600 and -5 fall outside the valid range; 600 is shown with its
    // number, -5 without it.
    int nStatus = 0;
    std::string strStatus = {};
    // 0 means no date: such a document is shown as "N/A" if bNoDate is set and is left out
    // otherwise.
    time64 tModified = 0;
    // The page shows this text as it came, not a date made from tModified, so a plain "D" is
    // enough to recognize it.
    std::string strModified = {};
    std::string strLocation = {};
    // expected
    std::string strEntries = {};
    // TRUE for whatever asks for another request: a move to an address not on the list, a 401 or a
    // 407. Which of them it was is left to WhatEachChallengeAsksFor.
    BOOL bRetry = FALSE;
    int nTimedOut = 0;
    // The address the next request would go to. It differs from the anchor's own only when a move
    // is followed.
    std::string strURL = "http://h/a";
};

// The date limit is inclusive: with tDate 1000, documents dated 1000 and 2000 are listed and 999
// is not. A usable last visit replaces tDate: a visit at 1500 lists a document of 2000 although
// tDate is 5000. Visits of 0 and -1 fall back to tDate.
std::vector<JudgeCase> Cases() {
    return {
        {.pszName = "nothing received, errors listed",
         .bNoDate = TRUE,
         .strEntries = Error("No answer from the server")},
        {.pszName = "nothing received, errors not listed"},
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
         .strEntries = Moved("http://h/OTHER", true)},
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
        {.pszName = "200 without reason text is judged, and is no time-out",
         .nStatus = 200,
         .tModified = 2000,
         .strModified = "D",
         .strEntries = Modified("D")},
        {.pszName = "100 goes through the modification test",
         .nStatus = 100,
         .strStatus = "Continue",
         .tModified = 2000,
         .strModified = "D",
         .strEntries = Modified("D")},
        {.pszName = "a negative code is an invalid status line",
         .bNoDate = TRUE,
         .nStatus = -5,
         .tModified = 2000,
         .strModified = "D",
         .strEntries = Error("Invalid status line")},
        {.pszName = "a code above 599 is an invalid status line",
         .bNoDate = TRUE,
         .nStatus = 600,
         .strStatus = "Odd",
         .strEntries = Error("600. Invalid status line")},
        {.pszName = "99 is an invalid status line", .nStatus = 99, .strStatus = "Low"},
        {.pszName = "a status line cut off by the time-out is a time-out",
         .bNoDate = TRUE,
         .bTimedOut = TRUE,
         .nStatus = 2,
         .strEntries = Error("2. Retrieval timed out"),
         .nTimedOut = 1},
    };
}

// The entries a verdict makes, as the page writes them for an anchor "A" at
// http://h/a (only those the run lists).
std::string PageEntries(const CVerdict& verdict, BOOL bLastVisit, time64 tLastVisit) {
    // No entry and an unlisted entry both give an empty string, so an empty strEntries in the
    // table does not tell them apart.
    if (!verdict.bEntry || !verdict.entry.bListed) return {};
    CEntry entry = verdict.entry;
    // The contexts built from the table carry no address, so the anchor's is filled in here, on a
    // copy, as the verdict is const.
    entry.strURL = "http://h/a";
    return ClassicEntry(entry, "A", bLastVisit, tLastVisit);
}

TEST(JudgeTest, OutcomeOfEachAnswer) {
    // The Visited time is written in local time. The expected 00:25:00 for 1500 seconds holds only
    // in UTC, and tzset makes the C library take up the new zone.
    setenv("TZ", "UTC", 1);
    tzset();
    CReferences refs;
    for (const char* pszURL : {"http://h/a", "http://h/Other"}) {
        refs.m_anchors.push_back(std::make_unique<CAnchor>());
        refs.m_anchors.back()->SetURL(pszURL);
    }
    const CCurrentAddresses onList(refs);
    for (const JudgeCase& c : Cases()) {
        // The checks below do not stop the loop, so a failure needs the name of its case.
        SCOPED_TRACE(c.pszName);
        CAnswer answer;
        answer.m_bTimedOut = c.bTimedOut;
        answer.m_nStatus = c.nStatus;
        answer.m_strStatus = c.strStatus;
        answer.m_tModified = c.tModified;
        answer.m_strModified = c.strModified;
        answer.m_strLocation = c.strLocation;
        CJudgeContext context;
        context.tDate = c.tDate;
        context.bNoDate = c.bNoDate;
        context.bLastVisit = c.bLastVisit;
        context.tLastVisit = c.tLastVisit;
        context.pOnList = &onList;

        CVerdict verdict = Judge(answer, context);

        EXPECT_EQ(PageEntries(verdict, c.bLastVisit, c.tLastVisit), c.strEntries);
        EXPECT_EQ(verdict.next != CVerdict::Next::none, c.bRetry != FALSE);
        EXPECT_EQ(verdict.bTimedOut ? 1 : 0, c.nTimedOut);
        // strRetryURL is read only for retryAt. After a 401 or 407 the same address is asked
        // again, so the anchor's own stands in.
        EXPECT_EQ(verdict.next == CVerdict::Next::retryAt ? verdict.strRetryURL : "http://h/a",
                  c.strURL);
    }
}

// What ended a retrieval that brought no answer, in the page's words.
TEST(JudgeTest, FailureReasons) {
    struct Case {
        const char* pszName;
        CAnswer::End end;
        CNetFailure failure;
        const char* pszExpected;
    };
    // Reset and broken pipe share one text. An error without words of its own shows a number in
    // the Winsock numbering, 10013 for EACCES, and not the errno value of the system.
    const Case cases[] = {
        {"closed at once", CAnswer::End::closed, {}, "No answer from the server"},
        {"no such host", CAnswer::End::closed, CNetFailure::HostNotFound("h"), "Host not found"},
        {"refused", CAnswer::End::closed, CNetFailure::FromErrno(ECONNREFUSED),
         "Connection refused"},
        {"reset", CAnswer::End::closed, CNetFailure::FromErrno(ECONNRESET), "Connection reset"},
        {"broken pipe", CAnswer::End::closed, CNetFailure::FromErrno(EPIPE), "Connection reset"},
        {"unreachable", CAnswer::End::closed, CNetFailure::FromErrno(EHOSTUNREACH),
         "Host unreachable"},
        {"another error", CAnswer::End::closed, CNetFailure::FromErrno(EACCES),
         "Connection failed (error 10013)"},
        {"timed out", CAnswer::End::timedOut, {}, "Retrieval timed out"},
        {"skipped", CAnswer::End::skipped, {}, "Skipped"},
        {"stopped", CAnswer::End::stopped, {}, "Stopped"},
        {"the transport knows better", CAnswer::End::closed,
         CNetFailure::Tls("Certificate expired"), "Certificate expired"},
        {"timed out in the handshake", CAnswer::End::timedOut, {}, "Retrieval timed out"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        CAnswer answer;
        answer.m_end = c.end;
        // The answer records a time-out twice, in m_end and in this flag; both are set so that
        // they agree.
        answer.m_bTimedOut = c.end == CAnswer::End::timedOut;
        answer.m_failure = c.failure;
        EXPECT_EQ(FailureReason(answer), c.pszExpected);
        CVerdict verdict = Judge(answer, {});
        // The text is compared directly and not through PageEntries, so the check does not depend
        // on whether the run lists errors.
        EXPECT_EQ(verdict.entry.strText, c.pszExpected);
        EXPECT_EQ(verdict.bTimedOut, c.end == CAnswer::End::timedOut);
    }
    // A status line came: the server's reason, whatever ended the retrieval.
    CAnswer answer;
    answer.m_nStatus = 503;
    answer.m_end = CAnswer::End::skipped;
    // A code without reason text gets this placeholder; "Skipped" must not appear, although m_end
    // says so.
    EXPECT_EQ(FailureReason(answer), "(no reason given)");
    answer.m_strStatus = "Busy";
    EXPECT_EQ(FailureReason(answer), "Busy");
}

// What a run that shares its answers keeps of one, and judges: a text that
// is no HTTP shown escaped, every text bounded, the verdicts as they were.
TEST(JudgeTest, AKeptAnswer) {
    // Control characters and bytes outside ASCII are escaped one by one, so a two-byte UTF-8
    // letter gives two escapes. The backslash is escaped as well, or text containing one could
    // pass for an escape. 40 characters are shown whole; the 41st is replaced by "...".
    const std::pair<std::string, std::string> texts[] = {
        {"SSH-2.0-OpenSSH_9.2p1 Debian-2\r\n",
         "Invalid status line (SSH-2.0-OpenSSH_9.2p1 Debian-2\\x0d\\x0a)"},
        {"\x7f\\ \xc3\xbc\t", "Invalid status line (\\x7f\\x5c \\xc3\\xbc\\x09)"},
        {std::string(40, 'x'), "Invalid status line (" + std::string(40, 'x') + ")"},
        {std::string(41, 'x'), "Invalid status line (" + std::string(40, 'x') + "...)"},
    };
    for (const auto& [strText, strShown] : texts) {
        SCOPED_TRACE(strText);
        CAnswer answer;
        answer.m_strStatus = strText;
        // Changes the answer in place and has to come before the reason is asked for: in the
        // table, "Garbage" is judged without this step and appears bare.
        KeepAnswer(&answer);
        EXPECT_EQ(FailureReason(answer), strShown);
        EXPECT_EQ(Judge(answer, {}).entry.strText, strShown);
    }
    // Cut off by the time-out, the text may be a line not yet whole.
    CAnswer cut;
    // Without a status code the text is cut to 64 characters, much shorter than the 1024 allowed
    // to a reason text below. The time-out then decides the reason, not the odd text.
    cut.m_strStatus = std::string(500, 'H');
    cut.m_bTimedOut = TRUE;
    KeepAnswer(&cut);
    EXPECT_EQ(cut.m_strStatus.size(), 64u);
    EXPECT_EQ(FailureReason(cut), "Retrieval timed out");

    CAnswer big;
    big.m_nStatus = 301;
    big.m_strStatus = std::string(5000, 'r');
    // 20001 characters, well over 8 KiB. A shortened address would point somewhere else, so the
    // verdict must be an error and not a move to the part that was kept.
    big.m_strLocation = "/" + std::string(20000, 'l');
    big.m_strETag = std::string(3000, 'e');
    KeepAnswer(&big);
    EXPECT_EQ(big.m_strStatus.size(), 1024u);
    EXPECT_EQ(big.m_strETag.size(), 1024u);
    CJudgeContext context;
    // The Location starts with "/", so it has meaning only relative to this address.
    context.strURL = "http://h/a";
    EXPECT_EQ(Judge(big, context).entry.strText, "Bad redirect (longer than 8 KiB)");
}

// The table only knows that some retry follows; here the two kinds are told apart, since each asks
// for different credentials.
TEST(JudgeTest, WhatEachChallengeAsksFor) {
    CAnswer answer;
    answer.m_strStatus = "Unauthorized";
    answer.m_nStatus = 401;
    EXPECT_EQ(Judge(answer, {}).next, CVerdict::Next::retryWithAuth);
    // Only the code changes and the text still says "Unauthorized", so the choice must rest on the
    // number.
    answer.m_nStatus = 407;
    EXPECT_EQ(Judge(answer, {}).next, CVerdict::Next::retryWithProxyAuth);
    // A challenge makes no entry at all, which is stricter than the table's empty string, as that
    // would also fit an unlisted entry.
    EXPECT_FALSE(Judge(answer, {}).bEntry);
}

}  // namespace
