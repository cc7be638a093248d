// Each link to its own end, each request once: a scripted web with a move to
// a listed 404, two moves to one target, duplicates, a loop, a move to
// itself, chains of mixed codes, the bound, a 401 without a realm and an SSH
// banner, run at 1, 4 and 32 in flight, its answers coming in the order they
// were asked and in the reverse order. The JSON links are the same every
// time, the server sees each request once, and the summary line, the
// dialog's counts, the modern page's figures and the JSON counts agree.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/progress_line.h"
#include "report/json_sink.h"
#include "report/modern_page.h"
#include "run/run_session.h"
#include "run/shared_answers.h"
#include "support/engine_fixture.h"
#include "support/file_text.h"

namespace {

using json = nlohmann::json;

const std::string kNew = "Thu, 17 Aug 1995 12:30:45 GMT";  // after the run's date
const std::string kOld = "Mon, 01 Jan 1990 00:00:00 GMT";  // before it
const std::string kSsh = "SSH-2.0-OpenSSH_9.2p1 Debian-2\r\n";

std::string Redirect(int nCode, const std::string& strTo) {
    return "HTTP/1.0 " + std::to_string(nCode) + " Moved\r\nLocation: " + strTo + "\r\n\r\n";
}

// The scripted web: each target and its answer.
std::vector<std::pair<std::string, std::string>> Web() {
    std::vector<std::pair<std::string, std::string>> web = {
        {"/r301-to-404", Redirect(301, "/gone")},
        {"/gone", "HTTP/1.0 404 Not Found\r\n\r\n"},
        {"/r1", Redirect(302, "/target")},
        {"/r2", Redirect(301, "http://h/target")},
        {"/target", Reply200(kNew)},
        {"/dup", Reply200(kOld)},
        {"/loop-a", Redirect(302, "/loop-b")},
        {"/loop-b", Redirect(302, "/loop-a")},
        {"/self", Redirect(301, "/self")},
        {"/c1", Redirect(301, "/c2")},
        {"/c2", Redirect(302, "/c3")},
        {"/c3", Redirect(308, "/c4")},
        {"/c4", "HTTP/1.0 200 OK\r\n\r\n"},
        {"/p1", Redirect(301, "/p2")},
        {"/p2", Redirect(308, "/p3")},
        {"/p3", Reply200(kNew)},
        {"/ssh", kSsh},
        {"/401", "HTTP/1.0 401 Unauthorized\r\n\r\n"},
        {"/old", Reply200(kOld)},
    };
    // Past the bound: n0 -> n1 -> ... never ends.
    for (int i = 0; i <= 11; ++i)
        web.emplace_back("/n" + std::to_string(i), Redirect(302, "/n" + std::to_string(i + 1)));
    return web;
}

const std::vector<std::string> kAnchors = {
    "http://h/r301-to-404", "http://h/gone",   "http://h/r1",          "http://h/r2",
    "http://h/target",      "http://h/dup",    "http://h/dup",         "HTTP://H:80/dup",
    "http://h/loop-a",      "http://h/self",   "http://h/c1",          "http://h/p1",
    "http://h/ssh",         "http://h/loop-b", "mailto:a@example.org", "http://h/n0",
    "http://h/401",         "http://h/old",
};

struct CExpected {
    const char* pszVerdict;
    const char* pszFinalVerdict;  // nullptr: null
    const char* pszFinalURL;
    const char* pszError;  // nullptr: null
    bool bPermanent;
};

// What each link of kAnchors comes to.
const CExpected kExpected[] = {
    {"moved", "error", "http://h/gone", "Not Found", true},
    {"error", nullptr, "http://h/gone", "Not Found", false},
    {"moved", "modified", "http://h/target", nullptr, false},
    {"moved", "modified", "http://h/target", nullptr, true},
    {"modified", nullptr, "http://h/target", nullptr, false},
    {"unchanged", nullptr, "http://h/dup", nullptr, false},
    {"unchanged", nullptr, "http://h/dup", nullptr, false},
    {"unchanged", nullptr, "HTTP://H:80/dup", nullptr, false},
    {"error", nullptr, "http://h/loop-b", "Redirect loop (http://h/loop-a)", false},
    {"error", nullptr, "http://h/self", "Redirect loop (http://h/self)", false},
    {"moved", "unknown-date", "http://h/c4", nullptr, false},
    {"moved", "modified", "http://h/p3", nullptr, true},
    {"error", nullptr, "http://h/ssh",
     "Invalid status line (SSH-2.0-OpenSSH_9.2p1 Debian-2\\x0d\\x0a)", false},
    {"error", nullptr, "http://h/loop-a", "Redirect loop (http://h/loop-b)", false},
    {"not-checked", nullptr, nullptr, nullptr, false},
    {"error", nullptr, "http://h/n10", "Too many redirects (10)", false},
    {"error", nullptr, "http://h/401", "Unauthorized", false},
    {"unchanged", nullptr, "http://h/old", nullptr, false},
};

json NullOr(const char* psz) {
    return psz ? json(psz) : json(nullptr);
}

class ChainsTest : public CEngineTest {
  protected:
    void SetUp() override {
        CEngineTest::SetUp();
        m_params.m_tDate = 800000000;  // Tue May 09 1995
        WriteAnchors(kAnchors);
    }

