// Redirects as servers send them, servers that refuse HEAD or ask to wait,
// the User-Agent line, and the corrected anchor file, through the engine with
// scripted transports.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "report/result_page.h"
#include "support/engine_fixture.h"
#include "support/file_text.h"

namespace {

using namespace std::chrono_literals;

// Adds two readers to the engine fixture: Targets looks at what went out to the scripted
// transports, EntryTexts at what the sink got back. Both read state that is filled during a run,
// so they are called after RunToEnd.
class RedirectTest : public CEngineTest {
  protected:
    // The request line's target of every request, in order.
    std::vector<std::string> Targets() const {
        std::vector<std::string> targets;
        for (const std::string& strRequest : m_pTransports->m_requests) {
            // In "HEAD /a HTTP/1.0" the first space is at 4, so pos is 5. The next space is at 7,
            // and the two characters between them are "/a".
            auto pos = strRequest.find(' ') + 1;
            targets.push_back(strRequest.substr(pos, strRequest.find(' ', pos) - pos));
        }
        return targets;
    }
    std::vector<std::string> EntryTexts(std::size_t nLink = 0) const {
        std::vector<std::string> texts;
        // at() throws when the sink got fewer links than nLink, so a missing link fails the test
        // instead of reading past the vector.
        for (const CEntry& entry : m_pSink->m_links.at(nLink).entries)
            texts.push_back(entry.strText);
        return texts;
    }
};

// Builds a header-only answer. The reason phrase is "Moved" for every code, so only the number can
// tell the engine which kind of redirect it is. An empty strLocation still sends the Location
// line, with nothing after it.
std::string Redirect(int nCode, const std::string& strLocation) {
    return "HTTP/1.0 " + std::to_string(nCode) + " Moved\r\nLocation: " + strLocation + "\r\n\r\n";
}

TEST_F(RedirectTest, EveryRedirectCodeIsFollowedToTheResolvedAddress) {
    struct Case {
        int nCode;
        const char* pszLocation;
        const char* pszNext;  // the target of the request that follows
        bool bPermanent;
    };
    const Case cases[] = {
        {301, "http://h/abs", "/abs", true},
        {302, "/root/x.html", "/root/x.html", false},
        {303, "rel.html", "/dir/rel.html", false},
        {307, "../up.html", "/up.html", false},
        {308, "//h/scheme-relative", "/scheme-relative", true},
        {302, "?q=1", "/dir/page.html?q=1", false},
        {301, "other.html#frag", "/dir/other.html", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.nCode) + " " + c.pszLocation);
        // Fresh transports for each case, because /dir/page.html is scripted anew and Targets must
        // hold this case's requests alone. The engine of the turn before is already gone, as
        // pEngine lives inside the loop body.
        m_pTransports = std::make_unique<CScriptedTransports>();
        m_pTransports->Answer("/dir/page.html", Redirect(c.nCode, c.pszLocation));
        m_pTransports->Answer(c.pszNext, Reply200("Thu, 17 Aug 1995 12:30:45 GMT"));
        WriteAnchors({"http://h/dir/page.html"});
        auto pEngine = MakeEngine({});
        ASSERT_TRUE(RunToEnd(*pEngine));
        // Exactly two requests: the one that was redirected and the one to the resolved target. A
        // fragment that was sent along, or a further attempt, would show here.
        EXPECT_EQ(Targets(), (std::vector<std::string>{"/dir/page.html", c.pszNext}));
        const std::vector<CEntry>& entries = m_pSink->m_links.at(0).entries;
        // An assertion that ends the test, since the lines below index both entries.
        ASSERT_EQ(entries.size(), 2u);
        EXPECT_EQ(entries[0].kind, CEntry::Kind::moved);
        EXPECT_EQ(entries[0].strText, "http://h" + std::string(c.pszNext));
        EXPECT_EQ(entries[0].bPermanent, c.bPermanent);
        EXPECT_EQ(entries[1].kind, CEntry::Kind::modified);
        EXPECT_EQ(m_pSink->m_links[0].bPermanentMove, c.bPermanent);
    }
}

