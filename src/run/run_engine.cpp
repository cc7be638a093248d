#include "run/run_engine.h"

#include <algorithm>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "history/history_verdict.h"
#include "platform/async_socket.h"
#include "platform/clock.h"
#include "platform/event_loop.h"
#include "platform/trace.h"
#include "report/link_kind.h"
#include "retrieval/credentials.h"
#include "retrieval/proxy_settings.h"
#include "retrieval/url.h"
#include "run/auth_lines.h"
#include "run/history_entries.h"

namespace {

// Ended before the server said anything: no status, no text.
bool Unanswered(const CAnswer& answer) {
    return answer.m_nStatus == 0 && answer.m_strStatus.empty();
}

// The URLs that appear more than once in the anchor file, as hashes.
std::vector<std::size_t> RepeatedLinks(const CReferences& refs) {
    std::vector<std::size_t> hashes;
    hashes.reserve(refs.m_anchors.size());
    for (const auto& pAnchor : refs.m_anchors)
        hashes.push_back(std::hash<std::string>{}(pAnchor->m_strURL));
    std::sort(hashes.begin(), hashes.end());
    std::vector<std::size_t> repeated;
    for (std::size_t i = 1; i < hashes.size(); ++i)
        if (hashes[i] == hashes[i - 1] && (repeated.empty() || repeated.back() != hashes[i]))
            repeated.push_back(hashes[i]);
    return repeated;
}

using Outcome = CLinkResult::Outcome;

// A timer's period.
UINT Milliseconds(std::chrono::seconds duration) {
    return static_cast<UINT>(std::chrono::milliseconds(duration).count());
}

void Erase(std::deque<CLinkRun*>& queue, const CLinkRun& link) {
    queue.erase(std::find(queue.begin(), queue.end(), &link));
}

// The request of the link's attempt, as answers are shared by: its method,
// its address, the credential lines it carries.
std::string RequestKey(const CLinkRun& link) {
    return std::string(link.m_bUseGet ? "GET " : "HEAD ") +
           RequestAddress(link.m_strURL, link.m_route) + "\n" + link.m_attempt.strAuth + "\n" +
           link.m_attempt.strProxyAuth;
}

}  // namespace

CRunEngine::CRunEngine(const CRunParams& params, const CProxySettings& proxy,
                       CCredentials& credentials)
    : m_params(params),
      m_proxy(proxy),
      m_credentials(credentials),
      m_pFactory(&NetTransports()),
      m_questions([this] { return m_observers.front(); }, [this] { PostStartNextIfRoom(); }),
      m_pAlive(std::make_shared<bool>(true)) {
    if (params.m_pstrLocalAnchor != nullptr) m_strAnchorFile = *params.m_pstrLocalAnchor;
    // The record refers to the dialog's strings; nothing here keeps those.
    m_params.m_pstrLocalAnchor = nullptr;
    m_params.m_pstrResult = nullptr;
    m_timeOut = std::chrono::seconds(params.m_nTimeOut == 0 ? 64 : params.m_nTimeOut);
    m_stats.nShared = params.m_bClassic ? -1 : 0;
}

CRunEngine::~CRunEngine() {
    if (m_phase != Phase::finished) Abandon();
}

void CRunEngine::AddObserver(CRunObserver* pObserver) {
    m_observers.push_back(pObserver);
}

void CRunEngine::AddSink(std::unique_ptr<CResultSink> pSink) {
    m_sinks.push_back(std::move(pSink));
}

int CRunEngine::ReadAnchors() {
    m_pRefs = std::make_unique<CReferences>(m_strAnchorFile);
    m_pAddresses = std::make_unique<CCurrentAddresses>(*m_pRefs);
    m_tStart = CurrentTime();
    // What the corrected copy checks the file against when it is written.
    ReadFileStamp(m_strAnchorFile, &m_stamp);
    if (!m_pRefs->ReadAnchorFile(nullptr)) return 16;
    if (m_pRefs->m_anchors.empty()) return 15;
    return 0;
}

int CRunEngine::StartSinks() {
    if (m_pHistory) m_pHistory->SetRepeated(RepeatedLinks(*m_pRefs));

    CRunInfo info;
    info.strAnchorFile = m_strAnchorFile;
    info.tStart = m_tStart;
    info.tDate = m_params.m_tDate;
    info.bLastVisit = m_params.m_bLastVisit;
    info.bNoDate = m_params.m_bNoDate;
    info.nTimeOutMs = static_cast<unsigned>(Milliseconds(m_timeOut));
    info.nLinks = m_pRefs->GetCount();
    info.bHistory = m_pHistory != nullptr;
    for (std::size_t i = 0; i < m_sinks.size(); ++i) {
        int nCode = m_sinks[i]->Start(info);
        if (nCode == 0) continue;
        m_strFailedSinkPath = m_sinks[i]->Path();
        for (std::size_t j = 0; j < i; ++j)
            m_sinks[j]->Abandon();
        return nCode;
    }
    return 0;
}