    // A fresh scripted web; reversed: the later a target is in the web, the
    // sooner its answer comes.
    void MakeWeb(bool bReversed) {
        m_pTransports = std::make_unique<CScriptedTransports>();
        const auto web = Web();
        for (std::size_t i = 0; i < web.size(); ++i)
            m_pTransports->Answer(web[i].first, web[i].second,
                                  bReversed ? static_cast<int>(web.size() - i) * 3 : 0);
    }

    // The run's JSON document.
    json RunJson(CRunEngine::Limits limits) {
        const std::string strJson = m_strDir + "/run.json";
        CRunParams params = m_params;
        params.m_pstrLocalAnchor = &m_strAnchors;
        params.m_bNoDate = TRUE;
        CRunEngine engine(params, m_proxy, m_credentials);
        engine.AddSink(std::make_unique<CJsonSink>(strJson));
        engine.SetLimits(limits);
        engine.SetTransportFactory(m_pTransports.get());
        EXPECT_EQ(engine.Load(), 0);
        EXPECT_TRUE(RunToEnd(engine));
        return json::parse(ReadFileText(strJson));
    }

    // The request targets the server saw.
    std::vector<std::string> Targets() const {
        std::vector<std::string> targets;
        for (const std::string& strRequest : m_pTransports->m_requests) {
            auto pos = strRequest.find(' ') + 1;
            targets.push_back(strRequest.substr(pos, strRequest.find(' ', pos) - pos));
        }
        return targets;
    }
};

TEST_F(ChainsTest, TheSameVerdictsAtAnyNumberInFlightAndInAnyOrder) {
    json first;
    for (int nInFlight : {1, 4, 32}) {
        for (bool bReversed : {false, true}) {
            SCOPED_TRACE(std::to_string(nInFlight) +
                         (bReversed ? " in flight, reversed" : " in flight, in order"));
            MakeWeb(bReversed);
            const json doc = RunJson({.nInFlight = nInFlight, .nPerHost = nInFlight});
            const json& links = doc["links"];
            ASSERT_EQ(links.size(), std::size(kExpected));
            for (std::size_t i = 0; i < links.size(); ++i) {
                SCOPED_TRACE(kAnchors[i]);
                const CExpected& e = kExpected[i];
                EXPECT_EQ(links[i]["verdict"], e.pszVerdict);
                EXPECT_EQ(links[i]["final_verdict"], NullOr(e.pszFinalVerdict));
                EXPECT_EQ(links[i]["final_url"], NullOr(e.pszFinalURL));
                EXPECT_EQ(links[i]["error"], NullOr(e.pszError));
                EXPECT_EQ(links[i]["permanent_move"], e.bPermanent);
            }
            if (first.is_null())
                first = links;
            else
                EXPECT_EQ(links, first);

            // One request per address: the duplicates, the shared target, the
            // loop's two links, the 401's retries take the answer there is.
            std::vector<std::string> targets = Targets();
            std::sort(targets.begin(), targets.end());
            std::vector<std::string> once = targets;
            once.erase(std::unique(once.begin(), once.end()), once.end());
            EXPECT_EQ(targets, once);
            EXPECT_EQ(targets.size(), Web().size() - 1);  // n11 is never asked
            const json& stats = doc["statistics"];
            EXPECT_EQ(stats["contacted"], targets.size());
            // Taken instead of asked: /dup and /target twice, /gone, /loop-a
            // and /loop-b once more each, /401 ten times.
            EXPECT_EQ(stats["shared"], 17);
        }
    }
    // A chain that moved has one entry for its moves, then its end's.
    const json& entries = first[0]["entries"];
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0]["kind"], "moved");
    EXPECT_EQ(entries[0]["url"], "http://h/r301-to-404");
    EXPECT_EQ(entries[0]["to"], "http://h/gone");
    EXPECT_EQ(entries[1]["kind"], "error");
    EXPECT_EQ(entries[1]["status"], 404);
    EXPECT_EQ(first[10]["entries"][0]["to"], "http://h/c4");
    EXPECT_EQ(first[10]["entries"][0]["permanent"], false);
    // A loop is one error.
    ASSERT_EQ(first[8]["entries"].size(), 1u);
    EXPECT_EQ(first[8]["entries"][0]["kind"], "error");
    EXPECT_EQ(first[8]["moved_to"], nullptr);
}

