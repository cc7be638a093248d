// Two runs over one history, with answers that change in between: what the
// page says of links without a date, of failures and of moves.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "history/history.h"
#include "platform/clock.h"
#include "platform/net_failure.h"
#include "report/result_page.h"
#include "support/engine_fixture.h"
#include "support/file_text.h"

namespace {

constexpr time64 tFirstRun = 1700000000;   // Tue Nov 14 22:13:20 2023 UTC
constexpr time64 tSecondRun = 1700086400;  // a day later

std::string Answer(const std::string& strHeaders) {
    return "HTTP/1.0 200 OK\r\n" + strHeaders + "\r\n";
}

class HistoryRunTest : public CEngineTest {
  protected:
    void TearDown() override {
        SetClockForTesting({});
        CEngineTest::TearDown();
    }

    // One run at time t with the answers given, its classic page returned.
    // Connections to the servers in refusedBy fail as a proxy's refusal of
    // the tunnel does.
    std::string Run(time64 t, const std::vector<std::pair<std::string, std::string>>& answers,
                    const std::map<std::string, CNetFailure>& refusedBy = {}) {
        SetClockForTesting([t] { return t; });
        m_pTransports = std::make_unique<CScriptedTransports>();
        for (const auto& [strTarget, strAnswer] : answers)
            m_pTransports->Answer(strTarget, strAnswer);
        m_pTransports->m_mapConnectFailure = refusedBy;
        CRunParams params = m_params;
        params.m_pstrLocalAnchor = &m_strAnchors;
        params.m_bNoDate = TRUE;
        CRunEngine engine(params, m_proxy, m_credentials);
        engine.SetTransportFactory(m_pTransports.get());
        auto pHistory = std::make_unique<CHistory>();
        std::string strMessage;
        EXPECT_TRUE(CHistory::IsUsable(pHistory->Open(m_strDir + "/history.sqlite3", &strMessage)))
            << strMessage;
        engine.SetHistory(std::move(pHistory));
        const std::string strPage = m_strDir + "/page.htm";
        engine.AddSink(std::make_unique<CResultPage>(strPage));
        EXPECT_EQ(engine.Load(), 0);
        EXPECT_TRUE(RunToEnd(engine));
        return ReadFileText(strPage);
    }
    static std::string Entry(const std::string& strPath, const std::string& strLine) {
        return "<li><A HREF=\"http://h" + strPath + "\">http://h" + strPath + "</A><dl>\r\n" +
               strLine + "</dl>\r\n";
    }
    static std::string Entries(const std::string& strPage) {
        auto posStart = strPage.find("<ul>\r\n") + 6;
        return strPage.substr(posStart, strPage.find("</ul>") - posStart);
    }
};

TEST_F(HistoryRunTest, WhatChangedSinceTheLastCheckAndHowLongALinkHasFailed) {
    WriteAnchors({"http://h/etag", "http://h/same", "http://h/size", "http://h/none",
                  "http://h/failing", "http://h/breaks", "http://h/moved", "http://h/tolisted",
                  "http://h/dated"});
    const std::string strDated = "Last-Modified: Mon, 01 Jan 2001 00:00:00 GMT\r\n";
    m_params.m_tDate = tFirstRun - 1;
    std::string strFirst =
        Run(tFirstRun, {
                           {"/etag", Answer("ETag: \"a\"\r\n")},
                           {"/same", Answer("ETag: W/\"s\"\r\n")},
                           {"/size", Answer("Content-Length: 10\r\n")},
                           {"/none", Answer("")},
                           {"/failing", "HTTP/1.0 404 Not Found\r\n\r\n"},
                           {"/breaks", Answer("ETag: \"b\"\r\n")},
                           {"/moved", "HTTP/1.0 301 Moved\r\nLocation: /new\r\n\r\n"},
                           {"/new", Answer("ETag: \"n\"\r\n")},
                           // Not followed: its target is on the list already.
                           {"/tolisted", "HTTP/1.0 302 Found\r\nLocation: /same\r\n\r\n"},
                           {"/dated", Answer(strDated + "ETag: \"d\"\r\n")},
                       });
    // The first check knows nothing earlier: no date is N/A, as without a history.
    EXPECT_NE(Entries(strFirst).find(Entry("/etag", "<dt><b>Modified: </b>N/A")),
              std::string::npos);
    EXPECT_NE(Entries(strFirst).find(Entry("/failing", "<dt><b>Error: </b>404. Not Found")),
              std::string::npos);

    std::string strSecond =
        Run(tSecondRun, {
                            {"/etag", Answer("ETag: \"a2\"\r\n")},
                            {"/same", Answer("ETag: \"s\"\r\n")},
                            {"/size", Answer("Content-Length: 20\r\n")},
                            {"/none", Answer("")},
                            {"/failing", "HTTP/1.0 404 Not Found\r\n\r\n"},
                            {"/breaks", "HTTP/1.0 500 Server Error\r\n\r\n"},
                            {"/moved", "HTTP/1.0 301 Moved\r\nLocation: /new\r\n\r\n"},
                            {"/new", Answer("ETag: \"n\"\r\n")},
                            {"/tolisted", "HTTP/1.0 302 Found\r\nLocation: /same\r\n\r\n"},
                            {"/dated", Answer(strDated + "ETag: \"other\"\r\n")},
                        });
    const std::string strSince = "Tue Nov 14 22:13:20 2023";
    EXPECT_EQ(
        Entries(strSecond),
        Entry("/etag", "<dt><b>Modified: </b>changed since " + strSince + " (ETag)") +
            Entry("/size", "<dt><b>Modified: </b>changed since " + strSince + " (size)") +
            Entry("/none", "<dt><b>Modified: </b>N/A") +
            Entry("/failing",
                  "<dt><b>Error: </b>404. Not Found (failing since " + strSince + ", 2 runs)") +
            Entry("/breaks", "<dt><b>Error: </b>500. Server Error (new)") +
            Entry("/moved", "<dt><b>Document moved permanently to: </b>http://h/new (as before)") +
            Entry("/tolisted",
                  "<dt><b>Document moved temporarily to: </b>http://h/same (as before)"));
    // Same ETag at its new address: nothing more. A Last-Modified keeps its own
    // rule whatever its ETag says: dated before the run's date, not listed.
}

// A link that appears twice in the anchor file is compared with its row as
// it was before the run both times, although the first appearance has
// written its new row by the time the second is judged; one at a time, so
// the order is sure.
TEST_F(HistoryRunTest, ALinkListedTwiceIsComparedWithTheSameRowBothTimes) {
    WriteAnchors({"http://h/twice", "http://h/other", "http://h/twice"});
    m_params.m_tDate = tFirstRun - 1;
    Run(tFirstRun, {{"/twice", Answer("ETag: \"a\"\r\n")}, {"/other", Answer("")}});
    const std::string strSecond =
        Run(tSecondRun, {{"/twice", Answer("ETag: \"b\"\r\n")}, {"/other", Answer("")}});
    const std::string strChanged =
        Entry("/twice", "<dt><b>Modified: </b>changed since Tue Nov 14 22:13:20 2023 (ETag)");
    EXPECT_EQ(Entries(strSecond),
              strChanged + Entry("/other", "<dt><b>Modified: </b>N/A") + strChanged);
}

// A proxy that will not open the tunnel says nothing of the link: its error
// is on the page, but the link's stored row stays as it was, so the next run
// still counts the failures from before.
TEST_F(HistoryRunTest, AProxysRefusalOfTheTunnelIsNotStored) {
    WriteAnchors({"http://h/failing", "http://h/fine"});
    m_params.m_tDate = tFirstRun - 1;
    const std::vector<std::pair<std::string, std::string>> answers = {
        {"/failing", "HTTP/1.0 404 Not Found\r\n\r\n"}, {"/fine", Answer("ETag: \"f\"\r\n")}};
    Run(tFirstRun, answers);
    const std::string strRefused =
        Run(tSecondRun, answers,
            {{"h:80", {CNetFailure::Code::tunnel, "Proxy refused the tunnel (403 Forbidden)", 0}}});
    EXPECT_EQ(Entries(strRefused),
              Entry("/failing", "<dt><b>Error: </b>Proxy refused the tunnel (403 Forbidden)") +
                  Entry("/fine", "<dt><b>Error: </b>Proxy refused the tunnel (403 Forbidden)"));
    const std::string strThird = Run(tSecondRun + 86400, answers);
    EXPECT_EQ(Entries(strThird),
              Entry("/failing",
                    "<dt><b>Error: </b>404. Not Found (failing since Tue Nov 14 22:13:20 2023, 2 "
                    "runs)"));
}

}  // namespace