void CRunEngine::Begin() {
    m_phase = Phase::running;
    // Each retrieval holds a descriptor, and for a while after its end too (its
    // close may wait with a helper): never more in flight than half of those to
    // spare, less a few for the lookups, the history and the outputs.
    constexpr int kKept = 8;
    const int nFit = (CAsyncSocket::SpareDescriptors() - kKept) / 2;
    if (nFit < m_limits.nInFlight) {
        Trace("%d in flight at most: the descriptor limit leaves no more", std::max(nFit, 1));
        m_limits.nInFlight = std::max(nFit, 1);
        m_limits.nPerHost = std::min(m_limits.nPerHost, m_limits.nInFlight);
    }
    m_slots.SetPerServer(m_limits.nPerHost);
    // Many at once: the kernel's work of connecting and closing goes to helper
    // threads. One at a time, every call stays on the loop as it always was.
    CAsyncSocket::UseHelperThreads(m_limits.nInFlight > 1);
    // The history's writer commits its batches by itself.
    if (m_pHistory) PrefetchAhead();
    PostMessage(WM_STARTNEXT);
}

// The history reads the rows of the links a little ahead of those taken, so
// that a row is ready when its link's answer comes, however fast that is.
// The asks go in batches of some links, so that each link does not pay for
// handing one over.
void CRunEngine::PrefetchAhead() {
    constexpr std::size_t kBatch = 16;
    const std::size_t nAhead = 64 + 2 * static_cast<std::size_t>(std::max(m_limits.nInFlight, 1));
    const auto& anchors = m_pRefs->m_anchors;
    if (m_nPrefetched >= anchors.size() || m_nPrefetched + kBatch > m_nNext + nAhead) return;
    for (; m_nPrefetched < anchors.size() && m_nPrefetched < m_nNext + nAhead; ++m_nPrefetched) {
        const CAnchor& anchor = *anchors[m_nPrefetched];
        if (IsWebURL(anchor.m_strURL) && !anchor.m_bURLTooLong)
            m_asks.push_back({m_nPrefetched, anchor.m_strURL});
    }
    m_pHistory->Prefetch(&m_asks);
}

LRESULT CRunEngine::WindowProc(UINT message, WPARAM wParam, LPARAM) {
    switch (message) {
        case WM_STARTNEXT:
            OnStartNext();
            break;
        case WM_RUNFINISHED:
            OnRunFinished();
            break;
        case WM_TIMER:
            OnTimer(static_cast<UINT_PTR>(wParam));
            break;
        default:
            break;
    }
    return 0;
}

bool CRunEngine::Move(CLinkRun& link, LinkState to, Place place) {
    const LinkState from = link.m_state;
    // A link in flight without its time-out would let a silent server hold
    // the run for ever: without the timer it does not go.
    if (to == LinkState::inFlight && SetTimer(link.TimerId(), Milliseconds(m_timeOut)) == 0)
        return false;

    switch (from) {
        case LinkState::waitingForHost:
            Erase(m_waitingForHost, link);
            break;
        case LinkState::queued:
            Erase(m_queued, link);
            break;
        case LinkState::inFlight:
            m_slots.Release(link.SlotKey());
            KillTimer(link.TimerId());
            m_inFlight.erase(link.m_attempt.nId);
            break;
        case LinkState::waitingOut:
            KillTimer(link.TimerId());
            break;
        case LinkState::waitingForAnswer:
            m_answers.Unwait(link.m_strKey, link.m_nIndex);
            break;
        default:
            break;
    }
    --m_counts[static_cast<std::size_t>(from)];

    link.m_state = to;
    ++m_counts[static_cast<std::size_t>(to)];
    switch (to) {
        case LinkState::waitingForHost:
            m_waitingForHost.push_back(&link);
            break;
        case LinkState::queued:
            if (place == Place::first)
                m_queued.push_front(&link);
            else
                m_queued.push_back(&link);
            break;
        case LinkState::taken:
            // Handed out for the first time: a link taken.
            if (from == LinkState::listed || from == LinkState::waitingForHost) ++m_nDone;
            break;
        case LinkState::inFlight:
            m_slots.Take(link.SlotKey());
            m_inFlight.emplace(link.m_attempt.nId, &link);
            break;
        case LinkState::waitingForAnswer:
            m_answers.Wait(link.m_strKey, link.m_nIndex);
            break;
        case LinkState::waitingOut:
            // A timer, never a sleep: the other retrievals go on meanwhile.
            return SetTimer(link.TimerId(), std::max(Milliseconds(link.m_wait), 1u)) != 0;
        default:
            break;
    }
    return true;
}

void CRunEngine::PostStartNext() {
    CEventLoop::Current().RemoveMessages(WM_STARTNEXT);
    PostMessage(WM_STARTNEXT);
}

void CRunEngine::PostStartNextIfRoom() {
    if (m_phase == Phase::running && InFlightFree() && HasWork()) PostStartNext();
}

bool CRunEngine::HasWork() const {
    return !m_queued.empty() || !m_waitingForHost.empty() || m_nNext < m_pRefs->m_anchors.size();
}

bool CRunEngine::InFlightFree() const {
    // One at a time, a link waiting out its Retry-After keeps the one slot, so
    // the links go in file order; with more, a wait frees its slot.
    const int nHeld = m_limits.nInFlight <= 1 ? Count(LinkState::waitingOut) : 0;
    return Count(LinkState::inFlight) + Count(LinkState::preparing) + Count(LinkState::asking) +
               nHeld <
           m_limits.nInFlight;
}