// Only chains of permanent moves that end at a working page are corrected.
TEST_F(ChainsTest, TheCorrectedCopyTakesEveryPermanentChainThatEndsWell) {
    m_params.m_strFixedAnchors = m_strDir + "/fixed.htm";
    MakeWeb(false);
    auto pEngine = MakeEngine({.nInFlight = 8, .nPerHost = 8});
    ASSERT_TRUE(RunToEnd(*pEngine));
    EXPECT_EQ(m_pSink->m_summary.stats.nCorrected, 2);  // r2 -> target, p1 -> p3
    const std::string strFixed = ReadFileText(m_strDir + "/fixed.htm");
    EXPECT_NE(strFixed.find("<A HREF=\"http://h/target\">http://h/r2</A>"), std::string::npos);
    EXPECT_NE(strFixed.find("<A HREF=\"http://h/p3\">http://h/p1</A>"), std::string::npos);
    EXPECT_NE(strFixed.find("<A HREF=\"http://h/r301-to-404\">"), std::string::npos);
}

// A link that waits out a Retry-After keeps its request asked: a duplicate
// waits with it and takes what comes after the wait, judged as the asker's.
TEST_F(ChainsTest, ADuplicateWaitsWithALinkThatWaitsOutARetryAfter) {
    WriteAnchors({"http://h/wait", "http://h/wait", "http://h/busy", "http://h/busy"});
    m_pTransports->Answer("/wait", "HTTP/1.0 429 Too Many Requests\r\nRetry-After: 1\r\n\r\n");
    m_pTransports->Answer("/wait", Reply200(kNew));
    m_pTransports->Answer("/busy", "HTTP/1.0 503 Busy\r\nRetry-After: 1\r\n\r\n");
    auto pEngine = MakeEngine({.nInFlight = 4, .nPerHost = 4});
    ASSERT_TRUE(RunToEnd(*pEngine));
    EXPECT_EQ(Targets(), (std::vector<std::string>{"/wait", "/busy", "/wait", "/busy"}));
    ASSERT_EQ(m_pSink->m_links.size(), 4u);
    for (int i : {0, 1})
        EXPECT_EQ(m_pSink->m_links[i].outcome, CLinkResult::Outcome::modified);
    for (int i : {2, 3}) {
        ASSERT_EQ(m_pSink->m_links[i].entries.size(), 1u);
        EXPECT_EQ(m_pSink->m_links[i].entries[0].strText,
                  "Service unavailable (503. Busy), retry after 1 s");
    }
    EXPECT_EQ(m_pSink->m_summary.stats.nShared, 2);
}

