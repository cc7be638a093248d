// The run session on its own (no dialog, no application object): what stops
// a start and what it says, the observers told after the session has taken
// each event in (the first asked for credentials), and the date the next run
// asks against after each kind of end.
#include "run/run_session.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/credential_store.h"
#include "retrieval/credentials.h"
#include "retrieval/proxy_settings.h"
#include "support/file_text.h"
#include "support/run_until.h"
#include "support/scripted_server.h"

namespace {

using namespace std::chrono_literals;

// One call of the session's message callback. The calls are kept in order, so a test can check how
// many messages came as well as what they said.
struct CTold {
    std::string strText;
    UINT nHelpContext;
};

// Notes what it is told and what the session held at that moment.
class CWatcher : public CRunObserver {
  public:
    // Keeps a reference, so the session must outlive the watcher. Here it does: watchers are
    // locals of a test or of a loop round, and the session belongs to the fixture.
    explicit CWatcher(const CRunSession& session) : m_session(session) {}
    void OnLinkFinished(const CLinkResult&) override {
        // Asks the session for its count instead of counting calls itself. Only this way does a
        // test see whether the link had already been counted when the observer was told.
        m_doneSeen.push_back(m_session.Counts().nDone);
    }
    void OnRunFinished(const CRunSummary&) override {
        m_bFinished = true;
        m_outcomeSeen = m_session.GetOutcome();
    }
    // Answers inside the call, with false and empty values, so the run never has to wait for a
    // person. The count shows which observer was asked.
    void RequestCredential(const CCredentialRequest&, CredentialReply fnReply) override {
        ++m_nAsked;
        fnReply(false, {}, {});
    }

    const CRunSession& m_session;
    std::vector<int> m_doneSeen;  // the session's count of links done, at each link's end
    bool m_bFinished = false;
    CRunSession::Outcome m_outcomeSeen = CRunSession::Outcome::None;
    int m_nAsked = 0;
};

class RunSessionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The next date is checked as text, which depends on the local time zone. With UTC the
        // fixed clock value 800000000 reads 06:13:20 on every machine; tzset makes the C library
        // take up the changed variable.
        setenv("TZ", "UTC", 1);
        tzset();
        // mkdtemp writes the name it chose over the X's, so this must be a writable array and not
        // a pointer to a literal.
        char szTemplate[] = "/tmp/lp-session-XXXXXX";
        ASSERT_NE(mkdtemp(szTemplate), nullptr);
        m_strDir = szTemplate;
        m_credentials.m_pCredStore = CCredentialStore::CreateMemory();
        m_credentials.Attach(nullptr, &m_proxy);
        // Neither link is an http address, so runs on this file need no server. The test that
        // wants a server's answer writes its own anchor file.
        Write(m_strDir + "/mail.htm",
              "<A HREF=\"mailto:a@example.com\">Mail</A>\n"
              "<A HREF=\"mailto:b@example.com\">Mail</A>\n");
        Write(m_strDir + "/linkpeek.ini", "[Main]\n");
        m_options.strLocalAnchor = m_strDir + "/mail.htm";
        m_options.strResult = m_strDir + "/page.htm";
        m_options.strSettingsFile = m_strDir + "/linkpeek.ini";
        m_options.nTimeOut = 10;
        m_options.limits = {1, 1};
        m_options.pageStyle = PageStyle::classic;
    }
    void TearDown() override {
        // Takes the test clock out again. The date test's clock is a lambda that refers to a local
        // of that test, so it must not stay set for the tests that follow.
        SetClockForTesting({});
        std::filesystem::remove_all(m_strDir);
    }

    static void Write(const std::string& strPath, const std::string& strText) {
        // The stream is a temporary, so the file is flushed and closed when this statement ends,
        // and a run started on the next line reads all of it. Binary mode keeps the bytes as
        // given.
        std::ofstream(strPath, std::ios::binary) << strText;
    }
    bool Exists(const std::string& strName) const {
        return std::filesystem::exists(m_strDir + "/" + strName);
    }
    // Starts a run with the options and runs it to its end; false when it did not start.
    bool RunToEnd(CRunSession& session, CWatcher& watcher) {
        // The session gets a pointer to the watcher, which must therefore live until the run has
        // ended.
        if (!session.Start(m_options, {&watcher})) return false;
        session.Begin();
        // A run that takes longer than 15 seconds is recorded as a failure here, but the function
        // still returns true: its result only tells whether the run started.
        EXPECT_TRUE(RunUntil([&] { return watcher.m_bFinished; }, 15s));
        return true;
    }

    std::string m_strDir;
    CProxySettings m_proxy;
    CCredentials m_credentials;
    CRunOptions m_options;
    std::vector<CTold> m_told;
    // Keep this the last member. It is given the proxy settings and the credentials, and its
    // callback writes to m_told; members are built in order and destroyed in reverse, so all three
    // exist for as long as the session does.
    CRunSession m_session{m_proxy, m_credentials, [this](const std::string& strText, UINT n) {
                              m_told.push_back({strText, n});
                          }};
};

