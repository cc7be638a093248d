// ParseResponse: raw answers to the anchor's answer fields.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "app/main_app.h"
#include "retrieval/retrieval.h"
#include "run/auth_lines.h"
#include "support/test_link.h"

namespace {

// One row of the table: the raw answer and the state before it, then the values the test compares
// afterwards. A field a row does not name keeps its default and is still compared, so a row
// without strLocation claims that no location was found. Designated initializers must follow the
// order of the fields here, so a new field goes where the rows can name it in order.
struct ResponseCase {
    const char* pszName;
    std::string strAnswer = {};
    BOOL bTimedOut = FALSE;
    BOOL bAuthBefore = FALSE;  // a challenge was seen in an earlier attempt
    // expected
    std::string strVersion = {};
    int nStatus = 0;
    std::string strStatus = {};
    std::string strModified = {};
    // Stays 0 in the rows whose answer has no Last-Modified field of its own.
    time64 tModified = 0;
    std::string strLocation = {};
    // TRUE when the answer itself must leave a challenge on the anchor. A 401 alone is not enough:
    // the row with "Basic" and no realm expects FALSE.
    BOOL bAuth = FALSE;
    // Expected bTried of the anchor's challenge. It takes a challenge from an earlier attempt and
    // a new one in this answer, so it goes with bAuthBefore.
    BOOL bAuthTried = FALSE;
    std::string strRealm = {};
};

const std::string strDate = "Thu, 17 Aug 1995 12:30:45 GMT";
// strDate in seconds since 1970, UTC: 9359 days of 86400 seconds make 808617600, and 12:30:45 adds
// 45045.
constexpr time64 tDate = 808662645;

std::vector<ResponseCase> Cases() {
    // The expected reason text starts four characters after the start of the code, the room of
    // three digits and a blank. So "99999999999 Big" loses "9999" and leaves "9999999 Big", and
    // "-5 x" leaves nothing. Where no code follows the first blank, the whole header is the status
    // text, its line breaks included but without the empty line that ends it.
    return {
        {.pszName = "status line and date, CR LF",
         .strAnswer = "HTTP/1.0 200 OK\r\nLast-Modified: " + strDate + "\r\n\r\n",
         .strVersion = "HTTP/1.0",
         .nStatus = 200,
         .strStatus = "OK",
         .strModified = strDate,
         .tModified = tDate},
        {.pszName = "status line and date, bare LF",
         .strAnswer = "HTTP/1.0 200 OK\nLast-Modified: " + strDate + "\n\n",
         .strVersion = "HTTP/1.0",
         .nStatus = 200,
         .strStatus = "OK",
         .strModified = strDate,
         .tModified = tDate},
        {.pszName = "no empty line: the whole text is header",
         .strAnswer = "HTTP/1.0 302 Found\r\nLocation: http://h/new",
         .bTimedOut = TRUE,
         .strVersion = "HTTP/1.0",
         .nStatus = 302,
         .strStatus = "Found",
         .strLocation = "http://h/new"},
        {.pszName = "nothing after the code",
         .strAnswer = "HTTP/1.0 200\r\nServer: x\r\n\r\n",
         .strVersion = "HTTP/1.0",
         .nStatus = 200},
        {.pszName = "header ends inside the code",
         .strAnswer = "HTTP/1.0 20",
         .strVersion = "HTTP/1.0",
         .nStatus = 20},
        {.pszName = "reason text is the rest of the status line",
         .strAnswer = "HTTP/1.0 404 Not Found\r\n\r\n",
         .strVersion = "HTTP/1.0",
         .nStatus = 404,
         .strStatus = "Not Found"},
        {.pszName = "no blank at all",
         .strAnswer = "Garbage\r\n\r\nbody text",
         .strStatus = "Garbage"},
        {.pszName = "no code after the first blank",
         .strAnswer = "Not an answer\r\nX: y\r\n\r\n",
         .strVersion = "Not",
         .strStatus = "Not an answer\r\nX: y"},
        {.pszName = "empty answer", .strAnswer = "", .bTimedOut = TRUE},
        {.pszName = "header names in any case, values keep theirs",
         .strAnswer = "HTTP/1.0 200 OK\r\nlast-modified: " + strDate +
                      "\r\nlocation: http://H/Mixed\r\n\r\n",
         .strVersion = "HTTP/1.0",
         .nStatus = 200,
         .strStatus = "OK",
         .strModified = strDate,
         .tModified = tDate,
         .strLocation = "http://H/Mixed"},
        {.pszName = "location stops at a blank",
         .strAnswer = "HTTP/1.0 301 Moved\r\nLocation: http://h/new more text\r\n\r\n",
         .strVersion = "HTTP/1.0",
         .nStatus = 301,
         .strStatus = "Moved",
         .strLocation = "http://h/new"},
        {.pszName = "a name counts at the start of a line only: Content-Location first",
         .strAnswer =
             "HTTP/1.0 301 Moved\r\nContent-Location: http://h/c\r\nLocation: http://h/l\r\n\r\n",
         .strVersion = "HTTP/1.0",
         .nStatus = 301,
         .strStatus = "Moved",
         .strLocation = "http://h/l"},
        {.pszName = "longer names ending the same and names inside values are not fields",
         .strAnswer = "HTTP/1.0 200 OK\r\nX-Last-Modified: " + strDate +
                      "\r\nLink: <x>; rel=\"Location: http://h/v\"\r\n"
                      "X-WWW-Authenticate: Basic realm=\"fake\"\r\n\r\n",
         .strVersion = "HTTP/1.0",
         .nStatus = 200,
         .strStatus = "OK"},
        {.pszName = "bare LF lines, the real field after a longer one",
         .strAnswer = "HTTP/1.0 401 No\nProxy-WWW-Authenticate: Basic realm=a\n"
                      "WWW-Authenticate: Basic realm=b\nlast-modified: " +
                      strDate + "\n\n",
         .strVersion = "HTTP/1.0",
         .nStatus = 401,
         .strStatus = "No",
         .strModified = strDate,
         .tModified = tDate,
         .bAuth = TRUE,
         .strRealm = "b"},
        {.pszName = "the body is not searched",
         .strAnswer = "HTTP/1.0 200 OK\r\n\r\nLocation: http://h/body\r\n",
         .strVersion = "HTTP/1.0",
         .nStatus = 200,
         .strStatus = "OK"},
        {.pszName = "the earlier empty line ends the header",
         .strAnswer = "HTTP/1.0 200 OK\n\nLocation: http://h/x\r\n\r\n",
         .strVersion = "HTTP/1.0",
         .nStatus = 200,
         .strStatus = "OK"},
        {.pszName = "quoted realm of two words",
         .strAnswer =
             "HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"Two Words\"\r\n\r\n",
         .strVersion = "HTTP/1.0",
         .nStatus = 401,
         .strStatus = "Unauthorized",
         .bAuth = TRUE,
         .strRealm = "Two Words"},
        {.pszName = "bare realm stops at a blank",
         .strAnswer =
             "HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=Two Words\r\n\r\n",
         .strVersion = "HTTP/1.0",
         .nStatus = 401,
         .strStatus = "Unauthorized",
         .bAuth = TRUE,
         .strRealm = "Two"},
        {.pszName = "quoted realm without its closing quote",
         .strAnswer = "HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"open",
         .strVersion = "HTTP/1.0",
         .nStatus = 401,
         .strStatus = "Unauthorized",
         .bAuth = TRUE,
         .strRealm = "open"},
        {.pszName = "second challenge: the first credentials were refused",
         .strAnswer = "HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"r\"\r\n\r\n",
         .bAuthBefore = TRUE,
         .strVersion = "HTTP/1.0",
         .nStatus = 401,
         .strStatus = "Unauthorized",
         .bAuth = TRUE,
         .bAuthTried = TRUE,
         .strRealm = "r"},
        {.pszName = "challenge without a realm changes nothing",
         .strAnswer = "HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic\r\n\r\n",
         .strVersion = "HTTP/1.0",
         .nStatus = 401,
         .strStatus = "Unauthorized"},
        {.pszName = "a code too large for int is held at its limit",
         .strAnswer = "HTTP/1.0 99999999999 Big\r\n\r\n",
         .strVersion = "HTTP/1.0",
         .nStatus = INT_MAX,
         .strStatus = "9999999 Big"},
        {.pszName = "negative code",
         .strAnswer = "HTTP/1.0 -5 x\r\n\r\n",
         .strVersion = "HTTP/1.0",
         .nStatus = -5},
    };
}

class ResponseTest : public ::testing::Test {
  protected:
    // Puts the process-wide state these tests depend on into a known form before each of them.
    void SetUp() override {
        // Pins the zone so that tDate holds on a machine in any time zone; tzset makes the C
        // library take up the changed variable.
        setenv("TZ", "UTC", 1);
        tzset();
        // theApp outlives each test, and the proxy test leaves "The Proxy" in it, which would fail
        // the check for an empty realm in the other test.
        theApp.m_strProxyRealm.clear();
    }
};

TEST_F(ResponseTest, FieldsFromRawAnswers) {
    for (const ResponseCase& c : Cases()) {
        SCOPED_TRACE(c.pszName);
        CTestLink anchor("http://h/a", theApp);
        // Plays the earlier attempt: a challenge for the anchor's own server, its default port
        // written out, is there before the answer is looked at.
        if (c.bAuthBefore) anchor.Challenge().strSpace = "http://h:80";
        // The parser takes a writable, zero-terminated buffer, so each row gets a copy of its own
        // and c.strAnswer stays as the reference for the comparison below.
        std::vector<char> buf(c.strAnswer.begin(), c.strAnswer.end());
        buf.push_back('\0');
        CAnswer answer;
        ParseResponse(buf.data(), c.bTimedOut, &answer);
        // Works on the fields ParseResponse has filled in, so it has to come second. It moves a
        // challenge from the answer to the anchor or to the application.
        NoteChallenges(anchor, answer, theApp);

        // The added zero is left out of the comparison. The length comes from the buffer and not
        // from a search for a zero, so a zero left in the middle of the text would show up as a
        // difference.
        EXPECT_EQ(std::string(buf.data(), buf.size() - 1), c.strAnswer) << "buffer changed";
        EXPECT_EQ(answer.m_bTimedOut, c.bTimedOut);
        EXPECT_EQ(answer.m_strVersion, c.strVersion);
        EXPECT_EQ(answer.m_nStatus, c.nStatus);
        EXPECT_EQ(answer.m_strStatus, c.strStatus);
        EXPECT_EQ(answer.m_strModified, c.strModified);
        EXPECT_EQ(answer.m_tModified, c.tModified);
        EXPECT_EQ(answer.m_strLocation, c.strLocation);
        const CChallenge* pChallenge = anchor.FindChallenge();
        // A challenge from the earlier attempt is still there after the answer, so either source
        // explains one.
        EXPECT_EQ(pChallenge != nullptr, c.bAuth || c.bAuthBefore);
        EXPECT_EQ(pChallenge != nullptr && pChallenge->bTried, c.bAuthTried != FALSE);
        EXPECT_EQ(pChallenge != nullptr ? pChallenge->strRealm : "", c.strRealm);
        // These rows only ask for the server's credentials, and none of that may end up as the
        // proxy's realm.
        EXPECT_EQ(theApp.m_strProxyRealm, "");
    }
}

// The realm of a 407 belongs to the proxy, which all links share, so it is kept in theApp and the
// anchor must stay without a challenge. Otherwise the link would look as if its own server had
// asked.
TEST_F(ResponseTest, ProxyChallengeGoesToTheApplication) {
    std::string strAnswer =
        "HTTP/1.0 407 Proxy Authentication Required\r\n"
        "Proxy-Authenticate: Basic realm=\"The Proxy\"\r\n\r\n";
    std::vector<char> buf(strAnswer.begin(), strAnswer.end());
    buf.push_back('\0');
    CTestLink anchor("http://h/a", theApp);
    CAnswer answer;
    ParseResponse(buf.data(), FALSE, &answer);
    NoteChallenges(anchor, answer, theApp);
    EXPECT_EQ(answer.m_nStatus, 407);
    EXPECT_EQ(answer.m_strStatus, "Proxy Authentication Required");
    EXPECT_EQ(theApp.m_strProxyRealm, "The Proxy");
    EXPECT_FALSE(anchor.HasChallenge());
    // The string is built up to the first zero, so a cut left in the buffer would make it shorter
    // than strAnswer.
    EXPECT_EQ(std::string(buf.data()), strAnswer);
}

}  // namespace
