// A link's states and what each event does in each: a small run brings one
// link (the subject) into a state, an event comes, and the table says where
// the link is right after it, what its server's slots and the run's
// retrievals in flight are then, and how the link and the run end: its
// outcome and last entry, how often it was asked, the links checked and
// finished, whether it was ever taken. Every run must end with no timer
// left (a killed wait never fires later).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/event_loop.h"
#include "support/engine_fixture.h"
#include "support/engine_probe.h"

namespace {

using Outcome = CLinkResult::Outcome;

const std::string kDate = "Thu, 17 Aug 1995 12:30:45 GMT";  // a modified entry's text
const std::string kDated = Reply200(kDate);
constexpr int kNever = 60000;  // an answer that comes only when the run is long over

// Holds its question until the test answers it.
class CHeldPrompt : public CRunObserver {
  public:
    void RequestCredential(const CCredentialRequest&, CredentialReply fnReply) override {
        m_pending.push_back(std::move(fnReply));
    }
    void Answer(bool bGiven) {
        std::vector<CredentialReply> pending = std::move(m_pending);
        m_pending.clear();
        for (CredentialReply& fn : pending)
            fn(bGiven, "user", "pw");
    }
    std::vector<CredentialReply> m_pending;
};

// Where the subject is brought before the event.
enum class Before {
    listed,
    waitingForHost,
    queued,
    asking,
    waitingForAnswer,
    inFlight,
    waitingOut,
    finished
};
enum class Event { skip, stop, timer, answerGiven, answerRefused, stopThenAnswer };

struct Row {
    Before before;
    Event event;
    // Right after the event (after a timer the loop goes on: not looked at).
    std::optional<LinkState> after;  // the subject's state (nullopt: no record)
    int nSlotsAfter;                 // its server's slots taken
    int nInFlightAfter;              // the run's retrievals in flight
    Outcome outcome;                 // how the subject ends
    std::string strLastEntry;        // its last entry's text ("": none)
    int nAsked;                      // requests for the subject's target(s)
    int nDone;                       // the summary's links checked
    int nFinished;                   // links the run finished (not cut off, not unreached)
    bool bStarted;                   // the observer was told the subject was taken
};

class LinkStatesTest : public CEngineTest {
  protected:
    struct CArranged {
        int nSubject = 0;
        std::vector<std::string> targets;  // the subject's request targets
        std::string strServer;             // its server's key
        std::function<bool(const CRunEngine&)> fnReady;
    };

    CArranged Arrange(Before before, Event event) {
        using P = CRunEngineProbe;
        CArranged a;
        a.strServer = "http://h:80";
        a.targets = {"/s"};
        CRunEngine::Limits limits{.nInFlight = 2, .nPerHost = 1};
        switch (before) {
            case Before::listed:
                // One at a time: the link after the one in flight is not reached yet.
                WriteAnchors({"http://h/slow", "http://h/s"});
                m_pTransports->Answer("/slow", kDated, kNever);
                m_pTransports->Answer("/s", kDated);
                limits = {.nInFlight = 1, .nPerHost = 1};
                a.nSubject = 1;
                a.fnReady = [](const CRunEngine& e) { return e.InFlight() == 1; };
                break;
            case Before::waitingForHost:
                WriteAnchors({"http://h/slow", "http://h/s"});
                m_pTransports->Answer("/slow", kDated, kNever);
                m_pTransports->Answer("/s", kDated);
                a.nSubject = 1;
                a.fnReady = [](const CRunEngine& e) {
                    return P::StateOf(e, 1) == LinkState::waitingForHost;
                };
                break;
            case Before::queued:
                // Moved to a server whose one slot another link holds.
                WriteAnchors({"http://busy/slow", "http://h/s"});
                m_pTransports->Answer("/slow", kDated, kNever);
                m_pTransports->Answer("/s",
                                      "HTTP/1.0 302 Found\r\nLocation: http://busy/x\r\n\r\n");
                m_pTransports->Answer("/x", kDated);
                a.nSubject = 1;
                a.targets = {"/s", "/x"};
                a.strServer = "http://busy:80";
                a.fnReady = [](const CRunEngine& e) {
                    return P::StateOf(e, 1) == LinkState::queued;
                };
                break;
            case Before::asking:
                WriteAnchors({"http://h/s", "http://h/next"});
                m_pTransports->Answer(
                    "/s",
                    "HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"R\"\r\n\r\n");
                m_pTransports->Answer("/s", kDated);
                m_pTransports->Answer("/next", kDated);
                a.fnReady = [](const CRunEngine& e) {
                    return P::StateOf(e, 0) == LinkState::asking && e.GetFinished() == 1;
                };
                break;
            case Before::waitingForAnswer:
                // The same address twice: the second waits for the first's answer.
                WriteAnchors({"http://h/s", "http://H/s"});
                m_pTransports->Answer("/s", kDated, event == Event::timer ? 3000 : kNever);
                limits = {.nInFlight = 2, .nPerHost = 2};
                a.nSubject = 1;
                a.fnReady = [](const CRunEngine& e) {
                    return P::StateOf(e, 1) == LinkState::waitingForAnswer;
                };
                break;
            case Before::inFlight:
                WriteAnchors({"http://h/s", "http://h/next"});
                m_pTransports->Answer("/s", kDated, kNever);
                m_pTransports->Answer("/next", kDated);
                a.fnReady = [](const CRunEngine& e) {
                    return P::StateOf(e, 0) == LinkState::inFlight &&
                           P::StateOf(e, 1) == LinkState::waitingForHost;
                };
                break;
            case Before::waitingOut:
                // The wait frees its slot: the next link is done when the event comes.
                WriteAnchors({"http://h/s", "http://h/next"});
                m_pTransports->Answer("/s", "HTTP/1.0 429 Too Many Requests\r\nRetry-After: " +
                                                std::string(event == Event::timer ? "1" : "8") +
                                                "\r\n\r\n");
                m_pTransports->Answer("/s", kDated);
                m_pTransports->Answer("/next", kDated);
                a.fnReady = [](const CRunEngine& e) {
                    return P::StateOf(e, 0) == LinkState::waitingOut && e.GetFinished() == 1;
                };
                break;
            case Before::finished:
                WriteAnchors({"http://h/s", "http://other/slow"});
                m_pTransports->Answer("/s", kDated);
                m_pTransports->Answer("/slow", kDated, kNever);
                a.fnReady = [](const CRunEngine& e) {
                    return e.GetFinished() == 1 && P::StateOf(e, 1) == LinkState::inFlight;
                };
                break;
        }
        if (event == Event::timer) m_params.m_nTimeOut = 1;
        m_limits = limits;
        return a;
    }

