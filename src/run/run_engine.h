// CRunEngine: one run, from the loaded anchor file to the finished outputs.
//
// It owns the list (CReferences, never changed by the run), a record per link
// it works on (CLinkRun, which owns the link's retrieval), the slots per
// server, the statistics and the outputs (result sinks, fed in file order).
// It is driven by the event loop: two posted messages to its own window, one
// timer per link (its time-out in flight, its wait when waiting out a
// Retry-After; the id is the link's index + 1), and the retrievals' listener
// calls. It reports to its observers and asks them for credentials.
//
// A link's state (run/link_run.h) is changed by Move alone, the only code
// that takes or frees a server's slot, arms or kills a link's timer, puts a
// link into or out of a queue, and keeps the counts of each state:
//
//   state             holds                        taken out by
//   listed            -                            its turn (OnStartNext)
//   waitingForHost    a place in that queue        a slot of its server freed
//   queued            a place in that queue        a free slot (before new links)
//   taken             -                            StartAttempt, at once
//   preparing         its retrieval (unsent)       its credential lines had
//   asking            its retrieval (unsent)       the question's answer
//   waitingForAnswer  a place among the waiters    that request's answer (or its
//                     of its request               asker giving it up unsent)
//   inFlight          a slot, its timer            the end of the exchange
//   waitingOut        its timer (one at a time:    the timer, Skip, Stop
//                     the one slot too)
//   finished          - (the record goes)          -
//
// What each event does in each state (a dash: nothing):
//
//   event      listed,           queued      preparing,     inFlight          waitingOut
//              waitingForHost                asking,
//                                            waitingForAnswer
//   its turn   taken (waiting-   taken       -              -                 -
//              ForHost if busy)
//   timer      -                 -           -              ended: judged     queued
//   answer     -                 -           preparing, or  -                 -
//                                            finished
//   shared     -                 -           judged (wait-  -                 -
//   answer                                   ingForAnswer)
//   Skip       -                 -           -              ended (skipped)   finished, when
//                                                           if the oldest     none in flight
//   Stop       stays: not        stays       stays          ended (stopped)   finished
//              reached
//   run's end  finished: not     finished    finished       ended, then       finished
//              reached           as it is    as it is       as it is
//   Abandon    dropped: no result, no observer told, slot freed, timer killed, retrieval gone
//
// Every run but one at a time with the classic page (CRunParams::m_bClassic,
// which keeps the one-at-a-time program's rules) follows each link's chain
// of redirects to its own end and makes each request once (CSharedAnswers):
// a link whose request is answered takes that answer, judged for itself; one
// whose request is out waits for it (waitingForAnswer), and the answer's end
// hands it to every waiter. A chain that comes back to an address it was at
// is one error, "Redirect loop (URL)"; one that reaches the retry bound
// "Too many redirects (N)". So each link's verdict is the same whatever
// number is in flight and whatever order the answers come in.
//
// "Ended": the exchange is over (the server closed, an error, the time-out,
// Skip, Stop), the answer is judged (run/judge.h) and the verdict applied:
// the link is finished, or queued again (a move followed, credentials, GET
// after a refused HEAD; at most kMaxRetries in a row), or waits out a
// Retry-After. From taken a link goes to preparing, or is finished at once
// (not http(s), too long to send); preparing opens the connection
// (inFlight), or finishes the link (no socket, a bad host), or, out of
// descriptors while others are in flight, queues it first in line.
//
// Rules kept from the one-at-a-time design (with one slot they hold exactly):
// - a new attempt is only started from OnStartNext, and PostStartNext keeps at
//   most one WM_STARTNEXT waiting;
// - a retry of a link is taken before any new link;
// - EndRetrieval may run inside a notification of the retrieval it deletes;
// - a timer for a link that has left the state that armed it never fires;
// - the run finishes (WM_RUNFINISHED) when it is stopped or the list is used
//   up, and no link is in flight, being prepared or waiting out.
#pragma once