TEST_F(RedirectTest, ALocationThatIsNoWebAddressIsABadRedirect) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "Bad redirect (empty location)"},
        {"javascript:alert(1)", "Bad redirect (javascript: is not a web address)"},
        {"file:///etc/passwd", "Bad redirect (file: is not a web address)"},
    };
    for (const auto& [pszLocation, pszText] : cases) {
        SCOPED_TRACE(pszLocation);
        m_pTransports = std::make_unique<CScriptedTransports>();
        // The same code, 302, throughout, so the location alone decides the outcome.
        m_pTransports->Answer("/a", Redirect(302, pszLocation));
        WriteAnchors({"http://h/a"});
        auto pEngine = MakeEngine({});
        ASSERT_TRUE(RunToEnd(*pEngine));
        EXPECT_EQ(m_pTransports->m_requests.size(), 1u);  // no retry
        EXPECT_EQ(EntryTexts(), std::vector<std::string>{pszText});
        EXPECT_EQ(m_pSink->m_links[0].outcome, CLinkResult::Outcome::error);
    }
    // Over 8 KiB.
    m_pTransports = std::make_unique<CScriptedTransports>();
    // The slash and 9000 letters make 9001 characters, past the 8192 of 8 KiB. The address would
    // otherwise resolve on the same host, so length is the only ground for refusing it.
    m_pTransports->Answer("/a", Redirect(301, "/" + std::string(9000, 'x')));
    WriteAnchors({"http://h/a"});
    auto pEngine = MakeEngine({});
    ASSERT_TRUE(RunToEnd(*pEngine));
    EXPECT_EQ(EntryTexts(), std::vector<std::string>{"Bad redirect (longer than 8 KiB)"});
}

// "Already on the list" is where the list's links stand at that moment: an
// address a link has moved to is on it, one a link has moved away from no
// longer is (unless another link is there). One at a time, so the order of
// the moves is sure; the rule of one at a time with the classic page.
TEST_F(RedirectTest, OnTheListIsWhereTheLinksStandNow) {
    m_params.m_bClassic = true;
    m_pTransports->Answer("/a", Redirect(302, "/c"));  // the first link moves to /c
    m_pTransports->Answer("/a", Reply200("Thu, 17 Aug 1995 12:30:45 GMT"));
    m_pTransports->Answer("/c", Reply200("Thu, 17 Aug 1995 12:30:45 GMT"));
    m_pTransports->Answer("/x", Redirect(302, "/c"));  // where the first link stands: not followed
    m_pTransports->Answer("/y", Redirect(302, "/a"));  // where it stood: followed
    WriteAnchors({"http://h/a", "http://h/x", "http://h/y"});
    auto pEngine = MakeEngine({});
    ASSERT_TRUE(RunToEnd(*pEngine));
    EXPECT_EQ(Targets(), (std::vector<std::string>{"/a", "/c", "/x", "/y", "/a"}));
    EXPECT_EQ(EntryTexts(1), std::vector<std::string>{"http://h/c"});
    EXPECT_EQ(m_pSink->m_links[1].outcome, CLinkResult::Outcome::moved);
    ASSERT_EQ(m_pSink->m_links[2].entries.size(), 2u);
    EXPECT_EQ(m_pSink->m_links[2].strFinalURL, "http://h/a");
    // The list itself is as the file has it.
    EXPECT_EQ(pEngine->References().m_anchors[0]->m_strURL, "http://h/a");
    EXPECT_EQ(m_pSink->m_links[0].strURL, "http://h/a");
    EXPECT_EQ(m_pSink->m_links[0].strFinalURL, "http://h/c");
}

// One at a time with the classic page; otherwise a loop is one error (chains_test).
TEST_F(RedirectTest, ALoopOf308sEndsAtTheBound) {
    m_params.m_bClassic = true;
    m_pTransports->Answer("/a", Redirect(308, "/b"));
    m_pTransports->Answer("/b", Redirect(308, "/a"));
    WriteAnchors({"http://h/a"});
    auto pEngine = MakeEngine({});
    ASSERT_TRUE(RunToEnd(*pEngine));
    EXPECT_EQ(m_pTransports->m_requests.size(), 11u);
    const std::vector<CEntry>& entries = m_pSink->m_links.at(0).entries;
    EXPECT_EQ(entries.back().kind, CEntry::Kind::error);
    EXPECT_EQ(entries.back().nStatus, 308);
}

