// CRunEngine: one run, from the loaded anchor file to the finished outputs.
//
// It owns the list's cursor, the retrievals in flight, the retry bound, the
// counters and the statistics, and the slots per host; the anchors (through
// their CReferences) and the outputs (result sinks). It is driven by the event
// loop: two posted messages to its own window and one time-out timer per
// retrieval (the retrieval's id is the timer's id), and the retrievals'
// listener calls. It reports to its observers and asks them for credentials.
//
// The life of one link:
//   OnStartNext takes it from the list (or a pending retry of it) while a slot
//   is free -> StartAttempt: observer told; not http: passed over; route and
//   request (credential lines, maybe asked for); retrieval made, counted,
//   timer armed, connected -> the exchange (CRetrieval/CWebSocket) ->
//   EndRetrieval on its end, its time-out, Skip or Stop: answer parsed and
//   judged (run/judge.h) -> the verdict applied: challenge noted, entries
//   kept, counters moved, and either a retry (same link, same place) or the
//   link finished -> its result handed to the sinks in file order.
//
// Rules kept from the one-at-a-time design (with one slot they hold exactly):
// - a new attempt is only started from OnStartNext, and PostStartNext keeps at
//   most one WM_STARTNEXT waiting;
// - a retry of a link is taken before any new link;
// - EndRetrieval may run inside a notification of the retrieval it deletes;
// - a timer for a retrieval that has ended finds nothing and does nothing;
// - the run finishes (WM_RUNFINISHED) when it is stopped or the list is used
//   up, and nothing is in flight.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "anchors/references.h"
#include "history/history.h"
#include "platform/wnd.h"
#include "report/corrected_anchors.h"
#include "report/result_sink.h"
#include "retrieval/retrieval.h"
#include "run/judge.h"
#include "run/run_observer.h"
#include "run/run_params.h"
#include "run/store_corrections.h"

class CCredentials;
class CProxySettings;

constexpr UINT WM_STARTNEXT = WM_USER + 2;
constexpr UINT WM_RUNFINISHED = WM_USER + 3;

class CRunEngine final : public CWnd, private CRetrievalListener {
  public:
    // Retries of one link in a row before it is given up with an error entry:
    // a redirect circle, or a server that keeps answering 401 or 407, must not
    // keep a run going for ever.
    static constexpr int kMaxRetries = 10;
    // Timers of links waiting for a Retry-After: this plus the link's index
    // (retrievals' timers count up from 1).
    static constexpr UINT_PTR kWaitTimerBase = 0x40000000;
    // The timer that commits the history's batch about once a second.
    static constexpr UINT_PTR kHistoryTimer = 0x3FFFFFFF;

    struct Limits {
        int nInFlight = 1;  // retrievals at once, in total
        int nPerHost = 1;   // retrievals at once to one host-and-port (the proxy counts as one)
    };

    // The proxy settings and credentials are the application's and outlive the run.
    CRunEngine(const CRunParams& params, const CProxySettings& proxy, CCredentials& credentials);
    ~CRunEngine() override;

    void AddObserver(CRunObserver* pObserver);
    void AddSink(std::unique_ptr<CResultSink> pSink);
    void SetLimits(const Limits& limits) { m_limits = limits; }
    void SetTransportFactory(CTransportFactory* pFactory) { m_pFactory = pFactory; }
    // The memory of earlier runs (open); without one the run knows nothing of them.
    void SetHistory(std::unique_ptr<CHistory> pHistory) { m_pHistory = std::move(pHistory); }

    // Reads the anchor file and starts the sinks: 0, or the code of what
    // failed (16 the anchor file, 15 no URL in it, 1..14 a sink's file cause).
    int Load() {
        const int nCode = ReadAnchors();
        return nCode != 0 ? nCode : StartSinks();
    }
    // Load in two steps, so that the history can be opened meanwhile: the
    // history is set before StartSinks.
    int ReadAnchors();
    int StartSinks();
    // The file of the sink whose start failed (after StartSinks gave a code).
    const std::string& FailedSinkPath() const { return m_strFailedSinkPath; }
    // Starts the run (posts the first step).
    void Begin();
    // Ends the oldest retrieval in flight (as if the server had closed); with
    // none in flight, the first link waiting out a Retry-After.
    void Skip();
    // Ends every retrieval in flight and finishes the run.
    void Stop();
    // The program goes away in the middle of the run: nothing more is judged,
    // the sinks are abandoned, no observer is called again.
    void Abandon();