void CRunEngine::OnStartNext() {
    // A step left over from a run that has finished does nothing.
    if (!IsRunning()) return;
    if (m_phase == Phase::stopping || !HasWork()) {
        if (Count(LinkState::inFlight) + Count(LinkState::preparing) + Count(LinkState::asking) +
                Count(LinkState::waitingOut) ==
            0)
            PostMessage(WM_RUNFINISHED);
        return;
    }
    if (!InFlightFree()) return;
    CLinkRun* pLink = TakeNext();
    if (pLink == nullptr) return;  // every waiting link's server is busy: an end posts again
    StartAttempt(*pLink);
}

// A retry first, then a link that waited for its server, then the next link
// of the list. A link whose server has all its slots waits, and later links
// may go first, as far as a window of waiting links reaches: the entries that
// wait for the ones before them stay bounded.
CLinkRun* CRunEngine::TakeNext() {
    auto take = [this](CLinkRun& link) {
        const bool bFirst =
            link.m_state == LinkState::listed || link.m_state == LinkState::waitingForHost;
        Move(link, LinkState::taken);
        if (bFirst)
            for (CRunObserver* pObserver : m_observers)
                pObserver->OnLinkStarted(link.Anchor(), m_nDone);
        return &link;
    };
    for (CLinkRun* pLink : m_queued)
        if (m_slots.IsFree(pLink->SlotKey())) return take(*pLink);
    for (CLinkRun* pLink : m_waitingForHost)
        if (m_slots.IsFree(pLink->SlotKey())) return take(*pLink);
    const std::size_t nWindow = 4 * static_cast<std::size_t>(std::max(m_limits.nInFlight, 1));
    while (m_nNext < m_pRefs->m_anchors.size()) {
        CLinkRun& link = RecordOf(static_cast<int>(m_nNext));
        if (m_slots.IsFree(link.SlotKey())) {
            ++m_nNext;
            return take(link);
        }
        if (m_waitingForHost.size() >= nWindow) return nullptr;  // it stays listed
        ++m_nNext;
        Move(link, LinkState::waitingForHost);
    }
    return nullptr;
}

CLinkRun& CRunEngine::RecordOf(int nIndex) {
    auto it = m_links.find(nIndex);
    if (it != m_links.end()) return *it->second;
    auto pNew = std::make_unique<CLinkRun>(*m_pRefs->m_anchors[static_cast<std::size_t>(nIndex)],
                                           nIndex, m_proxy);
    pNew->m_result.folders = m_pRefs->FolderPath(nIndex);
    CLinkRun& link = *pNew;
    m_links.emplace(nIndex, std::move(pNew));
    ++m_counts[static_cast<std::size_t>(LinkState::listed)];
    return link;
}

void CRunEngine::StartAttempt(CLinkRun& link) {
    for (CRunObserver* pObserver : m_observers)
        pObserver->OnRetrievalStarted(link.Shown(), link.m_strURL, m_nDone);

    // A web link too long for any server is never sent.
    if (link.Anchor().m_bURLTooLong && link.IsWeb()) {
        FailUnsent(link, link.Anchor().m_bURLCut ? "URL too long (over 2 MiB)" : "URL too long");
        return;
    }
    // Only web links are retrieved; the others only move the bar.
    if (!link.IsWeb()) {
        if (link.m_nAttempts == 0) {
            link.m_result.outcome = Outcome::notChecked;
            ++m_stats.nNotChecked;
        }
        FinishLink(link);
        PostStartNext();
        return;
    }
    if (m_pHistory && link.m_nAttempts == 0) PrefetchAhead();
    ++link.m_nAttempts;

    // Out of memory here passes over the link, so the run still finishes.
    try {
        CRetrievalListener& listener = *this;
        link.m_attempt = {};
        link.m_attempt.pRetrieval =
            std::make_unique<CRetrieval>(m_nNextId++, link.m_strURL, link.m_route, listener);
    } catch (const std::bad_alloc&) {
        Trace("out of memory for a retrieval: link passed over");
        FinishLink(link);
        PostStartNext();
        return;
    }
    Move(link, LinkState::preparing);
    PrepareAttempt(link);
}

// The credential lines the request needs, from what is held or from the
// user; each question may be answered later, and the link waits for it.
void CRunEngine::PrepareAttempt(CLinkRun& link) {
    using Step = CLinkRun::Step;
    if (link.m_attempt.step == Step::serverCredential) {
        link.m_attempt.step = Step::proxyCredential;
        if (NeedsAuth(link)) {
            GetAuth(link, m_credentials, Asker(), Ask(link, &CLinkRun::CAttempt::strAuth),
                    link.m_strSentAuth);
            return;
        }
    }
    if (link.m_attempt.step == Step::proxyCredential) {
        link.m_attempt.step = Step::open;
        if (NeedsProxyAuth(link.m_route.bViaProxy, m_credentials)) {
            GetProxyAuth(link, m_credentials, Asker(),
                         Ask(link, &CLinkRun::CAttempt::strProxyAuth));
            return;
        }
    }
    AskOrShare(link);
}