    // The engine with the held prompt as the one who asks the user.
    std::unique_ptr<CRunEngine> MakeEngine() {
        CRunParams params = m_params;
        params.m_pstrLocalAnchor = &m_strAnchors;
        params.m_bNoDate = TRUE;
        auto pEngine = std::make_unique<CRunEngine>(params, m_proxy, m_credentials);
        pEngine->AddObserver(&m_prompt);
        pEngine->AddObserver(&m_observer);
        auto pSink = std::make_unique<CRecordingSink>();
        m_pSink = pSink.get();
        pEngine->AddSink(std::move(pSink));
        pEngine->SetLimits(m_limits);
        pEngine->SetTransportFactory(m_pTransports.get());
        EXPECT_EQ(pEngine->Load(), 0);
        return pEngine;
    }

    CHeldPrompt m_prompt;
    CRunEngine::Limits m_limits;
};

TEST_F(LinkStatesTest, EachEventInEachState) {
    using S = LinkState;
    const std::string kWait = "Rate limited (429. Too Many Requests), retry after 8 s";
    const Row rows[] = {
        // Not reached: Skip ends the one before it, whose slot it then takes;
        // Stop leaves it unreached.
        {Before::listed, Event::skip, std::nullopt, 0, 0, Outcome::modified, kDate, 1, 2, 2, true},
        {Before::listed, Event::stop, std::nullopt, 0, 0, Outcome::notReached, "", 0, 0, 1, false},
        // Waiting for its server: the same, its place kept meanwhile.
        {Before::waitingForHost, Event::skip, S::waitingForHost, 0, 0, Outcome::modified, kDate, 1,
         2, 2, true},
        {Before::waitingForHost, Event::stop, S::waitingForHost, 0, 0, Outcome::notReached, "", 0,
         0, 1, false},
        // Queued for a busy server: taken once it frees; cut off by Stop as it stands.
        {Before::queued, Event::skip, S::queued, 0, 0, Outcome::modified, kDate, 2, 2, 2, true},
        {Before::queued, Event::stop, S::queued, 0, 0, Outcome::moved, "http://busy/x", 1, 1, 1,
         true},
        // Asking: nothing in flight, so Skip does nothing; the answer decides;
        // a Stop leaves the question open and the run waits for its answer.
        {Before::asking, Event::skip, S::asking, 0, 0, Outcome::error, "Unauthorized", 1, 2, 2,
         true},
        {Before::asking, Event::answerGiven, S::inFlight, 1, 1, Outcome::modified, kDate, 2, 2, 2,
         true},
        {Before::asking, Event::answerRefused, std::nullopt, 0, 0, Outcome::error, "Unauthorized",
         1, 2, 2, true},
        {Before::asking, Event::stopThenAnswer, S::inFlight, 1, 1, Outcome::modified, kDate, 2, 2,
         2, true},
        // Waiting for the answer of the same request: it takes that answer,
        // whatever ended it; it holds no slot and asks nothing itself.
        {Before::waitingForAnswer, Event::skip, std::nullopt, 0, 0, Outcome::error, "Skipped", 1, 2,
         2, true},
        {Before::waitingForAnswer, Event::stop, std::nullopt, 0, 0, Outcome::error, "Stopped", 1, 0,
         2, true},
        {Before::waitingForAnswer, Event::timer, std::nullopt, 0, 0, Outcome::error,
         "Retrieval timed out", 1, 2, 2, true},
        // In flight: ended by Skip, Stop or its time-out, its slot freed at once.
        {Before::inFlight, Event::skip, std::nullopt, 0, 0, Outcome::error, "Skipped", 1, 2, 2,
         true},
        {Before::inFlight, Event::stop, std::nullopt, 0, 0, Outcome::error, "Stopped", 1, 0, 1,
         true},
        {Before::inFlight, Event::timer, std::nullopt, 0, 0, Outcome::error, "Retrieval timed out",
         1, 2, 2, true},
        // Waiting out a Retry-After: Skip and Stop end it with the answer that
        // asked to wait, and its timer goes; the timer itself takes it again.
        {Before::waitingOut, Event::skip, std::nullopt, 0, 0, Outcome::error, kWait, 1, 2, 2, true},
        {Before::waitingOut, Event::stop, std::nullopt, 0, 0, Outcome::error, kWait, 1, 2, 2, true},
        {Before::waitingOut, Event::timer, S::queued, 0, 0, Outcome::modified, kDate, 2, 2, 2,
         true},
        // Finished: nothing changes it.
        {Before::finished, Event::skip, std::nullopt, 0, 0, Outcome::modified, kDate, 1, 2, 2,
         true},
        {Before::finished, Event::stop, std::nullopt, 0, 0, Outcome::modified, kDate, 1, 1, 2,
         true},
    };
    const char* const apszBefore[] = {"listed",     "waitingForHost",   "queued",
                                      "asking",     "waitingForAnswer", "inFlight",
                                      "waitingOut", "finished"};
    const char* const apszEvent[] = {"Skip",         "Stop",           "timer",
                                     "answer given", "answer refused", "Stop, then the answer"};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(apszBefore[static_cast<int>(row.before)]) + ", " +
                     apszEvent[static_cast<int>(row.event)]);
        m_pTransports = std::make_unique<CScriptedTransports>();
        m_observer = CRecordingObserver();
        m_params = DefaultParams();
        m_credentials.m_mapAuth.clear();  // a given answer is held for the realm
        const CArranged a = Arrange(row.before, row.event);
        auto pEngine = MakeEngine();
        pEngine->Begin();
        ASSERT_TRUE(RunUntil([&] { return a.fnReady(*pEngine); }));