// Each case spoils one thing in a copy of options that would otherwise start. The start must then
// return false, give exactly one message with its help context, and leave no engine, page or
// history behind.
TEST_F(RunSessionTest, WhatStopsAStartIsToldAndNothingRuns) {
    struct Case {
        const char* pszName;
        std::function<void(CRunOptions&)> fnSet;
        std::string strText;  // the file the message names, or the whole message
        UINT nHelpContext;
    };
    const std::string strDir = m_strDir;
    const std::string strSettings = m_strDir + "/linkpeek.ini";
    // The name with "-wal" added is also used below. SQLite gives that name to the write-ahead log
    // beside a database, so an anchor file that is a database may have one. No such file is in the
    // folder here, yet writing to that name must be refused.
    const std::string strAnchors = m_strDir + "/mail.htm";
    const std::string strPage = m_strDir + "/page.htm";
    const std::string strHistory = m_strDir + "/history.sqlite3";
    // The message names the file and the two things it would be.
    auto clash = [](const std::string& strFile, const char* pszOutput, const char* pszOther) {
        // The order of the two things matters. With the JSON document set to the page's path, the
        // text ends "the JSON document (--json) and the result page (Result=) are the same file".
        return "Sharing violation on " + strFile + ": " + pszOutput + " and " + pszOther +
               " are the same file";
    };
    const char* kPage = "the result page (Result=)";
    const char* kJson = "the JSON document (--json)";
    const char* kJunit = "the JUnit document (--junit)";
    const char* kFixed = "the corrected anchor file (FixedAnchors=)";
    const char* kHistory = "the history (History=)";
    const char* kAnchors = "the anchor file (LocalAnchor=)";
    const char* kSettingsFile = "the settings file";
    const UINT kSharing = 0x30000 + 1011;
    const std::vector<Case> cases = {
        {"page over the settings", [&](CRunOptions& o) { o.strResult = strSettings; },
         clash(strSettings, kPage, kSettingsFile), kSharing},
        {"page over the history",
         [&](CRunOptions& o) {
             // Both options are set because the fixture sets no history. The file does not exist
             // yet, so the clash cannot be found by comparing files on disk.
             o.strHistory = strHistory;
             o.strResult = strHistory;
         },
         clash(strHistory, kPage, kHistory), kSharing},
        {"page over the anchor file", [&](CRunOptions& o) { o.strResult = strAnchors; },
         clash(strAnchors, kPage, kAnchors), kSharing},
        {"JSON over the anchor file", [&](CRunOptions& o) { o.strJson = strAnchors; },
         clash(strAnchors, kJson, kAnchors), kSharing},
        {"JSON over the page", [&](CRunOptions& o) { o.strJson = strPage; },
         clash(strPage, kJson, kPage), kSharing},
        {"JUnit over the settings", [&](CRunOptions& o) { o.strJunit = strSettings; },
         clash(strSettings, kJunit, kSettingsFile), kSharing},
        {"JUnit over the JSON",
         [&](CRunOptions& o) {
             o.strJson = strDir + "/run.json";
             o.strJunit = strDir + "/run.json";
         },
         clash(strDir + "/run.json", kJunit, kJson), kSharing},
        {"corrected copy over the JSON",
         [&](CRunOptions& o) {
             o.strJson = strDir + "/run.json";
             // The same file as the JSON document under another spelling: comparing the two
             // strings would miss it. The message shows the path as this option spelled it, with
             // the "/./" left in.
             o.strFixedAnchors = strDir + "/./run.json";
         },
         clash(strDir + "/./run.json", kFixed, kJson), kSharing},
        {"corrected copy over the JUnit document",
         [&](CRunOptions& o) {
             o.strJunit = strDir + "/junit.xml";
             o.strFixedAnchors = strDir + "/junit.xml";
         },
         clash(strDir + "/junit.xml", kFixed, kJunit), kSharing},
        {"corrected copy over the anchor file",
         [&](CRunOptions& o) { o.strFixedAnchors = strAnchors; },
         clash(strAnchors, kFixed, kAnchors), kSharing},
        {"corrected copy over the anchor file's log",
         [&](CRunOptions& o) { o.strFixedAnchors = strAnchors + "-wal"; },
         clash(strAnchors + "-wal", kFixed, "the anchor file's -wal file"), kSharing},
        {"history over the settings", [&](CRunOptions& o) { o.strHistory = strSettings; },
         clash(strSettings, kHistory, kSettingsFile), kSharing},
        {"no anchor file", [&](CRunOptions& o) { o.strLocalAnchor = strDir + "/none.htm"; },
         "Error opening anchor file " + strDir + "/none.htm: no such file", 0x30000 + 1016},
        {"no anchor file set", [&](CRunOptions& o) { o.strLocalAnchor.clear(); },
         "Error opening anchor file: no anchor file is set.", 0x30000 + 1016},
        {"no anchor file set, from the command line",
         [&](CRunOptions& o) {
             o.strLocalAnchor.clear();
             // The only difference from the case before. A run from the command line gets the same
             // first sentence, followed by advice on the --anchors option.
             o.bCommandLine = true;
         },
         "Error opening anchor file: no anchor file is set. Give one with --anchors FILE, or "
         "--anchors firefox (or chromium, chrome, brave, edge) for a browser's own bookmarks.",
         0x30000 + 1016},
        {"page in no folder", [&](CRunOptions& o) { o.strResult = strDir + "/no/page.htm"; },
         "Bad path: " + strDir + "/no/page.htm: no such folder", 0x30000 + 1003},
        {"page under a file", [&](CRunOptions& o) { o.strResult = strAnchors + "/page.htm"; },
         "Bad path: " + strAnchors + "/page.htm: " + strAnchors + " is not a folder",
         0x30000 + 1003},
        {"JUnit document in no folder",
         [&](CRunOptions& o) { o.strJunit = strDir + "/no/junit.xml"; },
         "Bad path: " + strDir + "/no/junit.xml: no such folder", 0x30000 + 1003},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        m_told.clear();
        // A fresh copy for each case, so that one case's bad setting does not carry over into the
        // next.
        CRunOptions options = m_options;
        c.fnSet(options);
        CWatcher watcher(m_session);
        EXPECT_FALSE(m_session.Start(options, {&watcher}));
        // Stops the test here on a wrong count, since the lines below read m_told[0].
        ASSERT_EQ(m_told.size(), 1u);
        // Compared whole, so any change to the session's wording has to be made in the table too.
        EXPECT_EQ(m_told[0].strText, c.strText);
        EXPECT_EQ(m_told[0].nHelpContext, c.nHelpContext);
        EXPECT_EQ(m_session.GetOutcome(), CRunSession::Outcome::StartFailed);
        // All cases share one session. There is no engine because none of them has started a run;
        // a failed start after a good run keeps the earlier engine, as the last test checks.
        EXPECT_EQ(m_session.Engine(), nullptr);
        EXPECT_FALSE(Exists("page.htm"));
        EXPECT_FALSE(Exists("history.sqlite3")) << "a start that fails makes no history";
    }

    // A CA file that cannot be read is told before anything is looked at.
    m_told.clear();
    CRunOptions options = m_options;
    options.strCAFile = m_strDir + "/none.pem";
    // A second mistake on purpose: the page is set over the settings file, which alone would give
    // a sharing message. Getting only the message about the CA file shows that it is checked
    // first.
    options.strResult = strSettings;
    EXPECT_FALSE(m_session.Start(options, {}));
    ASSERT_EQ(m_told.size(), 1u);
    EXPECT_NE(m_told[0].strText.find(m_strDir + "/none.pem"), std::string::npos)
        << m_told[0].strText;
    EXPECT_EQ(m_told[0].nHelpContext, 0u);
}