// The address a request is shared by.
TEST(RequestAddressTest, SchemeHostPortPathAndPercentCase) {
    CProxySettings proxy;
    const std::pair<const char*, const char*> cases[] = {
        {"http://h/a", "http://h:80/a"},
        {"HTTP://H:80/a", "http://h:80/a"},
        {"http://h", "http://h:80/"},
        {"https://h", "https://h:443/"},
        {"https://h:8443/x?q=1#top", "https://h:8443/x?q=1"},
        {"http://h/a%2fb%c3%bc", "http://h:80/a%2Fb%C3%BC"},
        {"http://h/a b", "http://h:80/a%20b"},
        {"http://ann:pw@h/a", "http://h:80/a"},
        {"http://h/A", "http://h:80/A"},  // a path keeps its case
    };
    for (const auto& [pszURL, pszAddress] : cases) {
        SCOPED_TRACE(pszURL);
        EXPECT_EQ(RequestAddress(pszURL, RouteOf(pszURL, proxy)), pszAddress);
    }
}

// A kept answer reads back as it was, every field a later link's verdict
// and history row read.
TEST(SharedAnswersTest, AKeptAnswerReadsBackWhole) {
    CAnswer answer;
    answer.m_bTimedOut = TRUE;
    answer.m_nStatus = 401;
    answer.m_strStatus = "Unauthorized";
    answer.m_tModified = -5;
    answer.m_strModified = "Thu, 17 Aug 1995 12:30:45 GMT";
    answer.m_strLocation = std::string(8193, 'l');
    answer.m_bChallenge = TRUE;
    answer.m_strRealm = "Inner";
    answer.m_bProxyChallenge = TRUE;
    answer.m_strProxyRealm = std::string("G\0ate", 5);
    answer.m_strETag = "\"v1\"";
    answer.m_nContentLength = 1LL << 40;
    answer.m_bRetryAfter = TRUE;
    answer.m_strRetryAfter = "120";
    answer.m_end = CAnswer::End::skipped;
    answer.m_failure = CNetFailure::Tls("Certificate expired", 104);
    const CAnswer back = UnpackAnswer(PackAnswer(answer));
    EXPECT_EQ(back.m_bTimedOut, answer.m_bTimedOut);
    EXPECT_EQ(back.m_nStatus, answer.m_nStatus);
    EXPECT_EQ(back.m_strStatus, answer.m_strStatus);
    EXPECT_EQ(back.m_tModified, answer.m_tModified);
    EXPECT_EQ(back.m_strModified, answer.m_strModified);
    EXPECT_EQ(back.m_strLocation, answer.m_strLocation);
    EXPECT_EQ(back.m_bChallenge, answer.m_bChallenge);
    EXPECT_EQ(back.m_strRealm, answer.m_strRealm);
    EXPECT_EQ(back.m_bProxyChallenge, answer.m_bProxyChallenge);
    EXPECT_EQ(back.m_strProxyRealm, answer.m_strProxyRealm);
    EXPECT_EQ(back.m_strETag, answer.m_strETag);
    EXPECT_EQ(back.m_nContentLength, answer.m_nContentLength);
    EXPECT_EQ(back.m_bRetryAfter, answer.m_bRetryAfter);
    EXPECT_EQ(back.m_strRetryAfter, answer.m_strRetryAfter);
    EXPECT_EQ(back.m_end, answer.m_end);
    EXPECT_EQ(back.m_failure.code, answer.m_failure.code);
    EXPECT_EQ(back.m_failure.strReason, answer.m_failure.strReason);
    EXPECT_EQ(back.m_failure.nErrno, answer.m_failure.nErrno);
}