// Each request once: an answered one is taken, one out already waited for;
// otherwise the link asks it (and gives it up when nothing can be sent).
void CRunEngine::AskOrShare(CLinkRun& link) {
    if (m_params.m_bClassic) {
        OpenAttempt(link);
        return;
    }
    std::string strKey = RequestKey(link);
    // Its request changed since it asked it (a credential came): the old one goes.
    if (link.m_strKey != strKey && Asks(link)) LetGo(link);
    link.m_strKey = std::move(strKey);
    if (const std::optional<CSharedAnswers::CKept> kept = m_answers.Answered(link.m_strKey)) {
        TakeAnswer(link, *kept);
        PostStartNext();
        return;
    }
    const int nAsker = m_answers.Asker(link.m_strKey);
    if (nAsker >= 0 && nAsker != link.m_nIndex) {
        link.m_attempt.pRetrieval.reset();  // never sent
        Move(link, LinkState::waitingForAnswer);
        PostStartNextIfRoom();  // it no longer holds a place being prepared
        return;
    }
    if (nAsker < 0) m_answers.Ask(link.m_strKey, link.m_nIndex);
    OpenAttempt(link);
}

CRunObserver* CRunEngine::Asker() {
    return m_observers.empty() ? nullptr : &m_questions;
}

// Goes on with the link once its credential is had; a reply that comes after
// the run is over, or for a link no longer asking, is dropped.
CredentialDone CRunEngine::Ask(CLinkRun& link, std::string CLinkRun::CAttempt::*pstrLine) {
    Move(link, LinkState::asking);
    std::weak_ptr<bool> pAlive = m_pAlive;
    const int nIndex = link.m_nIndex;
    return [this, pAlive, nIndex, pstrLine](BOOL bGot, const std::string& strCred) {
        if (pAlive.expired() || !IsRunning()) return;
        auto it = m_links.find(nIndex);
        if (it == m_links.end() || it->second->m_state != LinkState::asking) return;
        CLinkRun& l = *it->second;
        Move(l, LinkState::preparing);
        if (!bGot) {
            CredentialRefused(l);
            return;
        }
        l.m_attempt.*pstrLine = strCred;
        PrepareAttempt(l);
    };
}

// The request cannot be built: the link fails with the answer that asked for
// credentials, and the run goes on.
void CRunEngine::CredentialRefused(CLinkRun& link) {
    CEntry entry = ErrorEntry(link.m_lastAnswer, m_params.m_bNoDate);
    if (link.m_lastAnswer.m_nStatus == 0) {
        // No answer has asked yet: the proxy wants credentials from the start.
        entry.strText = link.m_attempt.step == CLinkRun::Step::open
                            ? "Proxy credentials needed, none given"
                            : "Credentials needed, none given";
    }
    link.m_result.outcome = Outcome::error;
    link.m_result.strReason = entry.strText;
    AddEntry(link, std::move(entry));
    FinishLink(link);
    PostStartNext();
}

// A link that ends before anything is sent: its error entry, and the next link.
void CRunEngine::FailUnsent(CLinkRun& link, std::string strReason) {
    CEntry entry = ErrorEntry(CAnswer{}, m_params.m_bNoDate);
    entry.strText = std::move(strReason);
    link.m_result.outcome = Outcome::error;
    link.m_result.strReason = entry.strText;
    AddEntry(link, std::move(entry));
    FinishLink(link);
    PostStartNext();
}

void CRunEngine::OpenAttempt(CLinkRun& link) {
    CRetrieval& retrieval = *link.m_attempt.pRetrieval;
    if (retrieval.m_route.bBadHost || retrieval.m_route.nPort < 0) {
        // A name no lookup can take, or a port no port can be: nothing to connect to.
        FailUnsent(link, retrieval.m_route.bBadHost ? "Invalid host name" : "Invalid port number");
        return;
    }
    if (link.m_bUseGet) retrieval.StopAtHeaderEnd();
    std::string strRequest =
        retrieval.BuildRequest(link.m_attempt.strAuth, link.m_attempt.strProxyAuth,
                               link.m_bUseGet ? "GET" : "HEAD", m_params.m_strUserAgent);
    if (!retrieval.Open(*m_pFactory, std::move(strRequest), link.m_attempt.strProxyAuth)) {
        const CNetFailure failure = retrieval.Failure();
        TraceSocketError("Create", WinSockCode(failure));
        // Descriptors run short while others are in flight: the link waits for
        // one of them to end (taken first then), as one at a time never does.
        // Nothing went out: what the attempt before carried stays its last.
        if (failure.code == CNetFailure::Code::noDescriptors && !m_inFlight.empty()) {
            link.m_attempt = {};
            Move(link, LinkState::queued, Place::first);
            return;
        }
        // No socket is a failure of the link the page shows; out of memory
        // passes over it as a failed allocation does.
        if (failure.code != CNetFailure::Code::noMemory) {
            FailUnsent(link, OpenFailureReason(failure));
            return;
        }
        if (link.m_nJudged == 0) link.m_result.outcome = Outcome::error;
        FinishLink(link);
        PostStartNext();
        return;
    }

    link.m_attempt.nId = retrieval.m_nId;
    // The timer runs from here: lookup and connecting count against the time-out.
    if (!Move(link, LinkState::inFlight)) {
        link.m_attempt = {};
        m_phase = Phase::failed;
        for (CRunObserver* pObserver : m_observers)
            pObserver->OnRunFailed("Could not create timer");
        return;
    }
    ++m_stats.nContacted;
    link.m_strSentAuth = link.m_attempt.strAuth;
    if (!retrieval.Connect()) {  // on success it may already be over (and deleted)
        TraceSocketError("Connect", WSAGetLastError());
        EndRetrieval(link, CAnswer::End::closed);
        return;
    }
    PostStartNextIfRoom();
}