// The session takes each event in before its observers hear of it; the
// first observer is asked for credentials, and the others are not.
TEST_F(RunSessionTest, ObserversHearAfterTheSessionAndTheFirstIsAsked) {
    // Only one reply is scripted. The watcher declines to give credentials, so the link ends with
    // the 401 and counts as the one failed link.
    CScriptedServer server;
    server.Push(
        CScript::Reply("HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic "
                       "realm=\"r\"\r\n\r\n"));
    Write(m_strDir + "/members.htm", "<A HREF=\"http://127.0.0.1:" + std::to_string(server.Port()) +
                                         "/m\">M</A>\n"
                                         "<A HREF=\"mailto:a@example.com\">Mail</A>\n");
    m_options.strLocalAnchor = m_strDir + "/members.htm";
    CWatcher first(m_session), second(m_session);
    ASSERT_TRUE(m_session.Start(m_options, {&first, &second}));
    EXPECT_EQ(m_session.Counts().nTotal, 2);
    m_session.Begin();
    // Waits for the second observer, the later one in the list, before looking at what either was
    // told.
    ASSERT_TRUE(RunUntil([&] { return second.m_bFinished; }, 15s));
    // If the observers were told before the session counted the link, this would be 0 and 1
    // instead of 1 and 2.
    EXPECT_EQ(first.m_doneSeen, (std::vector<int>{1, 2}));
    EXPECT_EQ(second.m_doneSeen, (std::vector<int>{1, 2}));
    EXPECT_EQ(first.m_outcomeSeen, CRunSession::Outcome::RunFinished);
    EXPECT_EQ(first.m_nAsked, 1);
    EXPECT_EQ(second.m_nAsked, 0);
    EXPECT_EQ(m_session.FailedLinks(), 1);
    EXPECT_EQ(m_session.WrittenPage(), m_strDir + "/page.htm");
    EXPECT_TRUE(m_told.empty());
}