TEST_F(RedirectTest, AServerThatRefusesHeadIsAskedWithGetOnce) {
    // 405, then GET answers 200 with a date: judged as modified. The body is
    // never read: the exchange ends at the header.
    m_pTransports->Answer("/a", "HTTP/1.0 405 Method Not Allowed\r\n\r\n");
    // The second answer scripted for a path serves the second request to it. The body bytes follow
    // the header directly, so they are there to be read if the exchange did not end in time.
    m_pTransports->Answer("/a", Reply200("Thu, 17 Aug 1995 12:30:45 GMT") + std::string(100, 'b'));
    // 501, then GET answers 404: an error.
    m_pTransports->Answer("/b", "HTTP/1.0 501 Not Implemented\r\n\r\n");
    m_pTransports->Answer("/b", "HTTP/1.0 404 Not Found\r\n\r\n");
    // 405 to the GET as well: judged as it stands, no third request.
    m_pTransports->Answer("/c", "HTTP/1.0 405 Method Not Allowed\r\n\r\n");
    // /c has a single scripted answer, which serves the HEAD and the GET alike.
    WriteAnchors({"http://h/a", "http://h/b", "http://h/c"});
    auto pEngine = MakeEngine({});
    ASSERT_TRUE(RunToEnd(*pEngine));
    const std::vector<std::string>& requests = m_pTransports->m_requests;
    // Two requests for each of the three links. A third try for /c would make it seven.
    ASSERT_EQ(requests.size(), 6u);
    // rfind with position 0 can match only at the start, so this is a prefix test. Indexes 0 and 1
    // both belong to /a because its GET is taken before the next link starts.
    EXPECT_EQ(requests[0].rfind("HEAD /a HTTP/1.0\r\n", 0), 0u);
    EXPECT_EQ(requests[1].rfind("GET /a HTTP/1.0\r\n", 0), 0u);
    // The same header lines, only the method differs.
    EXPECT_EQ(requests[1].substr(3), requests[0].substr(4));
    EXPECT_EQ(m_pSink->m_links[0].outcome, CLinkResult::Outcome::modified);
    EXPECT_EQ(m_pSink->m_links[0].entries.size(), 1u);  // nothing about the fallback
    EXPECT_EQ(m_pSink->m_links[1].outcome, CLinkResult::Outcome::error);
    // The status reported is that of the GET, not the 501 that led to it.
    EXPECT_EQ(m_pSink->m_links[1].entries.at(0).nStatus, 404);
    EXPECT_EQ(m_pSink->m_links[2].entries.at(0).nStatus, 405);
}