void CRunEngine::EndRetrieval(CLinkRun& link, CAnswer::End end) {
    if (link.m_state != LinkState::inFlight || link.m_attempt.pRetrieval == nullptr) return;
    CRetrieval& retrieval = *link.m_attempt.pRetrieval;
    if (!retrieval.ShutDown()) TraceSocketError("Shutdown", WSAGetLastError());
    retrieval.ParseAnswer(end);
    if (!m_params.m_bClassic) KeepAnswer(&retrieval.m_answer);
    NoteChallenges(link, retrieval.m_answer, m_credentials);
    CVerdict verdict = Judge(retrieval.m_answer, JudgeContext(link));
    ++link.m_nJudged;
    // Deleted after the verdict is applied; it may be the one whose handler runs now.
    std::unique_ptr<CRetrieval> pDone = std::move(link.m_attempt.pRetrieval);
    // The answer is kept for the links that reach the same request, unless
    // the link waits out a Retry-After to ask it again: they wait with it.
    std::string strKey;
    std::vector<int> waiting;
    const bool bWaits = verdict.next == CVerdict::Next::retryLater && link.m_nRetries < kMaxRetries;
    if (Asks(link) && !bWaits) {
        strKey = std::move(link.m_strKey);
        link.m_strKey.clear();
        waiting = m_answers.Answer(strKey, pDone->m_answer, link.m_bWaited);
    }
    ApplyVerdict(link, pDone->m_answer, verdict);  // the link may be gone after this
    pDone.reset();
    if (!strKey.empty()) HandOut(strKey, waiting);
    PostStartNext();
}

CJudgeContext CRunEngine::JudgeContext(const CLinkRun& link) const {
    CJudgeContext context;
    context.tDate = m_params.m_tDate;
    context.bNoDate = m_params.m_bNoDate;
    context.bLastVisit = m_params.m_bLastVisit;
    context.tLastVisit = link.Anchor().m_tLastVisit;
    context.pOnList = m_params.m_bClassic ? m_pAddresses.get() : nullptr;
    context.strURL = link.m_strURL;
    context.bGetTried = link.m_bUseGet;
    context.bWaited = link.m_bWaited;
    context.timeOut = m_timeOut;
    context.tNow = CurrentTime();
    return context;
}

void CRunEngine::ApplyVerdict(CLinkRun& link, const CAnswer& answer, const CVerdict& verdict,
                              Answered how) {
    // A retrieval is counted once, by the link that made it.
    if (verdict.bTimedOut && how == Answered::asked) ++m_stats.nTimedOut;
    link.m_lastAnswer = answer;

    CLinkResult& result = link.m_result;
    result.outcome = verdict.outcome;
    result.strFinalURL = link.m_strURL;
    result.nStatus = answer.m_nStatus;
    result.strReason =
        verdict.outcome == Outcome::error ? FailureReason(answer) : answer.m_strStatus;
    result.tModified = answer.m_tModified;
    result.strModified = answer.m_strModified;
    if (verdict.outcome == Outcome::moved) {
        result.strMovedTo = verdict.entry.strText;
        ++link.m_nMoves;
        link.m_bAllPermanent = link.m_bAllPermanent && verdict.entry.bPermanent;
        result.bPermanentMove = link.m_bAllPermanent;
    }
    // Following every chain to its end, a move has no entry of its own: the
    // chain has one when it ends (AddMoveEntry).
    const bool bEachMove = m_params.m_bClassic || verdict.next != CVerdict::Next::retryAt;
    if (verdict.bEntry && (verdict.outcome != Outcome::moved || bEachMove))
        AddEntry(link, verdict.entry);

    bool bRetry = verdict.next != CVerdict::Next::none;
    // A 407 at the bound still makes the proxy's credentials be asked for
    // anew; a shared one did so when it came.
    if (verdict.next == CVerdict::Next::retryWithProxyAuth && how == Answered::asked)
        m_credentials.ResetProxyAuth();
    if (verdict.next == CVerdict::Next::retryAt && !m_params.m_bClassic &&
        !FollowMove(link, verdict.strRetryURL))
        return;
    if (bRetry && link.m_nRetries >= kMaxRetries) {
        // Given up: the last answer becomes an error entry, the run goes on.
        AddEntry(link, ErrorEntry(answer, m_params.m_bNoDate));
        result.outcome = Outcome::error;
        bRetry = false;
    }
    if (!bRetry) {
        link.m_nRetries = 0;
        FinishLink(link);
        return;
    }
    ++link.m_nRetries;
    switch (verdict.next) {
        case CVerdict::Next::retryAt: {
            // Out of flight first: the slot it frees is its old server's.
            Move(link, LinkState::queued);
            // The list stays as the file has it; the link stands at its new
            // address, where "on the list" finds it from now on.
            const std::string strFrom = link.m_strURL;
            link.MoveTo(verdict.strRetryURL, m_proxy);
            if (m_params.m_bClassic) m_pAddresses->Move(strFrom, link.m_strURL);
            link.m_bUseGet = false;  // a new server: HEAD first again
            return;
        }
        case CVerdict::Next::retryWithGet:
            Trace("%s: HEAD refused (%d), asking with GET", WithoutUserInfo(link.m_strURL).c_str(),
                  answer.m_nStatus);
            link.m_bUseGet = true;
            break;
        case CVerdict::Next::retryLater:
            link.m_bWaited = true;
            link.m_waitEntry = verdict.entry;
            link.m_wait = std::chrono::seconds(verdict.nWaitSeconds);
            if (!Move(link, LinkState::waitingOut)) EndWait(link);
            return;
        default:
            break;
    }
    Move(link, LinkState::queued);
}