#include <array>
#include <chrono>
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
#include "run/auth_lines.h"
#include "run/credential_questions.h"
#include "run/current_addresses.h"
#include "run/host_slots.h"
#include "run/judge.h"
#include "run/link_run.h"
#include "run/ordered_results.h"
#include "run/run_observer.h"
#include "run/run_params.h"
#include "run/shared_answers.h"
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

    struct Limits {
        int nInFlight = 1;  // retrievals at once, in total (through a proxy: what it carries)
        int nPerHost = 1;   // retrievals at once to one server (its origin, also through a proxy)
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

    bool IsRunning() const { return m_phase == Phase::running || m_phase == Phase::stopping; }
    bool IsFinished() const { return m_phase == Phase::finished; }
    int GetLinkCount() const { return m_pRefs ? m_pRefs->GetCount() : 0; }
    int GetDone() const { return m_nDone; }
    int GetFinished() const { return m_nFinished; }
    const Limits& GetLimits() const { return m_limits; }
    int InFlight() const { return static_cast<int>(m_inFlight.size()); }
    // Links whose moves were all permanent and ended well: their HREFs can be corrected.
    bool HasCorrections() const { return !m_corrections.empty() || !m_storeCorrections.empty(); }
    // Writes the anchor file with those HREFs replaced by the final addresses
    // (a browser's store: a bookmarks file with them, run/store_corrections.h).
    bool WriteCorrections(const std::string& strOut, std::string* pstrError) const;
    // The link of the oldest retrieval in flight (at the address it stands
    // at now), or nullptr.
    const CAnchor* OldestAnchor() const {
        return m_inFlight.empty() ? nullptr : &m_inFlight.begin()->second->Shown();
    }
    // The oldest retrieval in flight, or nullptr.
    const CRetrieval* OldestInFlight() const {
        return m_inFlight.empty() ? nullptr
                                  : m_inFlight.begin()->second->m_attempt.pRetrieval.get();
    }
    const CRunStats& Stats() const { return m_stats; }
    const CRunSummary& Summary() const { return m_summary; }
    time64 StartTime() const { return m_tStart; }
    CReferences& References() { return *m_pRefs; }

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

  private:
    friend class CRunEngineProbe;  // tests read the states of the links

    // loaded -> running -> (stopping) -> ending -> finished; failed when no
    // timer can be had; abandoned from any of them but finished.
    enum class Phase { loaded, running, stopping, ending, finished, failed, abandoned };
    // Where a link goes into the queue of retries.
    enum class Place { last, first };
    // How a link is finished: judged to its end; cut off by the end of the
    // run with what it has so far; never reached.
    enum class Finish { checked, cut, unreached };
    // Where a judged answer came from: the link's own retrieval, or the one
    // another link made of the same request.
    enum class Answered { asked, shared };

    // The one function that changes a link's state. False when the timer of
    // the new state cannot be had: into inFlight the link then stays where
    // it was; into waitingOut it is there without its timer.
    bool Move(CLinkRun& link, LinkState to, Place place = Place::last);
    void OnStartNext();
    CLinkRun* TakeNext();
    // The record of the link at nIndex, made when first needed.
    CLinkRun& RecordOf(int nIndex);
    void OnRunFinished();
    void OnTimer(UINT_PTR nIDEvent);
    void PostStartNext();
    // When a slot is free and there is something to take.
    void PostStartNextIfRoom();
    bool HasWork() const;
    bool InFlightFree() const;
    void StartAttempt(CLinkRun& link);
    void PrepareAttempt(CLinkRun& link);
    // The link waits for a credential; the reply goes into its line.
    CredentialDone Ask(CLinkRun& link, std::string CLinkRun::CAttempt::*pstrLine);
    CRunObserver* Asker();
    void CredentialRefused(CLinkRun& link);
    void FailUnsent(CLinkRun& link, std::string strReason);
    void AskOrShare(CLinkRun& link);
    void OpenAttempt(CLinkRun& link);
    void EndRetrieval(CLinkRun& link, CAnswer::End end);
    CJudgeContext JudgeContext(const CLinkRun& link) const;
    void ApplyVerdict(CLinkRun& link, const CAnswer& answer, const CVerdict& verdict,
                      Answered how = Answered::asked);
    // A move to follow (a run that shares its answers): false when it ends
    // the chain instead (a loop, the bound), the link finished.
    bool FollowMove(CLinkRun& link, const std::string& strTarget);
    void EndChain(CLinkRun& link, std::string strWhy);
    // A chain that moved ends with one entry that says where.
    void AddMoveEntry(CLinkRun& link);
    // The link's request has an answer: judged as if it had asked.
    void TakeAnswer(CLinkRun& link, const CSharedAnswers::CKept& kept);
    // The answer of strKey to the links that waited for it.
    void HandOut(const std::string& strKey, const std::vector<int>& waiting);
    // The link gives up the request it asks unsent: its waiters ask for themselves.
    void LetGo(CLinkRun& link);
    bool Asks(const CLinkRun& link) const;
    // A link waiting out a Retry-After ends with the error of the answer that asked it to wait.
    void EndWait(CLinkRun& link);
    void AddEntry(CLinkRun& link, CEntry entry);
    // The run is done with a link: its result goes to the sinks in file order
    // and its record goes.
    void FinishLink(CLinkRun& link, Finish how = Finish::checked);
    // The links in one state, in list order (for the run's end, Stop, Skip).
    std::vector<CLinkRun*> LinksIn(LinkState state) const;
    // Asks the history for the rows of the links some way ahead of those taken.
    void PrefetchAhead();
    // What the history knows of the link changes its entries; its row is kept.
    void ConsultHistory(CLinkRun& link);
    void CountEntries(const CLinkResult& result);
    int Count(LinkState state) const { return m_counts[static_cast<std::size_t>(state)]; }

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
    std::unique_ptr<CHistory> m_pHistory;

    std::unique_ptr<CReferences> m_pRefs;
    std::unique_ptr<CCurrentAddresses> m_pAddresses;  // where the list's links stand now
    CFileStamp m_stamp;                               // the anchor file as it was read
    time64 m_tStart = 0;
    std::chrono::seconds m_timeOut{64};  // of one retrieval
    Phase m_phase = Phase::loaded;
    std::size_t m_nNext = 0;             // the next anchor to take
    std::size_t m_nPrefetched = 0;       // anchors whose history rows are asked for
    std::vector<CHistory::CAsk> m_asks;  // asks on their way to the history

    // The links the run works on, by index; a link's state is also the
    // container it is in.
    std::map<int, std::unique_ptr<CLinkRun>> m_links;
    std::deque<CLinkRun*> m_waitingForHost;
    std::deque<CLinkRun*> m_queued;
    std::map<int, CLinkRun*> m_inFlight;  // by attempt, oldest first
    std::array<int, kLinkStates> m_counts{};
    CHostSlots m_slots;
    int m_nNextId = 1;  // ids of attempts (their retrievals)

    int m_nDone = 0;              // links taken
    int m_nStoppedUnchecked = 0;  // of them, ended by Stop before an answer
    int m_nFinished = 0;          // links the run is done with
    COrderedResults m_results{m_sinks};
    CRunStats m_stats;
    CRunSummary m_summary;
    std::vector<CCorrection> m_corrections;
    std::vector<CStoreCorrection> m_storeCorrections;  // when the anchors come from a store
    CCredentialQuestions m_questions;
    CSharedAnswers m_answers;        // a run that shares its answers: the requests made
    std::shared_ptr<bool> m_pAlive;  // replies that come after the run are dropped
};