TEST_F(RedirectTest, AServerThatAsksToWaitIsAskedOnceMoreAfterTheWait) {
    // The fixed time is Sun, 09 Sep 2001 01:46:40 GMT, which puts the Retry-After date of /date
    // exactly one second ahead.
    SetClockForTesting([] { return time64{1000000000}; });
    // Retry-After in seconds within the time-out: a timer, then the second ask.
    m_pTransports->Answer("/wait", "HTTP/1.0 429 Too Many Requests\r\nRetry-After: 1\r\n\r\n");
    m_pTransports->Answer("/wait", Reply200("Thu, 17 Aug 1995 12:30:45 GMT"));
    // As an HTTP date, one second on.
    m_pTransports->Answer("/date",
                          "HTTP/1.0 503 Service Unavailable\r\n"
                          "Retry-After: Sun, 09 Sep 2001 01:46:41 GMT\r\n\r\n");
    m_pTransports->Answer("/date", Reply200("Thu, 17 Aug 1995 12:30:45 GMT"));
    // Beyond the time-out (10 s): an error at once.
    m_pTransports->Answer("/long", "HTTP/1.0 429 Too Many Requests\r\nRetry-After: 120\r\n\r\n");
    // Asked to wait twice: an error after the second answer.
    m_pTransports->Answer("/again", "HTTP/1.0 503 Busy\r\nRetry-After: 0\r\n\r\n");
    // No Retry-After at all.
    m_pTransports->Answer("/none", "HTTP/1.0 503 Service Unavailable\r\n\r\n");
    WriteAnchors(
        {"http://h/wait", "http://h/date", "http://h/long", "http://h/again", "http://h/none"});
    // All five links are on host h, so both limits have to be five for them to be under way
    // together. The order of requests is then not fixed, and the checks below count targets
    // instead of comparing the list.
    auto pEngine = MakeEngine({.nInFlight = 5, .nPerHost = 5});
    // The steady clock is separate from the fixed one above, so it measures the time that really
    // passes.
    auto tBegin = std::chrono::steady_clock::now();
    ASSERT_TRUE(RunToEnd(*pEngine));
    // The one-second wait has to show in the run's length. The bound is 900 ms, so a timer that
    // fires slightly early still passes.
    EXPECT_GE(std::chrono::steady_clock::now() - tBegin, 900ms);
    SetClockForTesting({});

    EXPECT_EQ(m_pSink->m_links[0].outcome, CLinkResult::Outcome::modified);
    EXPECT_EQ(m_pSink->m_links[1].outcome, CLinkResult::Outcome::modified);
    EXPECT_EQ(EntryTexts(2),
              std::vector<std::string>{"Rate limited (429. Too Many Requests), retry after 120 s"});
    // "Busy" is the phrase from the scripted status line, while /none below shows the standard
    // one.
    EXPECT_EQ(EntryTexts(3), std::vector<std::string>{"Service unavailable (503. Busy)"});
    EXPECT_EQ(EntryTexts(4),
              std::vector<std::string>{"Service unavailable (503. Service Unavailable)"});
    std::vector<std::string> targets = Targets();
    EXPECT_EQ(std::count(targets.begin(), targets.end(), "/wait"), 2);
    EXPECT_EQ(std::count(targets.begin(), targets.end(), "/long"), 1);
    EXPECT_EQ(std::count(targets.begin(), targets.end(), "/again"), 2);
}