// A chain ends with an error where it comes back to an address it was at
// (a redirect to itself too), or where the retry bound stops it.
bool CRunEngine::FollowMove(CLinkRun& link, const std::string& strTarget) {
    if (link.m_visited.empty())
        link.m_visited.push_back(RequestAddress(link.m_strURL, link.m_route));
    std::string strAddress = RequestAddress(strTarget, RouteOf(strTarget, m_proxy));
    if (std::find(link.m_visited.begin(), link.m_visited.end(), strAddress) !=
        link.m_visited.end()) {
        EndChain(link, "Redirect loop (" + strTarget + ")");
        return false;
    }
    if (link.m_nRetries >= kMaxRetries) {
        // The moves made: every answer of the chain but this one moved it.
        EndChain(link, "Too many redirects (" + std::to_string(link.m_nMoves - 1) + ")");
        return false;
    }
    link.m_visited.push_back(std::move(strAddress));
    return true;
}

// One error entry for the link, at its own address; no move of it stands.
void CRunEngine::EndChain(CLinkRun& link, std::string strWhy) {
    CLinkResult& result = link.m_result;
    CEntry entry = ErrorEntry(CAnswer{}, m_params.m_bNoDate);
    entry.strText = strWhy;
    entry.strURL = result.strURL;
    result.entries.push_back(std::move(entry));
    result.outcome = Outcome::error;
    result.strReason = std::move(strWhy);
    result.strMovedTo.clear();
    result.bPermanentMove = false;
    link.m_bChainFailed = true;
    link.m_nRetries = 0;
    FinishLink(link);
}

void CRunEngine::AddMoveEntry(CLinkRun& link) {
    if (m_params.m_bClassic || link.m_nMoves == 0 || link.m_bChainFailed) return;
    CLinkResult& result = link.m_result;
    CEntry entry;
    entry.kind = CEntry::Kind::moved;
    entry.strURL = result.strURL;
    entry.strText = link.m_strURL;  // where the chain ended (or stands, cut off)
    entry.bPermanent = link.m_bAllPermanent;
    result.entries.insert(result.entries.begin(), std::move(entry));
    result.strMovedTo = link.m_strURL;
    result.bPermanentMove = link.m_bAllPermanent;
}

void CRunEngine::TakeAnswer(CLinkRun& link, const CSharedAnswers::CKept& kept) {
    const CAnswer& answer = kept.answer;
    ++m_stats.nShared;
    link.m_strSentAuth = link.m_attempt.strAuth;  // what its request would have carried
    link.m_attempt = {};
    // Its asker waited out a Retry-After for it: so did this link.
    if (kept.bAfterWait) link.m_bWaited = true;
    NoteChallenges(link, answer, m_credentials);
    const CVerdict verdict = Judge(answer, JudgeContext(link));
    ++link.m_nJudged;
    ApplyVerdict(link, answer, verdict, Answered::shared);
}

void CRunEngine::HandOut(const std::string& strKey, const std::vector<int>& waiting) {
    const std::optional<CSharedAnswers::CKept> kept = m_answers.Answered(strKey);
    if (!kept) return;
    for (int nIndex : waiting) {
        auto it = m_links.find(nIndex);
        if (it == m_links.end()) continue;
        CLinkRun& waiter = *it->second;
        if (waiter.m_state == LinkState::waitingForAnswer && waiter.m_strKey == strKey)
            TakeAnswer(waiter, *kept);
    }
}

void CRunEngine::LetGo(CLinkRun& link) {
    const std::vector<int> waiting = m_answers.GiveUp(link.m_strKey);
    link.m_strKey.clear();
    for (int nIndex : waiting) {
        auto it = m_links.find(nIndex);
        if (it != m_links.end() && it->second->m_state == LinkState::waitingForAnswer)
            Move(*it->second, LinkState::queued, Place::first);
    }
    if (!waiting.empty()) PostStartNextIfRoom();
}

bool CRunEngine::Asks(const CLinkRun& link) const {
    return !m_params.m_bClassic && !link.m_strKey.empty() &&
           m_answers.Asker(link.m_strKey) == link.m_nIndex;
}

void CRunEngine::EndWait(CLinkRun& link) {
    AddEntry(link, link.m_waitEntry);
    link.m_result.outcome = Outcome::error;
    // What asked it to wait is the answer of its request, for those who waited with it.
    std::string strKey;
    std::vector<int> waiting;
    if (Asks(link)) {
        strKey = std::move(link.m_strKey);
        link.m_strKey.clear();
        waiting = m_answers.Answer(strKey, link.m_lastAnswer, true);
    }
    FinishLink(link);
    if (!strKey.empty()) HandOut(strKey, waiting);
}