    bool IsRunning() const { return m_bRunning; }
    bool IsFinished() const { return m_bFinished; }
    int GetLinkCount() const { return m_pRefs ? m_pRefs->GetCount() : 0; }
    int GetDone() const { return m_nDone; }
    int GetFinished() const { return m_nFinished; }
    const Limits& GetLimits() const { return m_limits; }
    int InFlight() const { return static_cast<int>(m_retrievals.size()); }
    // Links whose moves were all permanent and ended well: their HREFs can be corrected.
    bool HasCorrections() const { return !m_corrections.empty() || !m_storeCorrections.empty(); }
    // Writes the anchor file with those HREFs replaced by the final addresses
    // (a browser's store: a bookmarks file with them, run/store_corrections.h).
    bool WriteCorrections(const std::string& strOut, std::string* pstrError) const;
    // The link of the oldest retrieval in flight, or nullptr.
    const CAnchor* OldestAnchor() const {
        return m_retrievals.empty() ? nullptr : m_linkOf.at(m_retrievals.begin()->first)->pAnchor;
    }
    // The oldest retrieval in flight, or nullptr.
    const CRetrieval* OldestInFlight() const {
        return m_retrievals.empty() ? nullptr : m_retrievals.begin()->second.get();
    }
    const CRunStats& Stats() const { return m_stats; }
    const CRunSummary& Summary() const { return m_summary; }
    time64 StartTime() const { return m_tStart; }
    CReferences& References() { return *m_pRefs; }

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

  private:
    // Asks the first observer for credentials, once for all the links that
    // need the same ones: a question already open takes the others' replies
    // too, and they all get its answer.
    class CQuestions final : public CRunObserver {
      public:
        explicit CQuestions(CRunEngine& engine) : m_engine(engine) {}
        void RequestCredential(const CCredentialRequest& request, CredentialReply fnReply) override;

      private:
        CRunEngine& m_engine;
        std::map<std::string, std::vector<CredentialReply>> m_mapOpen;  // by realm's key
    };

    // The steps of preparing an attempt: its credential lines, then the connection.
    enum class Step { serverCredential, proxyCredential, open };

    // One link while the run works on it.
    struct CLinkRun {
        CAnchor* pAnchor = nullptr;
        int nIndex = 0;
        int nAttempts = 0;   // attempts made (connections tried or made)
        int nRetries = 0;    // retries in a row
        CAnswer lastAnswer;  // of the latest attempt that was judged
        CLinkResult result;
        // The attempt being prepared.
        std::unique_ptr<CRetrieval> pPending;
        Step step = Step::serverCredential;
        std::string strAuth;
        std::string strSentAuth;  // what the attempt before carried (a refusal is of that)
        std::string strProxyAuth;
        bool bWaiting = false;      // for a credential reply
        std::string strHostKey;     // the connection's host-and-port while in flight
        bool bUseGet = false;       // its server refused HEAD: ask with GET
        bool bWaited = false;       // it has waited once for a Retry-After
        bool bWaitTimer = false;    // the wait is on
        CEntry waitEntry;           // the error it ends with if the wait never ends
        int nMoves = 0;             // moves followed
        bool bAllPermanent = true;  // every move so far was permanent
    };