// One at a time, a link that waits out its Retry-After keeps its turn: the
// links after it start only when it is done. With more in flight the wait
// frees its slot, and the links after it go on meanwhile.
TEST_F(RedirectTest, AWaitKeepsItsTurnOnlyOneAtATime) {
    struct Case {
        int nInFlight;
        std::vector<std::string> first;  // the first request targets the server sees
    };
    const Case cases[] = {
        {1, {"/wait", "/wait", "/b", "/c", "/d", "/e"}},
        {3, {"/wait", "/b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nInFlight);
        m_pTransports = std::make_unique<CScriptedTransports>();
        m_pTransports->Answer("/wait", "HTTP/1.0 429 Too Many Requests\r\nRetry-After: 1\r\n\r\n");
        m_pTransports->Answer("/wait", Reply200("Thu, 17 Aug 1995 12:30:45 GMT"));
        for (const char* pszPath : {"/b", "/c", "/d", "/e"})
            m_pTransports->Answer(pszPath, Reply200("Thu, 17 Aug 1995 12:30:45 GMT"), 20);
        WriteAnchors({"http://h/wait", "http://h/b", "http://h/c", "http://h/d", "http://h/e"});
        auto pEngine = MakeEngine({.nInFlight = c.nInFlight, .nPerHost = c.nInFlight});
        ASSERT_TRUE(RunToEnd(*pEngine));
        std::vector<std::string> targets = Targets();
        ASSERT_EQ(targets.size(), 6u);
        targets.resize(c.first.size());
        EXPECT_EQ(targets, c.first);
        EXPECT_LE(m_pTransports->m_nMostInFlight, c.nInFlight);
        EXPECT_EQ(m_pSink->m_links.at(0).outcome, CLinkResult::Outcome::modified);
        EXPECT_EQ(SinkOrder(), (std::vector<int>{0, 1, 2, 3, 4}));
    }
}

// Skip with nothing in flight ends a link that waits out its Retry-After,
// with the answer that asked it to wait; the run goes on with the next link.
TEST_F(RedirectTest, SkipEndsAWait) {
    m_pTransports->Answer("/wait", "HTTP/1.0 429 Too Many Requests\r\nRetry-After: 8\r\n\r\n");
    m_pTransports->Answer("/b", Reply200("Thu, 17 Aug 1995 12:30:45 GMT"));
    WriteAnchors({"http://h/wait", "http://h/b"});
    auto pEngine = MakeEngine({});
    pEngine->Begin();
    ASSERT_TRUE(RunUntil([&] { return !m_pTransports->m_completed.empty(); }));
    ASSERT_TRUE(RunUntil([&] { return pEngine->InFlight() == 0; }));
    ASSERT_TRUE(m_observer.m_finished.empty());
    pEngine->Skip();
    EXPECT_EQ(m_observer.m_finished, std::vector<int>{0});  // at once, not after the wait
    ASSERT_TRUE(RunUntil([&] { return pEngine->IsFinished(); }));
    EXPECT_EQ(Targets(), (std::vector<std::string>{"/wait", "/b"}));
    EXPECT_EQ(EntryTexts(0),
              std::vector<std::string>{"Rate limited (429. Too Many Requests), retry after 8 s"});
    EXPECT_EQ(m_pSink->m_links.at(1).outcome, CLinkResult::Outcome::modified);
}

TEST_F(RedirectTest, TheUserAgentIsTheSettingsOne) {
    m_params.m_strUserAgent = "Mozilla/5.0 (X11; Linux x86_64)";
    m_pTransports->Answer("/a", "HTTP/1.0 200 OK\r\n\r\n");
    WriteAnchors({"http://h/a"});
    auto pEngine = MakeEngine({});
    ASSERT_TRUE(RunToEnd(*pEngine));
    ASSERT_EQ(m_pTransports->m_requests.size(), 1u);
    // The whole request is compared, so an extra header line or another order fails as well.
    EXPECT_EQ(m_pTransports->m_requests[0],
              "HEAD /a HTTP/1.0\r\nAccept: */*\r\nUser-Agent: Mozilla/5.0 (X11; Linux x86_64)\r\n"
              "Host: h\r\n\r\n");
}

// A bookmarks export as a browser writes it: CR LF line ends, ICON data,
// "&amp;" in other attributes. Only the HREFs of permanent moves that ended
// well are replaced in the copy; every other byte stays.
TEST_F(RedirectTest, TheCorrectedCopyDiffersOnlyInTheCorrectedHrefs) {
    const std::string strIcon = "data:image/png;base64,iVBORw0KGgo=&amp;x";
    // strHref goes in as it stands, so callers pass it already escaped, with "&amp;" for "&".
    auto link = [&](const std::string& strHref, const std::string& strTitle) {
        return "    <DT><A HREF=\"" + strHref + "\" ADD_DATE=\"1690000000\" ICON=\"" + strIcon +
               "\" TAGS=\"a&amp;b\">" + strTitle + "</A>\r\n";
    };
    const std::string strHead =
        "<!DOCTYPE NETSCAPE-Bookmark-file-1>\r\n<META HTTP-EQUIV=\"Content-Type\" "
        "CONTENT=\"text/html; charset=UTF-8\">\r\n<TITLE>Bookmarks</TITLE>\r\n<H1>Bookmarks</H1>"
        "\r\n<DL><p>\r\n    <DT><H3>Work</H3>\r\n    <DL><p>\r\n";
    const std::string strOriginal = strHead + link("http://h/chain?x=1&amp;y=2", "Chain") +
                                    link("http://h/temporary", "Temporary") +
                                    link("http://h/to-gone", "To a missing page") +
                                    "    </DL><p>\r\n</DL><p>\r\n";
    // Binary mode keeps each CR LF as written. The stream is a temporary, so the file is closed at
    // the end of this statement, before the engine reads it.
    std::ofstream(m_strAnchors, std::ios::binary) << strOriginal;
    // The request carries a plain "&", because the "&amp;" of the HREF is decoded before the
    // address is used.
    m_pTransports->Answer("/chain?x=1&y=2", Redirect(301, "http://h/step?x=1&y=2"));
    // The second step is permanent too, so the whole chain is, and the HREF gets the last address
    // and not the one in between.
    m_pTransports->Answer("/step?x=1&y=2", Redirect(308, "https://h/final?x=1&y=2"));
    m_pTransports->Answer("/final?x=1&y=2", Reply200("Thu, 17 Aug 1995 12:30:45 GMT"));
    m_pTransports->Answer("/temporary", Redirect(302, "/elsewhere"));
    m_pTransports->Answer("/elsewhere", Reply200("Thu, 17 Aug 1995 12:30:45 GMT"));
    // A permanent move that ends in a 404, so its HREF has to stay although the code is 301.
    m_pTransports->Answer("/to-gone", Redirect(301, "/gone"));
    m_pTransports->Answer("/gone", "HTTP/1.0 404 Not Found\r\n\r\n");
    const std::string strFixed = m_strDir + "/fixed.html";
    m_params.m_strFixedAnchors = strFixed;
    auto pEngine = MakeEngine({});
    ASSERT_TRUE(RunToEnd(*pEngine));

    EXPECT_EQ(m_pSink->m_summary.stats.nCorrected, 1);
    EXPECT_EQ(m_pSink->m_summary.strCorrectedFile, strFixed);
    EXPECT_EQ(m_pSink->m_summary.strCorrectionError, "");
    std::string strExpected = strOriginal;
    const std::string strOld = "http://h/chain?x=1&amp;y=2";
    // The new address is escaped again for the attribute: x=1&y=2 is written as x=1&amp;y=2. The
    // old HREF occurs once, so the first match is the right one.
    strExpected.replace(strExpected.find(strOld), strOld.size(), "https://h/final?x=1&amp;y=2");
    EXPECT_EQ(ReadFileText(strFixed), strExpected);
    EXPECT_TRUE(pEngine->HasCorrections());

    // The anchor file itself is never the copy's name.
    std::string strError;
    // Naming the anchor file has to fail with a reason, although there are corrections to write,
    // and leave the file's bytes as they were.
    EXPECT_FALSE(pEngine->WriteCorrections(m_strAnchors, &strError));
    EXPECT_FALSE(strError.empty());
    EXPECT_EQ(ReadFileText(m_strAnchors), strOriginal);
}

// The classic page says which moves are permanent and counts the corrected links.
TEST_F(RedirectTest, TheClassicPageSaysPermanentOrTemporary) {
    m_pTransports->Answer("/p", Redirect(301, "/listed"));
    m_pTransports->Answer("/t", Redirect(307, "/listed"));
    m_pTransports->Answer("/listed", "HTTP/1.0 200 OK\r\n\r\n");
    WriteAnchors({"http://h/p", "http://h/t", "http://h/listed"});
    CRunParams params = m_params;
    // The parameters hold a pointer, not a copy, so m_strAnchors has to outlive the engine.
    params.m_pstrLocalAnchor = &m_strAnchors;
    params.m_bNoDate = TRUE;
    CRunEngine engine(params, m_proxy, m_credentials);
    engine.SetTransportFactory(m_pTransports.get());
    const std::string strPage = m_strDir + "/page.htm";
    // The sink is added before Load, which is what starts the sinks.
    engine.AddSink(std::make_unique<CResultPage>(strPage));
    ASSERT_EQ(engine.Load(), 0);
    ASSERT_TRUE(RunToEnd(engine));
    const std::string strText = ReadFileText(strPage);
    EXPECT_NE(strText.find("<dt><b>Document moved permanently to: </b>http://h/listed</dl>"),
              std::string::npos);
    EXPECT_NE(strText.find("<dt><b>Document moved temporarily to: </b>http://h/listed</dl>"),
              std::string::npos);
    // /p is a permanent move that ended well, so there is something to correct, but the line
    // depends on a copy having been written.
    EXPECT_EQ(strText.find("Links corrected:"), std::string::npos);  // no copy written
}

}  // namespace