void CRunEngine::AddEntry(CLinkRun& link, CEntry entry) {
    entry.strURL = link.m_strURL;
    link.m_result.entries.push_back(std::move(entry));
}

// Counted when the link is done: what the history makes of its entries counts.
void CRunEngine::CountEntries(const CLinkResult& result) {
    for (const CEntry& entry : result.entries)
        CountEntry(entry, m_params.m_bLastVisit, result.tLastVisit, &m_stats);
}

// The stored row and the answer: the history's verdict changes the link's
// entries (run/history_entries.h), and the row is replaced by the answer's.
// An attempt that was interrupted, or refused by the proxy before the site
// was reached, says nothing of the link: its row stays as it was.
void CRunEngine::ConsultHistory(CLinkRun& link) {
    CLinkResult& result = link.m_result;
    CAnswer& answer = link.m_lastAnswer;  // its last use: its texts are moved
    // Taken whatever comes of it: each row asked for is answered once.
    const CHistoryRow* pRow =
        m_pHistory->Lookup(result.strURL, static_cast<std::size_t>(link.m_nIndex));
    if (Unanswered(answer) &&
        (answer.m_end == CAnswer::End::stopped || answer.m_end == CAnswer::End::skipped))
        return;
    if (answer.m_failure.code == CNetFailure::Code::tunnel) return;
    CHistoryAnswer now;
    now.tNow = CurrentTime();
    now.bFailed = result.outcome == Outcome::error;
    now.nStatus = answer.m_nStatus;
    now.strReason = result.strReason;
    if (result.strFinalURL != result.strURL) {
        now.strFinalURL = result.strFinalURL;
    } else if (!result.strMovedTo.empty()) {
        // A move not followed (its target is on the list already) ends at its target too.
        now.strFinalURL = result.strMovedTo;
    }
    now.strLastModified = std::move(answer.m_strModified);
    now.strETag = std::move(answer.m_strETag);
    now.nContentLength = answer.m_nContentLength;
    CHistoryVerdict verdict = CompareWithHistory(result.strURL, pRow, std::move(now));
    ApplyHistoryVerdict(verdict, answer.m_tModified, link.m_strURL, &result);
    if (!m_pHistory->Record(result.strURL, std::move(verdict.row)))
        Trace("history: %s", m_pHistory->Error().c_str());
}

void CRunEngine::FinishLink(CLinkRun& link, Finish how) {
    // A request it asks and never had answered goes back to its waiters.
    if (Asks(link)) LetGo(link);
    Move(link, LinkState::finished);
    CLinkResult& result = link.m_result;
    if (how != Finish::unreached) AddMoveEntry(link);
    switch (how) {
        case Finish::checked: {
            // Ended by Stop before any answer: taken, but not checked.
            const CAnswer& answer = link.m_lastAnswer;
            if (link.m_nAttempts > 0 && answer.m_end == CAnswer::End::stopped && Unanswered(answer))
                ++m_nStoppedUnchecked;
            if (m_pHistory && link.m_nAttempts > 0) ConsultHistory(link);
            CountEntries(result);
            const CAnchor& anchor = link.Anchor();
            if (IsCorrectable(result)) {
                // A store's link is told by its place in the list, a file's by its HREF's bytes.
                if (m_pRefs->Source() != AnchorSource::html)
                    m_storeCorrections.push_back(
                        {link.m_nIndex, result.strURL, result.strFinalURL});
                else if (anchor.m_nHrefStart >= 0)
                    m_corrections.push_back(
                        {anchor.m_nHrefStart, anchor.HrefEnd(), result.strFinalURL});
            }
            for (CRunObserver* pObserver : m_observers)
                pObserver->OnLinkFinished(result);
            ++m_nFinished;
            m_results.Add(std::move(result));
            break;
        }
        case Finish::cut:
            CountEntries(result);
            for (CRunObserver* pObserver : m_observers)
                pObserver->OnLinkFinished(result);
            m_results.Hold(std::move(result));
            break;
        case Finish::unreached:
            result.outcome = Outcome::notReached;
            m_results.Hold(std::move(result));
            break;
    }
    m_links.erase(link.m_nIndex);  // link is gone from here on
}

std::vector<CLinkRun*> CRunEngine::LinksIn(LinkState state) const {
    std::vector<CLinkRun*> links;
    for (const auto& [nIndex, pLink] : m_links)
        if (pLink->m_state == state) links.push_back(pLink.get());
    return links;
}

void CRunEngine::OnTimer(UINT_PTR nIDEvent) {
    auto it = m_links.find(static_cast<int>(nIDEvent) - 1);
    if (it == m_links.end()) return;
    CLinkRun& link = *it->second;
    if (link.m_state == LinkState::inFlight) {
        EndRetrieval(link, CAnswer::End::timedOut);
    } else if (link.m_state == LinkState::waitingOut) {
        Move(link, LinkState::queued);
        PostStartNext();
    }
}

void CRunEngine::Skip() {
    if (!m_inFlight.empty()) {
        EndRetrieval(*m_inFlight.begin()->second, CAnswer::End::skipped);
        return;
    }
    // Nothing in flight: the first link waiting out a Retry-After ends as it stands.
    const std::vector<CLinkRun*> waiting = LinksIn(LinkState::waitingOut);
    if (waiting.empty()) return;
    EndWait(*waiting.front());
    PostStartNext();
}