    void OnStartNext();
    CLinkRun* TakeNext();
    CLinkRun* NewLink(int nIndex);
    void OnRunFinished();
    void OnTimer(UINT_PTR nIDEvent);
    void OnWaitOver(int nIndex);
    // A waiting link ends with the error of the answer that asked it to wait.
    void EndWait(CLinkRun& link);
    void PostStartNext();
    // When a slot is free and there is something to take.
    void PostStartNextIfRoom();
    bool HasWork() const;
    bool InFlightFree() const;
    // The host-and-port the next attempt of a link would connect to.
    std::string HostKeyFor(const CAnchor& anchor) const;
    void StartAttempt(CLinkRun& link);
    void PrepareAttempt(CLinkRun& link);
    CRunObserver* Asker() const;
    std::function<void(BOOL, const std::string&)> Resume(CLinkRun& link,
                                                         std::string CLinkRun::*pstrLine);
    void CredentialRefused(CLinkRun& link);
    void FailUnsent(CLinkRun& link, std::string strReason);
    void OpenAttempt(CLinkRun& link);
    std::unique_ptr<CRetrieval> ForgetRetrieval(int nId);
    void EndRetrieval(int nId, CAnswer::End end);
    BOOL EndAnyRetrieval(CAnswer::End end);
    CJudgeContext JudgeContext(const CLinkRun& link) const;
    void ApplyVerdict(CLinkRun& link, const CRetrieval& retrieval, const CVerdict& verdict);
    void AddEntry(CLinkRun& link, CEntry entry, const std::string& strURL);
    // The run is done with a link: its result goes to the sinks in file order.
    void FinishLink(CLinkRun& link);
    // Asks the history for the rows of the links some way ahead of those taken.
    void PrefetchAhead();
    // What the history knows of the link changes its entries; its row is kept.
    void ConsultHistory(CLinkRun& link);
    void CountEntries(const CLinkResult& result);
    void FlushResults();

    void OnRetrievalConnected(CRetrieval& retrieval) override;
    void OnRetrievalFinished(CRetrieval& retrieval) override;

    CRunParams m_params;
    std::string m_strAnchorFile;
    const CProxySettings& m_proxy;
    CCredentials& m_credentials;
    std::vector<CRunObserver*> m_observers;
    std::vector<std::unique_ptr<CResultSink>> m_sinks;
    std::string m_strFailedSinkPath;
    CTransportFactory* m_pFactory = nullptr;
    Limits m_limits;

    std::unique_ptr<CReferences> m_pRefs;
    time64 m_tStart = 0;
    unsigned m_nTimeOutMs = 0;
    std::size_t m_nNext = 0;             // the next anchor to take
    std::size_t m_nPrefetched = 0;       // anchors whose history rows are asked for
    std::vector<CHistory::CAsk> m_asks;  // asks on their way to the history
    bool m_bBegun = false;               // Begin was called
    int m_nDone = 0;                     // links taken
    int m_nStoppedUnchecked = 0;         // of them, ended by Stop before an answer
    int m_nNextId = 1;                   // ids of retrievals (and their timers)
    std::map<int, std::unique_ptr<CRetrieval>> m_retrievals;  // in flight, oldest first
    std::map<int, CLinkRun*> m_linkOf;                        // retrieval id -> its link
    std::map<std::string, int> m_mapPerHost;                  // in flight per host-and-port
    std::map<int, std::unique_ptr<CLinkRun>> m_links;         // started, not finished, by index
    std::deque<CLinkRun*> m_retries;                          // links to take again first
    std::deque<std::pair<int, std::string>> m_waiting;  // links waiting for their host, and its key
    int m_nFinished = 0;                                // links the run is done with
    std::map<int, CLinkResult> m_done;  // finished, waiting for the ones before them
    int m_nNextOut = 0;                 // the next index the sinks get
    CRunStats m_stats;
    CRunSummary m_summary;
    bool m_bRunning = false;
    bool m_bStop = false;
    bool m_bFinished = false;
    bool m_bAbandoned = false;
    int m_nPreparing = 0;  // attempts being prepared (a credential question open)
    int m_nWaiting = 0;    // links waiting for a Retry-After
    CFileStamp m_stamp;    // the anchor file as it was read
    std::vector<CCorrection> m_corrections;
    std::vector<CStoreCorrection> m_storeCorrections;  // when the anchors come from a store
    std::unique_ptr<CHistory> m_pHistory;
    CQuestions m_questions{*this};
    std::shared_ptr<bool> m_pAlive;  // replies that come after the run are dropped
};