        switch (row.event) {
            case Event::skip:
                pEngine->Skip();
                break;
            case Event::stop:
                pEngine->Stop();
                break;
            case Event::timer:
                // The time-out (1 s) or the wait (1 s) runs out.
                break;
            case Event::answerGiven:
            case Event::answerRefused:
                m_prompt.Answer(row.event == Event::answerGiven);
                break;
            case Event::stopThenAnswer:
                pEngine->Stop();
                EXPECT_EQ(CRunEngineProbe::StateOf(*pEngine, a.nSubject), S::asking);
                m_prompt.Answer(true);
                break;
        }
        if (row.event != Event::timer) {
            EXPECT_EQ(CRunEngineProbe::StateOf(*pEngine, a.nSubject), row.after);
            EXPECT_EQ(CRunEngineProbe::SlotsTaken(*pEngine, a.strServer), row.nSlotsAfter);
            EXPECT_EQ(pEngine->InFlight(), row.nInFlightAfter);
        }
        // A Skip leaves the question open; the run ends once it is answered.
        if (row.before == Before::asking && row.event == Event::skip) m_prompt.Answer(false);

        ASSERT_TRUE(RunUntil([&] { return pEngine->IsFinished(); }));
        // Every timer is gone with the run: nothing of it fires later.
        EXPECT_TRUE(CEventLoop::Current().IsIdle());
        ASSERT_EQ(m_pSink->m_links.size(), 2u);
        const CLinkResult& subject = m_pSink->m_links[static_cast<std::size_t>(a.nSubject)];
        EXPECT_EQ(subject.outcome, row.outcome);
        EXPECT_EQ(subject.entries.empty() ? std::string() : subject.entries.back().strText,
                  row.strLastEntry);
        int nAsked = 0;
        for (const std::string& strRequest : m_pTransports->m_requests)
            for (const std::string& strTarget : a.targets)
                if (strRequest.rfind("HEAD " + strTarget + " ", 0) == 0) ++nAsked;
        EXPECT_EQ(nAsked, row.nAsked);
        EXPECT_EQ(m_pSink->m_summary.nDone, row.nDone);
        EXPECT_EQ(pEngine->GetFinished(), row.nFinished);
        const std::string strSubjectURL = pEngine->References().m_anchors[a.nSubject]->m_strURL;
        EXPECT_EQ(std::count(m_observer.m_started.begin(), m_observer.m_started.end(),
                             strSubjectURL) == 1,
                  row.bStarted);
        EXPECT_EQ(CRunEngineProbe::Count(*pEngine, S::inFlight) +
                      CRunEngineProbe::Count(*pEngine, S::waitingOut) +
                      CRunEngineProbe::Count(*pEngine, S::queued),
                  0);
    }
}

}  // namespace