// The summary line, the dialog's counts, the modern page's figures and the
// JSON counts, on a run with a link of every kind.
TEST_F(ChainsTest, TheFourCountsAgree) {
    MakeWeb(false);
    CRunOptions options;
    options.strLocalAnchor = m_strAnchors;
    options.strResult = m_strDir + "/page.htm";
    options.strJson = m_strDir + "/run.json";
    options.tDate = m_params.m_tDate;
    options.nTimeOut = 10;
    options.bNoDate = FALSE;  // failures are on the modern page all the same
    options.limits = {4, 4};
    options.pageStyle = PageStyle::modern;
    std::vector<std::string> told;
    CRunSession session(m_proxy, m_credentials,
                        [&](const std::string& strText, UINT) { told.push_back(strText); });
    CProgressLine line(-1, CProgressLine::Quiet::yes);
    CRecordingObserver end;
    ASSERT_TRUE(session.Start(options, {&line, &end}));
    session.Engine()->SetTransportFactory(m_pTransports.get());
    CRunInfo info;
    info.nLinks = session.Engine()->GetLinkCount();
    line.OnRunStarted(info);
    session.Begin();
    ASSERT_TRUE(RunUntil([&] { return end.m_bFinished; }, std::chrono::seconds(10)));
    EXPECT_EQ(told, std::vector<std::string>{});

    // The dialog shows the session's counts; the summary line the progress line's.
    const CProgressCounts& dialog = session.Counts();
    EXPECT_EQ(FormatSummaryLine(line.Counts(), "P"),
              "18 links: 1 modified, 5 moved, 7 failed, 1 not checked \xe2\x80\x94 result page: P");
    const json doc = json::parse(ReadFileText(options.strJson));
    const json& counts = doc["statistics"]["counts"];
    std::map<std::string, int> figures;
    const std::string strPage = ReadFileText(options.strResult);
    for (std::size_t pos = strPage.find("<li class=\"figure "); pos != std::string::npos;
         pos = strPage.find("<li class=\"figure ", pos + 1)) {
        const std::size_t nId = pos + 18;
        const std::string strId = strPage.substr(nId, strPage.find_first_of(" \"", nId) - nId);
        const std::size_t nN = strPage.find("<span class=\"n\">", pos) + 16;
        figures[strId] = std::stoi(strPage.substr(nN, strPage.find('<', nN) - nN));
    }
    const struct {
        const char* pszKind;
        int nDialog, nSummary, nFigure, nJson;
    } rows[] = {
        {"modified", dialog.nModified, line.Counts().nModified, figures["modified"],
         counts["modified"]},
        {"unchanged", dialog.nUnchanged, line.Counts().nUnchanged, figures["unchanged"],
         counts["unchanged"]},
        {"moved", dialog.nMoved, line.Counts().nMoved,
         figures["moved-permanently"] + figures["moved-temporarily"], counts["moved"]},
        {"failed", dialog.nFailed, line.Counts().nFailed, figures["failed"], counts["failed"]},
        {"not checked", dialog.nNotChecked, line.Counts().nNotChecked, figures["not-checked"],
         counts["not_checked"]},
    };
    int nSum = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.pszKind);
        EXPECT_EQ(row.nSummary, row.nDialog);
        EXPECT_EQ(row.nFigure, row.nDialog);
        EXPECT_EQ(row.nJson, row.nDialog);
        EXPECT_GT(row.nDialog, 0);
        nSum += row.nDialog;
    }
    EXPECT_EQ(nSum, 18);  // each link once
    EXPECT_EQ(figures["moved-permanently"], doc["statistics"]["moved_permanently"]);
    EXPECT_EQ(dialog.nMovedFailing, doc["statistics"]["moved_failing"]);
    // The page says how many answers were shared.
    EXPECT_NE(strPage.find("<th scope=\"row\">Answers shared:</th><td>17</td>"), std::string::npos);
    EXPECT_EQ(session.FailedLinks(), 8);  // the failed, and the move that ends at a 404
}

}  // namespace