void CRunEngine::Stop() {
    if (!IsRunning()) return;
    m_phase = Phase::stopping;
    for (CLinkRun* pLink : LinksIn(LinkState::waitingOut))
        EndWait(*pLink);
    if (m_inFlight.empty()) {
        // Between links a step is waiting already; a link waiting for
        // credentials has none, so one is posted.
        if (!CEventLoop::Current().HasMessage(WM_STARTNEXT)) PostStartNext();
        return;
    }
    while (!m_inFlight.empty())
        EndRetrieval(*m_inFlight.begin()->second, CAnswer::End::stopped);
}

void CRunEngine::OnRunFinished() {
    if (!IsRunning()) return;  // finished already
    const bool bStopped = m_phase == Phase::stopping;
    m_phase = Phase::ending;
    while (!m_inFlight.empty())
        EndRetrieval(*m_inFlight.begin()->second, CAnswer::End::stopped);
    CAsyncSocket::UseHelperThreads(false);
    for (CLinkRun* pLink : LinksIn(LinkState::waitingOut))
        EndWait(*pLink);
    // Links the run did not finish: what they have so far, then the ones it
    // never reached (taken while their server was busy, or never taken).
    const std::size_t nFirstUnmade = m_nNext + (m_links.count(static_cast<int>(m_nNext)) ? 1 : 0);
    std::vector<CLinkRun*> open;
    for (const auto& [nIndex, pLink] : m_links)
        open.push_back(pLink.get());
    for (CLinkRun* pLink : open) {
        const bool bReached =
            pLink->m_state != LinkState::listed && pLink->m_state != LinkState::waitingForHost;
        FinishLink(*pLink, bReached ? Finish::cut : Finish::unreached);
    }
    for (std::size_t i = nFirstUnmade; i < m_pRefs->m_anchors.size(); ++i) {
        CLinkResult result = ResultOf(*m_pRefs->m_anchors[i], static_cast<int>(i));
        result.folders = m_pRefs->FolderPath(result.nIndex);
        result.outcome = Outcome::notReached;
        m_results.Hold(std::move(result));
    }
    m_results.Flush();

    if (m_pHistory && !m_pHistory->Close()) m_summary.strHistoryError = m_pHistory->Error();
    m_summary.tStart = m_tStart;
    m_summary.tEnd = CurrentTime();
    m_summary.stats = m_stats;
    m_summary.bStopped = bStopped;
    m_summary.nDone = m_nDone - m_nStoppedUnchecked;
    m_summary.nTotal = m_pRefs->GetCount();
    if (!m_params.m_strFixedAnchors.empty() && HasCorrections()) {
        if (WriteCorrections(m_params.m_strFixedAnchors, &m_summary.strCorrectionError)) {
            m_summary.stats.nCorrected =
                static_cast<int>(m_corrections.size() + m_storeCorrections.size());
            m_summary.strCorrectedFile = m_params.m_strFixedAnchors;
            m_summary.bCorrectedExport = m_pRefs->Source() != AnchorSource::html;
        }
    }
    for (CRunObserver* pObserver : m_observers)
        pObserver->OnRunEnding();
    for (auto& pSink : m_sinks) {
        if (pSink->Finish(m_summary) || !m_summary.strFailedOutput.empty()) continue;
        m_summary.strFailedOutput = pSink->Path();
        m_summary.strFailedWhat = pSink->What();
        m_summary.strOutputError = pSink->Error();
    }
    m_phase = Phase::finished;
    for (CRunObserver* pObserver : m_observers)
        pObserver->OnRunFinished(m_summary);
}

bool CRunEngine::WriteCorrections(const std::string& strOut, std::string* pstrError) const {
    if (m_pRefs->Source() != AnchorSource::html)
        return WriteCorrectedStore(m_strAnchorFile, m_pRefs->GetCount(), m_storeCorrections, strOut,
                                   pstrError);
    return WriteCorrectedAnchorFile(m_strAnchorFile, m_stamp, m_corrections, strOut, pstrError);
}

void CRunEngine::Abandon() {
    if (m_phase == Phase::abandoned || m_phase == Phase::finished) return;
    if (m_phase != Phase::loaded) CAsyncSocket::UseHelperThreads(false);
    m_phase = Phase::abandoned;
    // No retrieval may outlive the run that its notifications call; each
    // link is dropped where it stands.
    while (!m_links.empty()) {
        Move(*m_links.begin()->second, LinkState::finished);
        m_links.erase(m_links.begin());
    }
    for (auto& pSink : m_sinks)
        pSink->Abandon();
}

void CRunEngine::OnRetrievalConnected(CRetrieval& retrieval) {
    auto it = m_inFlight.find(retrieval.m_nId);
    if (it == m_inFlight.end()) return;
    for (CRunObserver* pObserver : m_observers)
        pObserver->OnRetrievalConnected(it->second->Shown());
}

void CRunEngine::OnRetrievalFinished(CRetrieval& retrieval) {
    auto it = m_inFlight.find(retrieval.m_nId);
    if (it != m_inFlight.end()) EndRetrieval(*it->second, CAnswer::End::closed);
}
