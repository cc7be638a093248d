// The run engine alone, with scripted transports and no dialog: the sinks get
// the links in file order whatever order they complete in, the observer sees
// every link once, retries keep their link's place, the retry bound, the
// per-host slots, Skip and Stop with several in flight.
#include "run/run_engine.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/clock.h"
#include "platform/credential_store.h"
#include "platform/net_failure.h"
#include "report/json_sink.h"
#include "report/modern_page.h"
#include "report/result_page.h"
#include "retrieval/base64.h"
#include "retrieval/credentials.h"
#include "retrieval/netrc.h"
#include "retrieval/proxy_settings.h"
#include "support/engine_fixture.h"
#include "support/file_text.h"
#include "support/run_until.h"
#include "support/scripted_transport.h"

namespace {

using RunEngineTest = CEngineTest;

TEST_F(RunEngineTest, LinksCompletingInReverseReachTheSinksInFileOrder) {
    std::vector<std::string> urls;
    for (int i = 0; i < 5; ++i) {
        std::string strPath = "/p" + std::to_string(i);
        urls.push_back("http://h" + std::to_string(i) + strPath);
        m_pTransports->Answer(strPath, Reply200("Thu, 17 Aug 1995 12:30:45 GMT"), 60 - 12 * i);
    }
    urls.push_back("mailto:someone@example.com");
    WriteAnchors(urls);
    auto pEngine = MakeEngine({.nInFlight = 5, .nPerHost = 1});
    ASSERT_TRUE(RunToEnd(*pEngine));

    EXPECT_EQ(m_pTransports->m_completed,
              (std::vector<std::string>{"/p4", "/p3", "/p2", "/p1", "/p0"}));
    EXPECT_EQ(SinkOrder(), (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(m_pTransports->m_nMostInFlight, 5);
    // The observer sees each link once, in the order they finish.
    EXPECT_EQ(m_observer.m_started.size(), 6u);
    std::vector<int> finished = m_observer.m_finished;
    std::sort(finished.begin(), finished.end());
    EXPECT_EQ(finished, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_NE(m_observer.m_finished, finished);  // not in file order
    EXPECT_TRUE(m_observer.m_bFinished);
    EXPECT_EQ(m_pSink->m_links[0].outcome, CLinkResult::Outcome::modified);
    EXPECT_EQ(m_pSink->m_links[5].outcome, CLinkResult::Outcome::notChecked);
    EXPECT_EQ(m_pSink->m_summary.stats.nContacted, 5);
    EXPECT_EQ(m_pSink->m_summary.stats.nNotChecked, 1);
}

// A link that cannot be sent is a failure on the page, and the run goes on:
// no socket (descriptors used up), an address too long for any server. Out
// of memory for the socket passes over the link without an entry.
TEST_F(RunEngineTest, LinksThatCannotBeSentAreFailuresWithTheirReason) {
    struct UnsentCase {
        const char* pszName;
        CNetFailure createFailure;
        std::string strURL;
        std::string strReason;  // empty: no entry
    };
    const std::string strLong = "http://h/" + std::string(CAnchor::kMaxURL, 'x');
    const std::vector<UnsentCase> cases = {
        {"no descriptors", CNetFailure::FromErrno(EMFILE), "http://h/a",
         "Could not open a connection (too many open files)"},
        {"another socket error", CNetFailure::FromErrno(EAFNOSUPPORT), "http://h/a",
         "Could not open a connection (address family not supported)"},
        {"no memory for the socket", CNetFailure::FromErrno(ENOBUFS), "http://h/a", ""},
        {"URL too long", {}, strLong, "URL too long"},
    };
    for (const UnsentCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        m_pTransports = std::make_unique<CScriptedTransports>();
        m_pTransports->m_createFailure = c.createFailure;
        m_pTransports->Answer("/b", Reply200("Thu, 17 Aug 1995 12:30:45 GMT"));
        WriteAnchors({c.strURL, "http://h/b"});
        auto pEngine = MakeEngine({.nInFlight = 1, .nPerHost = 1});
        ASSERT_TRUE(RunToEnd(*pEngine));
        ASSERT_EQ(m_pSink->m_links.size(), 2u);
        const CLinkResult& link = m_pSink->m_links[0];
        EXPECT_EQ(link.outcome, CLinkResult::Outcome::error);
        if (c.strReason.empty()) {
            EXPECT_TRUE(link.entries.empty());
        } else {
            ASSERT_EQ(link.entries.size(), 1u);
            EXPECT_EQ(link.entries[0].kind, CEntry::Kind::error);
            EXPECT_EQ(link.entries[0].strText, c.strReason);
            EXPECT_EQ(link.entries[0].strURL, c.strURL);  // whole, as the file has it
            EXPECT_TRUE(link.entries[0].bListed);
            EXPECT_EQ(link.strReason, c.strReason);
        }
        // Nothing went out for it.
        for (const std::string& strRequest : m_pTransports->m_requests)
            EXPECT_EQ(strRequest.find("/x"), std::string::npos);
        EXPECT_EQ(m_pSink->m_summary.stats.nContacted, !c.createFailure ? 1 : 0);
        // The next link fails the same way, or is checked.
        EXPECT_EQ(m_pSink->m_summary.stats.nDisplayed, c.strReason.empty() ? 0 : 2);
        EXPECT_EQ(m_pSink->m_links[1].outcome,
                  !c.createFailure ? CLinkResult::Outcome::modified : CLinkResult::Outcome::error);
    }
}

TEST_F(RunEngineTest, AMovedLinksRetryKeepsItsPlace) {
    WriteAnchors({"http://h/a", "http://h/b"});
    m_pTransports->Answer("/a", "HTTP/1.0 302 Found\r\nLocation: http://h/new\r\n\r\n", 5);
    m_pTransports->Answer("/new", Reply200("Thu, 17 Aug 1995 12:30:45 GMT"), 80);
    m_pTransports->Answer("/b", Reply200("Thu, 17 Aug 1995 12:30:45 GMT"), 10);
    auto pEngine = MakeEngine({.nInFlight = 2, .nPerHost = 2});
    ASSERT_TRUE(RunToEnd(*pEngine));

    ASSERT_EQ(SinkOrder(), (std::vector<int>{0, 1}));
    const CLinkResult& moved = m_pSink->m_links[0];
    ASSERT_EQ(moved.entries.size(), 2u);
    EXPECT_EQ(moved.entries[0].kind, CEntry::Kind::moved);
    EXPECT_EQ(moved.entries[0].strURL, "http://h/a");
    EXPECT_EQ(moved.entries[1].kind, CEntry::Kind::modified);
    EXPECT_EQ(moved.entries[1].strURL, "http://h/new");
    EXPECT_EQ(moved.strFinalURL, "http://h/new");
    EXPECT_EQ(m_pSink->m_summary.stats.nContacted, 3);
    EXPECT_EQ(m_pSink->m_summary.stats.nDisplayed, 3);
}

// Ten retries in a row are taken; the eleventh is refused with an error
// entry from the last answer. (The one-at-a-time rules: a run that follows
// every chain to its end calls a circle a loop, and asks each request once.)
TEST_F(RunEngineTest, RetriesInARowAreBounded) {
    m_params.m_bClassic = true;
    struct Case {
        const char* pszName;
        std::string strAnswerA;
        std::string strAnswerB;
        std::vector<CEntry::Kind> lastKinds;
        std::string strLastError;
        int nContacted;
    };
    const std::vector<Case> cases = {
        {"redirect circle",
         "HTTP/1.0 302 Found\r\nLocation: http://h/b\r\n\r\n",
         "HTTP/1.0 302 Found\r\nLocation: http://h/a\r\n\r\n",
         {CEntry::Kind::moved, CEntry::Kind::error},
         "Found",
         11},
        {"401 without a realm again and again",
         "HTTP/1.0 401 Unauthorized\r\n\r\n",
         "",
         {CEntry::Kind::error},
         "Unauthorized",
         11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        m_pTransports = std::make_unique<CScriptedTransports>();
        m_pTransports->Answer("/a", c.strAnswerA);
        m_pTransports->Answer("/b", c.strAnswerB);
        WriteAnchors({"http://h/a"});
        auto pEngine = MakeEngine({});
        ASSERT_TRUE(RunToEnd(*pEngine));
        ASSERT_EQ(m_pSink->m_links.size(), 1u);
        const std::vector<CEntry>& entries = m_pSink->m_links[0].entries;
        ASSERT_GE(entries.size(), c.lastKinds.size());
        for (std::size_t i = 0; i < c.lastKinds.size(); ++i)
            EXPECT_EQ(entries[entries.size() - c.lastKinds.size() + i].kind, c.lastKinds[i]);
        EXPECT_EQ(entries.back().strText, c.strLastError);
        EXPECT_EQ(m_pSink->m_links[0].outcome, CLinkResult::Outcome::error);
        EXPECT_EQ(m_pSink->m_summary.stats.nContacted, c.nContacted);
    }
}

TEST_F(RunEngineTest, AProxyChallengeForgetsTheProxysCredentialAndAsksAgain) {
    m_proxy.m_strProxyServer = "proxy.test";
    m_proxy.m_nProxyPort = 3128;
    m_credentials.m_bUseProxyAuth = FALSE;
    m_credentials.m_strProxyAuthHost = m_proxy.ProxyHostPort();
    m_credentials.m_strProxyAuth = "cHJveHk6cHc=";
    m_pTransports->Answer("http://h/a",
                          "HTTP/1.0 407 Proxy Authentication Required\r\n"
                          "Proxy-Authenticate: Basic realm=\"Gate\"\r\n\r\n");
    WriteAnchors({"http://h/a"});
    auto pEngine = MakeEngine({});
    ASSERT_TRUE(RunToEnd(*pEngine));

    EXPECT_TRUE(m_credentials.m_bUseProxyAuth);
    EXPECT_EQ(m_credentials.m_strProxyAuth, "");
    EXPECT_EQ(m_credentials.m_strProxyRealm, "Gate");
    ASSERT_EQ(m_observer.m_requests.size(), 1u);
    EXPECT_TRUE(m_observer.m_requests[0].bProxy);
    EXPECT_EQ(m_observer.m_requests[0].strCaption, "Gate");
    // Refused: the link fails with the answer that asked.
    ASSERT_EQ(m_pSink->m_links[0].entries.size(), 1u);
    EXPECT_EQ(m_pSink->m_links[0].entries[0].nStatus, 407);
    EXPECT_EQ(m_pTransports->m_connections, std::vector<std::string>{"proxy.test:3128"});
}

TEST_F(RunEngineTest, NoHostGetsMoreThanItsSlots) {
    std::vector<std::string> urls;
    for (int i = 0; i < 6; ++i) {
        urls.push_back("http://same.test/p" + std::to_string(i));
        m_pTransports->Answer("/p" + std::to_string(i), Reply200("Thu, 17 Aug 1995 12:30:45 GMT"),
                              20);
    }
    urls.push_back("http://other.test/x");
    m_pTransports->Answer("/x", Reply200("Thu, 17 Aug 1995 12:30:45 GMT"), 20);
    WriteAnchors(urls);
    auto pEngine = MakeEngine({.nInFlight = 4, .nPerHost = 2});
    ASSERT_TRUE(RunToEnd(*pEngine));
    EXPECT_EQ(m_pTransports->m_mapMostPerHost["same.test:80"], 2);
    // The other host's link does not wait behind the busy one's.
    EXPECT_EQ(m_pTransports->m_nMostInFlight, 3);
    EXPECT_EQ(SinkOrder(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
}

// Through a proxy the slots are the origin servers': no server gets more
// than its share, and the proxy, which every connection goes to, carries as
// many as the run has in flight.
TEST_F(RunEngineTest, ThroughAProxyEachOriginServerHasItsSlots) {
    m_proxy.m_strProxyServer = "proxy.test";
    m_proxy.m_nProxyPort = 3128;
    std::vector<std::string> urls;
    for (int i = 0; i < 6; ++i) {
        const std::string strURL = "http://same.test/p" + std::to_string(i);
        urls.push_back(strURL);
        m_pTransports->Answer(strURL, Reply200("Thu, 17 Aug 1995 12:30:45 GMT"), 20);
    }
    for (const char* pszURL : {"http://other.test/x", "http://third.test/y"}) {
        urls.push_back(pszURL);
        m_pTransports->Answer(pszURL, Reply200("Thu, 17 Aug 1995 12:30:45 GMT"), 20);
    }
    WriteAnchors(urls);
    auto pEngine = MakeEngine({.nInFlight = 4, .nPerHost = 2});
    ASSERT_TRUE(RunToEnd(*pEngine));
    EXPECT_EQ(m_pTransports->m_mapMostPerOrigin["same.test:80"], 2);
    EXPECT_EQ(m_pTransports->m_mapMostPerHost["proxy.test:3128"], 4);
    EXPECT_EQ(m_pTransports->m_nMostInFlight, 4);
    for (const std::string& strHost : m_pTransports->m_connections)
        EXPECT_EQ(strHost, "proxy.test:3128");
    EXPECT_EQ(SinkOrder(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
}

TEST_F(RunEngineTest, SkipEndsTheOldestAndStopEndsAllInFlight) {
    std::vector<std::string> urls;
    for (int i = 0; i < 5; ++i) {
        urls.push_back("http://h" + std::to_string(i) + "/slow");
    }
    m_pTransports->Answer("/slow", Reply200("Thu, 17 Aug 1995 12:30:45 GMT"), 60000);
    WriteAnchors(urls);
    auto pEngine = MakeEngine({.nInFlight = 3, .nPerHost = 3});
    pEngine->Begin();
    ASSERT_TRUE(RunUntil([&] { return m_pTransports->m_requests.size() == 3; }));
    pEngine->Skip();
    ASSERT_EQ(m_observer.m_finished, std::vector<int>{0});  // the oldest
    ASSERT_TRUE(RunUntil([&] { return m_pTransports->m_requests.size() == 4; }));
    pEngine->Stop();
    ASSERT_TRUE(RunUntil([&] { return pEngine->IsFinished(); }));

    EXPECT_EQ(SinkOrder(), (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_TRUE(m_pSink->m_summary.bStopped);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(m_pSink->m_links[i].outcome, CLinkResult::Outcome::error);
        EXPECT_EQ(m_pSink->m_links[i].entries.at(0).strText, i == 0 ? "Skipped" : "Stopped");
    }
    EXPECT_EQ(m_pSink->m_links[4].outcome, CLinkResult::Outcome::notReached);
    // Checked: the skipped one; the three the Stop ended had no answer.
    EXPECT_EQ(m_pSink->m_summary.nDone, 1);
    EXPECT_EQ(m_pTransports->m_nMostInFlight, 3);
}

TEST_F(RunEngineTest, LoadSaysWhyNothingCanRun) {
    const std::vector<std::pair<const char*, int>> cases = {
        {nullptr, 16},                            // no such file
        {"", 15},                                 // empty file
        {"<H1>Links</H1><DL><DT>none</DL>", 15},  // no A element
        {"<A HREF=u>never closed", 15},
    };
    for (const auto& [pszContent, nExpected] : cases) {
        SCOPED_TRACE(pszContent != nullptr ? pszContent : "(missing)");
        std::filesystem::remove(m_strAnchors);
        if (pszContent != nullptr) std::ofstream(m_strAnchors) << pszContent;
        CRunParams params;
        params.m_pstrLocalAnchor = &m_strAnchors;
        CRunEngine engine(params, m_proxy, m_credentials);
        auto pSink = std::make_unique<CRecordingSink>();
        CRecordingSink* pRecorded = pSink.get();
        engine.AddSink(std::move(pSink));
        EXPECT_EQ(engine.Load(), nExpected);
        EXPECT_EQ(pRecorded->m_run.nLinks, 0);  // never started
    }
    // A directory opens but cannot be read.
    std::string strDir = m_strDir;
    CRunParams params;
    params.m_pstrLocalAnchor = &strDir;
    CRunEngine engine(params, m_proxy, m_credentials);
    EXPECT_EQ(engine.Load(), 16);
}

TEST_F(RunEngineTest, LoadNotesTheStartAndStartsTheSinks) {
    SetClockForTesting([] { return time64{4102444800}; });
    WriteAnchors({"http://a/", "http://b/"});
    for (auto [nTimeOut, nExpected] : {std::pair{60, 60000u}, {1, 1000u}, {0, 64000u}}) {
        SCOPED_TRACE(nTimeOut);
        CRunParams params;
        params.m_pstrLocalAnchor = &m_strAnchors;
        params.m_nTimeOut = nTimeOut;
        params.m_tDate = 808662645;
        params.m_bNoDate = TRUE;
        params.m_bLastVisit = TRUE;
        CRunEngine engine(params, m_proxy, m_credentials);
        auto pSink = std::make_unique<CRecordingSink>();
        CRecordingSink* pRecorded = pSink.get();
        engine.AddSink(std::move(pSink));
        ASSERT_EQ(engine.Load(), 0);
        EXPECT_EQ(engine.StartTime(), 4102444800);
        EXPECT_EQ(engine.GetLinkCount(), 2);
        EXPECT_EQ(pRecorded->m_run.strAnchorFile, m_strAnchors);
        EXPECT_EQ(pRecorded->m_run.tStart, 4102444800);
        EXPECT_EQ(pRecorded->m_run.nTimeOutMs, nExpected);
        EXPECT_EQ(pRecorded->m_run.tDate, 808662645);
        EXPECT_TRUE(pRecorded->m_run.bNoDate && pRecorded->m_run.bLastVisit);
        EXPECT_EQ(pRecorded->m_run.nLinks, 2);
    }
    SetClockForTesting({});
}

// With one slot, a retry is taken before the next link and does not count as
// a link; a retry of the last link is taken although no link is left.
TEST_F(RunEngineTest, ARetryIsTakenBeforeTheNextLinkAndIsNoNewLink) {
    WriteAnchors({"http://h/a", "http://h/b"});
    m_pTransports->Answer("/a", "HTTP/1.0 302 Found\r\nLocation: http://h/a2\r\n\r\n");
    m_pTransports->Answer("/a2", Reply200("Thu, 17 Aug 1995 12:30:45 GMT"));
    m_pTransports->Answer("/b", "HTTP/1.0 301 Moved\r\nLocation: http://h/b2\r\n\r\n");
    m_pTransports->Answer("/b2", Reply200("Thu, 17 Aug 1995 12:30:45 GMT"));
    auto pEngine = MakeEngine({});
    ASSERT_TRUE(RunToEnd(*pEngine));
    EXPECT_EQ(m_observer.m_attempts, (std::vector<std::string>{"http://h/a 1", "http://h/a2 1",
                                                               "http://h/b 2", "http://h/b2 2"}));
    EXPECT_EQ(m_pSink->m_summary.nDone, 2);
    EXPECT_EQ(m_pSink->m_summary.stats.nContacted, 4);
}

// A prompt the user answers a while later, as a modal dialog does while the
// loop goes on.
// The passwords are given in turn, the last one for every later prompt.
class CLateAnswer : public CRunObserver {
  public:
    explicit CLateAnswer(std::vector<std::string> passwords = {"pw"})
        : m_passwords(std::move(passwords)) {}
    void RequestCredential(const CCredentialRequest& request, CredentialReply fnReply) override {
        m_requests.push_back(request);
        const std::size_t i = std::min(m_requests.size(), m_passwords.size()) - 1;
        const std::string strPassword = m_passwords[i];  // empty: Cancel
        if (m_bModal) {  // a loop of its own, and the answer before it returns
            RunUntil([] { return false; }, std::chrono::milliseconds(m_nDelayMs));
            fnReply(!strPassword.empty(), "user", strPassword);
            return;
        }
        m_fnReply = std::move(fnReply);
        m_wnd.fn = [this, strPassword](UINT message, WPARAM, LPARAM) {
            if (message != WM_TIMER) return;
            m_wnd.KillTimer(1);
            CredentialReply fn = std::move(m_fnReply);
            fn(!strPassword.empty(), "user", strPassword);
        };
        m_wnd.SetTimer(1, static_cast<UINT>(m_nDelayMs));
    }
    bool m_bModal = false;
    int m_nDelayMs = 150;  // how long the user takes
    std::vector<std::string> m_passwords;
    std::vector<CCredentialRequest> m_requests;
    CredentialReply m_fnReply;
    CFnWnd m_wnd;
};

// The challenge of the tests' protected server.
const std::string kStaffChallenge =
    "HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"Staff\"\r\n\r\n";

// Runs the anchor file with a prompt watching, four in flight.
class RunEnginePromptTest : public CEngineTest {
  protected:
    // The links as the sink got them; empty when the run did not end.
    std::vector<CLinkResult> RunWithPrompt(CRunObserver& prompt) {
        CRunParams params = m_params;
        params.m_pstrLocalAnchor = &m_strAnchors;
        CRunEngine engine(params, m_proxy, m_credentials);
        engine.AddObserver(&prompt);
        auto pSink = std::make_unique<CRecordingSink>();
        CRecordingSink* pRecorded = pSink.get();
        engine.AddSink(std::move(pSink));
        engine.SetLimits({.nInFlight = 4, .nPerHost = 4});
        engine.SetTransportFactory(m_pTransports.get());
        if (engine.Load() != 0 || !RunToEnd(engine)) return {};
        return pRecorded->m_links;
    }
};

TEST_F(RunEnginePromptTest, OnePromptForEveryRetrievalOfTheSameRealm) {
    std::vector<std::string> urls;
    for (const char* pszPath : {"/a", "/b", "/c"}) {
        urls.push_back(std::string("http://staff.test") + pszPath);
        m_pTransports->Answer(pszPath, kStaffChallenge);
        m_pTransports->Answer(pszPath, Reply200("Thu, 17 Aug 1995 12:30:45 GMT"));
    }
    urls.push_back("http://other.test/free");
    m_pTransports->Answer("/free", Reply200("Thu, 17 Aug 1995 12:30:45 GMT"), 40);
    WriteAnchors(urls);
    CLateAnswer prompt;
    const std::vector<CLinkResult> links = RunWithPrompt(prompt);
    ASSERT_EQ(links.size(), urls.size());

    ASSERT_EQ(prompt.m_requests.size(), 1u);
    EXPECT_EQ(prompt.m_requests[0].strCaption, "Staff");
    // The other host's link went on while the prompt was open.
    EXPECT_EQ(m_pTransports->m_completed[3], "/free");
    int nWithCredential = 0;
    for (const std::string& strRequest : m_pTransports->m_requests)
        if (strRequest.find("Authorization: Basic dXNlcjpwdw==\r\n") != std::string::npos)
            ++nWithCredential;
    EXPECT_EQ(nWithCredential, 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(links[static_cast<std::size_t>(i)].outcome, CLinkResult::Outcome::modified) << i;
}

// Cancel is the answer of every retrieval that waits for the prompt, also of
// those that met the question while a modal prompt ran its own loop.
TEST_F(RunEnginePromptTest, CancelEndsEveryRetrievalWaitingForThePrompt) {
    for (bool bModal : {false, true}) {
        SCOPED_TRACE(bModal ? "modal" : "answered later");
        m_pTransports = std::make_unique<CScriptedTransports>();
        std::vector<std::string> urls;
        for (const char* pszPath : {"/a", "/b", "/c"}) {
            urls.push_back(std::string("http://staff.test") + pszPath);
            m_pTransports->Answer(pszPath, kStaffChallenge, std::string(pszPath) == "/c" ? 50 : 0);
        }
        WriteAnchors(urls);
        CLateAnswer prompt({""});
        prompt.m_bModal = bModal;
        prompt.m_nDelayMs = 500;  // well after /c met the question
        const std::vector<CLinkResult> links = RunWithPrompt(prompt);
        ASSERT_EQ(links.size(), urls.size());

        EXPECT_EQ(prompt.m_requests.size(), 1u);
        EXPECT_EQ(m_pTransports->m_requests.size(), 3u);
        for (const CLinkResult& link : links) {
            EXPECT_EQ(link.outcome, CLinkResult::Outcome::error) << link.nIndex;
            EXPECT_EQ(link.nStatus, 401) << link.nIndex;
        }
    }
}

// A wrong password is refused to every link that sent it; one link whose
// refusal comes only after the next prompt was answered takes that answer,
// without a third prompt.
TEST_F(RunEnginePromptTest, ALateRefusalOfAnOldPasswordTakesTheNewOne) {
    std::vector<std::string> urls;
    for (const char* pszPath : {"/a", "/b", "/c"}) {
        urls.push_back(std::string("http://staff.test") + pszPath);
        m_pTransports->Answer(pszPath, kStaffChallenge);
        // The refusal of the wrong password: /c's comes after the second prompt.
        m_pTransports->Answer(pszPath, kStaffChallenge, std::string(pszPath) == "/c" ? 600 : 0);
        m_pTransports->Answer(pszPath, Reply200("Thu, 17 Aug 1995 12:30:45 GMT"));
    }
    WriteAnchors(urls);
    CLateAnswer prompt({"wrong", "pw"});
    const std::vector<CLinkResult> links = RunWithPrompt(prompt);
    ASSERT_EQ(links.size(), urls.size());

    ASSERT_EQ(prompt.m_requests.size(), 2u);
    EXPECT_FALSE(prompt.m_requests[0].bRefused);
    EXPECT_TRUE(prompt.m_requests[1].bRefused);
    int nRight = 0;
    for (const std::string& strRequest : m_pTransports->m_requests)
        if (strRequest.find("Authorization: Basic dXNlcjpwdw==\r\n") != std::string::npos) ++nRight;
    EXPECT_EQ(nRight, 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(links[static_cast<std::size_t>(i)].outcome, CLinkResult::Outcome::modified) << i;
}

// The anchor file through a run into the three outputs: the classic page,
// the modern page and the JSON document.
class RunEngineOutputsTest : public CEngineTest {
  protected:
    struct COutputs {
        std::string strClassic;
        std::string strModern;
        nlohmann::json json;
    };
    COutputs RunToOutputs(const std::string& strAnchorFile) {
        std::ofstream(m_strAnchors, std::ios::binary) << strAnchorFile;
        CRunParams params = m_params;
        params.m_pstrLocalAnchor = &m_strAnchors;
        params.m_bNoDate = TRUE;
        CRunEngine engine(params, m_proxy, m_credentials);
        engine.SetTransportFactory(m_pTransports.get());
        engine.AddSink(std::make_unique<CResultPage>(m_strDir + "/classic.htm"));
        engine.AddSink(std::make_unique<CModernPage>(m_strDir + "/modern.htm"));
        engine.AddSink(std::make_unique<CJsonSink>(m_strDir + "/result.json"));
        COutputs outputs;
        EXPECT_EQ(engine.Load(), 0);
        EXPECT_TRUE(RunToEnd(engine));
        outputs.strClassic = ReadFileText(m_strDir + "/classic.htm");
        outputs.strModern = ReadFileText(m_strDir + "/modern.htm");
        outputs.json = nlohmann::json::parse(ReadFileText(m_strDir + "/result.json"));
        return outputs;
    }
};

// An HREF too long to send is written to each output whole, as the anchor
// file has it; only one longer than any browser takes is cut, and then it is
// marked and linked to nothing (its start is another address).
TEST_F(RunEngineOutputsTest, AnHrefTooLongToSendIsWrittenWholeOrMarkedCut) {
    const std::string strLong = "http://h/" + std::string(70 * 1024, 'p') + "?a=1";
    const std::string strHuge = "http://h/" + std::string(3 * 1024 * 1024, 'q');
    const std::string strStart = strHuge.substr(0, CAnchor::kMaxURL);
    const COutputs out = RunToOutputs("<A HREF=\"" + strLong + "&amp;b=2\">Long</A>\n<A HREF=\"" +
                                      strHuge + "\">Huge</A>\n");
    EXPECT_TRUE(m_pTransports->m_requests.empty());  // neither is sent

    EXPECT_NE(out.strClassic.find("<li><A HREF=\"" + strLong +
                                  "&amp;b=2\">Long</A><dl>\r\n<dt><b>Error: </b>URL too long</dl>"),
              std::string::npos);
    EXPECT_NE(out.strClassic.find(
                  "<li><A>Huge</A><dl>\r\n<dt><b>Error: </b>URL too long (over 2 MiB)</dl>\r\n"),
              std::string::npos);

    EXPECT_NE(out.strModern.find("<a class=\"title\" href=\"" + strLong +
                                 "&amp;b=2\">Long</a>\n"
                                 "<p class=\"url\">" +
                                 strLong + "&amp;b=2</p>"),
              std::string::npos);
    EXPECT_NE(out.strModern.find("<span class=\"title\">Huge</span>\n<p class=\"url\">" + strStart +
                                 " [\u2026]</p>"),
              std::string::npos);
    for (const std::string* pPage : {&out.strClassic, &out.strModern}) {
        EXPECT_EQ(pPage->find("HREF=\"" + strStart), std::string::npos);
        EXPECT_EQ(pPage->find("href=\"" + strStart), std::string::npos);
    }

    const nlohmann::json& links = out.json["links"];
    ASSERT_EQ(links.size(), 2u);
    EXPECT_EQ(links[0]["url"], strLong + "&b=2");
    EXPECT_EQ(links[0]["entries"][0]["url"], strLong + "&b=2");
    EXPECT_EQ(links[0]["error"], "URL too long");
    EXPECT_EQ(links[1]["url"], strStart);
    EXPECT_EQ(links[1]["entries"][0]["url"], strStart);
    EXPECT_EQ(links[1]["error"], "URL too long (over 2 MiB)");
}

// A title's references to 128..159 read as a browser reads them (the
// windows-1252 characters there); the undefined ones, being controls, never
// reach the modern page. The JSON keeps a title as the file writes it, and an
// HREF is decoded the same way.
TEST_F(RunEngineOutputsTest, ReferencesToC1CodesReadAsABrowserReadsThem) {
    const COutputs out = RunToOutputs(
        "<A HREF=\"mailto:ann@example.org?subject=Hi&#x85;\">Dots&#x85; euro&#x80; "
        "odd&#x9D;&#129;</A>\n");
    EXPECT_NE(
        out.strModern.find("<a class=\"title\" href=\"mailto:ann@example.org?subject=Hi%E2%80%A6\">"
                           "Dots\u2026 euro\u20AC odd\uFFFD\uFFFD</a>\n"
                           "<p class=\"url\">mailto:ann@example.org?subject=Hi\u2026</p>"),
        std::string::npos);
    for (unsigned char c = 0x80; c <= 0x9F; ++c)
        EXPECT_EQ(out.strModern.find(std::string{'\xC2', static_cast<char>(c)}), std::string::npos)
            << static_cast<int>(c);
    const nlohmann::json& link = out.json["links"].at(0);
    EXPECT_EQ(link["title"], "Dots&#x85; euro&#x80; odd&#x9D;&#129;");
    EXPECT_EQ(link["url"], "mailto:ann@example.org?subject=Hi\u2026");
}

// What was given for https never goes out over plain http: the https server
// asks, gets its credential (from netrc, or from the user), then moves the
// link to http on the same host. The plain request carries nothing, and when
// port 80 asks in turn, it is a question of its own, for http://bank.test:80
// (netrc does not answer it: the file links to https).
TEST_F(RunEnginePromptTest, NothingGivenForHttpsIsSentOverHttpAfterAMove) {
    CNetrc netrc;
    std::string strWarning;
    ASSERT_TRUE(netrc.Parse("machine bank.test login ann password secret\n", "netrc", &strWarning));
    for (bool bNetrc : {true, false}) {
        SCOPED_TRACE(bNetrc ? "netrc" : "prompt");
        m_pTransports = std::make_unique<CScriptedTransports>();
        m_credentials.m_mapAuth.clear();
        m_credentials.SetNetrc(bNetrc ? &netrc : nullptr);
        m_pTransports->Answer("/start", kStaffChallenge);
        m_pTransports->Answer("/start",
                              "HTTP/1.0 302 Found\r\nLocation: http://bank.test/page\r\n\r\n");
        m_pTransports->Answer("/page", kStaffChallenge);
        WriteAnchors({"https://bank.test/start"});
        // The http question is cancelled.
        CLateAnswer prompt(bNetrc ? std::vector<std::string>{""}
                                  : std::vector<std::string>{"pw", ""});
        prompt.m_nDelayMs = 0;
        const std::vector<CLinkResult> links = RunWithPrompt(prompt);
        ASSERT_EQ(links.size(), 1u);

        const std::string strGiven = bNetrc ? Base64Encode("ann:secret") : Base64Encode("user:pw");
        const auto& requests = m_pTransports->m_requests;
        ASSERT_EQ(requests.size(), 3u);
        EXPECT_EQ(requests[0].find("Authorization:"), std::string::npos);
        EXPECT_NE(requests[1].find("Authorization: Basic " + strGiven + "\r\n"), std::string::npos);
        EXPECT_EQ(requests[2].rfind("HEAD /page ", 0), 0u);
        EXPECT_EQ(requests[2].find("Authorization:"), std::string::npos) << requests[2];
        EXPECT_EQ(m_pTransports->m_connections,
                  (std::vector<std::string>{"bank.test:443", "bank.test:443", "bank.test:80"}));
        std::vector<std::string> spaces;
        for (const CCredentialRequest& request : prompt.m_requests)
            spaces.push_back(request.strSpace);
        if (bNetrc)
            EXPECT_EQ(spaces, std::vector<std::string>{"http://bank.test:80"});
        else
            EXPECT_EQ(spaces,
                      (std::vector<std::string>{"https://bank.test:443", "http://bank.test:80"}));
        EXPECT_EQ(links[0].outcome, CLinkResult::Outcome::error);
        EXPECT_EQ(links[0].nStatus, 401);
    }
    m_credentials.SetNetrc(nullptr);
}

// Answers every question a while after it came, each with its own password
// (by the order they came in), however many are open at once.
class CAnswersLater : public CRunObserver {
  public:
    void RequestCredential(const CCredentialRequest& request, CredentialReply fnReply) override {
        m_requests.push_back(request);
        m_pending.push_back(std::move(fnReply));
        m_wnd.fn = [this](UINT message, WPARAM, LPARAM) {
            if (message != WM_TIMER) return;
            m_wnd.KillTimer(1);
            std::vector<CredentialReply> pending = std::move(m_pending);
            m_pending.clear();
            for (CredentialReply& fn : pending)
                fn(true, "user", "pw" + std::to_string(m_nAnswered++));
        };
        m_wnd.SetTimer(1, 100);
    }
    std::vector<CCredentialRequest> m_requests;

  private:
    std::vector<CredentialReply> m_pending;
    int m_nAnswered = 0;
    CFnWnd m_wnd;
};

// An https and an http link of the same host and realm ask at once: two
// questions, each answer for its own scheme only.
TEST_F(RunEnginePromptTest, AQuestionForHttpsIsNeverAnsweredForHttp) {
    m_pTransports->Answer("/tls", kStaffChallenge);
    m_pTransports->Answer("/tls", Reply200("Thu, 17 Aug 1995 12:30:45 GMT"));
    m_pTransports->Answer("/plain", kStaffChallenge);
    m_pTransports->Answer("/plain", Reply200("Thu, 17 Aug 1995 12:30:45 GMT"));
    WriteAnchors({"https://staff.test/tls", "http://staff.test/plain"});
    CAnswersLater prompt;
    const std::vector<CLinkResult> links = RunWithPrompt(prompt);
    ASSERT_EQ(links.size(), 2u);

    ASSERT_EQ(prompt.m_requests.size(), 2u);
    std::map<std::string, std::string> mapGiven;  // space -> the credential its answer gave
    mapGiven[prompt.m_requests[0].strSpace] = Base64Encode("user:pw0");
    mapGiven[prompt.m_requests[1].strSpace] = Base64Encode("user:pw1");
    ASSERT_EQ(mapGiven.size(), 2u);
    ASSERT_EQ(mapGiven.count("https://staff.test:443"), 1u);
    ASSERT_EQ(mapGiven.count("http://staff.test:80"), 1u);
    int nWithLine = 0;
    for (const std::string& strRequest : m_pTransports->m_requests) {
        if (strRequest.find("Authorization:") == std::string::npos) continue;
        ++nWithLine;
        const bool bTls = strRequest.rfind("HEAD /tls ", 0) == 0;
        const std::string& strWanted =
            mapGiven[bTls ? "https://staff.test:443" : "http://staff.test:80"];
        EXPECT_NE(strRequest.find("Authorization: Basic " + strWanted + "\r\n"), std::string::npos)
            << strRequest;
    }
    EXPECT_EQ(nWithLine, 2);
    for (const CLinkResult& link : links)
        EXPECT_EQ(link.outcome, CLinkResult::Outcome::modified) << link.nIndex;
}

}  // namespace