// What the date field holds for the next run, after each kind of end.
TEST_F(RunSessionTest, TheNextDateAfterEachKindOfEnd) {
    const time64 tStart = 800000000;  // Tue May 09 06:13:20 1995
    // The clock stands still during the run, so the date expected below is exact. It cannot show
    // whether the session takes the time at the start of the run or at its end.
    SetClockForTesting([&] { return tStart; });
    struct Case {
        const char* pszName;
        bool bHistory;
        bool bStop;
        const char* pszResult;  // nullptr: the page in the folder
        bool bMovesDate;
        CRunSession::Outcome outcome;
    };
    // The two stopped rows differ only in the history: without one a stopped run still moves the
    // date, with one it does not.
    const Case cases[] = {
        {"finished", false, false, nullptr, true, CRunSession::Outcome::RunFinished},
        {"finished, with a history", true, false, nullptr, true, CRunSession::Outcome::RunFinished},
        {"stopped", false, true, nullptr, true, CRunSession::Outcome::RunFinished},
        {"stopped, with a history", true, true, nullptr, false, CRunSession::Outcome::RunFinished},
        {"page not written", false, false, "/dev/full", false, CRunSession::Outcome::OutputFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        m_options.strHistory = c.bHistory ? m_strDir + "/history.sqlite3" : std::string();
        // On Linux /dev/full can be opened, but writing to it fails as on a full disk. The run
        // itself therefore goes through and only the writing of the page fails. Both options are
        // set anew in each round because m_options is not copied here.
        m_options.strResult = c.pszResult ? c.pszResult : m_strDir + "/page.htm";
        CWatcher watcher(m_session);
        ASSERT_TRUE(m_session.Start(m_options, {&watcher}));
        EXPECT_EQ(m_session.HasHistory(), c.bHistory);
        m_session.Begin();
        if (c.bStop) m_session.Stop();  // its first step is waiting
        ASSERT_TRUE(RunUntil([&] { return watcher.m_bFinished; }, 15s));
        // A stopped run also ends as RunFinished; of these rows only the page that could not be
        // written gives another outcome.
        EXPECT_EQ(m_session.GetOutcome(), c.outcome);
        if (c.bMovesDate) {
            EXPECT_EQ(m_session.NextDate(), std::optional<std::string>("Tue May 09 06:13:20 1995"));
        } else {
            EXPECT_FALSE(m_session.NextDate().has_value());
        }
        // Stopped runs write their page too. The last row follows four rounds that wrote one, so
        // the empty name also shows that an earlier run's page is not reported for a later run.
        EXPECT_EQ(m_session.WrittenPage().empty(), c.outcome != CRunSession::Outcome::RunFinished);
    }
}

// A refused start leaves the run before it in place (its corrections can
// still be saved), and says the start failed.
TEST_F(RunSessionTest, ARefusedStartKeepsTheRunBefore) {
    CWatcher watcher(m_session);
    // A complete run first, so that there are an engine and a written page to keep.
    ASSERT_TRUE(RunToEnd(m_session, watcher));
    CRunEngine* pRun = m_session.Engine();
    ASSERT_NE(pRun, nullptr);
    m_session.Refuse();
    // Checked before the next Start, so that the failed outcome can only come from Refuse.
    EXPECT_EQ(m_session.GetOutcome(), CRunSession::Outcome::StartFailed);
    m_options.strLocalAnchor = m_strDir + "/none.htm";
    EXPECT_FALSE(m_session.Start(m_options, {&watcher}));
    // The same pointer, so the engine was neither replaced nor let go by the two refusals.
    EXPECT_EQ(m_session.Engine(), pRun);
    EXPECT_EQ(m_session.WrittenPage(), m_strDir + "/page.htm");
}

}  // namespace
