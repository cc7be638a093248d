#include "run/run_engine.h"

#include <algorithm>
#include <functional>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "history/history_verdict.h"
#include "platform/async_socket.h"
#include "platform/clock.h"
#include "platform/event_loop.h"
#include "platform/text.h"
#include "platform/trace.h"
#include "retrieval/credentials.h"
#include "retrieval/proxy_settings.h"
#include "retrieval/url.h"
#include "run/auth_lines.h"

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

// The links the run retrieves: http and https, in any letter case.
bool IsWebLink(const std::string& strURL) {
    const std::string strScheme = SplitURL(strURL, URL_SCHEME);
    return EqualNoCase(strScheme, "http") || EqualNoCase(strScheme, "https");
}

}  // namespace

CRunEngine::CRunEngine(const CRunParams& params, const CProxySettings& proxy,
                       CCredentials& credentials)
    : m_params(params),
      m_proxy(proxy),
      m_credentials(credentials),
      m_pFactory(&NetTransports()),
      m_pAlive(std::make_shared<bool>(true)) {
    if (params.m_pstrLocalAnchor != nullptr) m_strAnchorFile = *params.m_pstrLocalAnchor;
    // The record refers to the dialog's strings; nothing here keeps those.
    m_params.m_pstrLocalAnchor = nullptr;
    m_params.m_pstrResult = nullptr;
    m_nTimeOutMs =
        params.m_nTimeOut == 0 ? 64000u : static_cast<unsigned>(params.m_nTimeOut) * 1000u;
}

CRunEngine::~CRunEngine() {
    if (!m_bFinished) Abandon();
    if (m_bBegun) CAsyncSocket::UseHelperThreads(false);
}

void CRunEngine::AddObserver(CRunObserver* pObserver) {
    m_observers.push_back(pObserver);
}

void CRunEngine::AddSink(std::unique_ptr<CResultSink> pSink) {
    m_sinks.push_back(std::move(pSink));
}

int CRunEngine::ReadAnchors() {
    m_pRefs = std::make_unique<CReferences>(m_strAnchorFile);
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
    info.nTimeOutMs = m_nTimeOutMs;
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
    m_bRunning = true;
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
    // Many at once: the kernel's work of connecting and closing goes to helper
    // threads. One at a time, every call stays on the loop as it always was.
    CAsyncSocket::UseHelperThreads(m_limits.nInFlight > 1);
    m_bBegun = true;
    // Rows are committed in batches; a quiet second commits what is waiting.
    if (m_pHistory) {
        SetTimer(kHistoryTimer, 1000);
        PrefetchAhead();
    }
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
        if (IsWebLink(anchor.m_strURL) && !anchor.m_bURLTooLong)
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

void CRunEngine::PostStartNext() {
    CEventLoop::Current().RemoveMessages(WM_STARTNEXT);
    PostMessage(WM_STARTNEXT);
}

void CRunEngine::PostStartNextIfRoom() {
    if (m_bRunning && InFlightFree() && HasWork() && !m_bStop) PostStartNext();
}

bool CRunEngine::HasWork() const {
    return !m_retries.empty() || !m_waiting.empty() || m_nNext < m_pRefs->m_anchors.size();
}

std::string CRunEngine::HostKeyFor(const CAnchor& anchor) const {
    return RouteOf(anchor.m_strURL, m_proxy).Key();
}

bool CRunEngine::InFlightFree() const {
    // One at a time, a link waiting out its Retry-After keeps the one slot, so
    // the links go in file order; with more, a wait frees its slot.
    const int nHeld = m_limits.nInFlight <= 1 ? m_nWaiting : 0;
    return static_cast<int>(m_retrievals.size() + m_nPreparing) + nHeld < m_limits.nInFlight;
}

void CRunEngine::OnStartNext() {
    // A step left over from a run that has finished does nothing.
    if (!m_bRunning) return;
    if (m_bStop || !HasWork()) {
        if (m_retrievals.empty() && m_nPreparing == 0 && m_nWaiting == 0)
            PostMessage(WM_RUNFINISHED);
        return;
    }
    if (!InFlightFree()) return;
    CLinkRun* pLink = TakeNext();
    if (pLink == nullptr) return;  // every waiting link's host is busy: an end posts again
    StartAttempt(*pLink);
}

// A retry first, then a link that waited for its host, then the next link
// of the list. A link whose host has all its slots waits, and later links may
// go first, as far as a window of waiting links reaches: the entries that
// wait for the ones before them stay bounded.
CRunEngine::CLinkRun* CRunEngine::TakeNext() {
    auto hostFree = [this](const std::string& strKey) {
        auto it = m_mapPerHost.find(strKey);
        return it == m_mapPerHost.end() || it->second < m_limits.nPerHost;
    };
    auto keyOf = [this](const CAnchor& anchor) {
        return IsWebLink(anchor.m_strURL) ? HostKeyFor(anchor) : std::string();
    };
    for (auto it = m_retries.begin(); it != m_retries.end(); ++it) {
        if (!m_mapPerHost.empty() && !hostFree(keyOf(*(*it)->pAnchor))) continue;
        CLinkRun* pLink = *it;
        m_retries.erase(it);
        return pLink;
    }
    for (auto it = m_waiting.begin(); it != m_waiting.end(); ++it) {
        if (!hostFree(it->second)) continue;
        const int nIndex = it->first;
        m_waiting.erase(it);
        return NewLink(nIndex);
    }
    const std::size_t nWindow = 4 * static_cast<std::size_t>(std::max(m_limits.nInFlight, 1));
    while (m_nNext < m_pRefs->m_anchors.size()) {
        const int nIndex = static_cast<int>(m_nNext);
        if (m_mapPerHost.empty()) {
            ++m_nNext;
            return NewLink(nIndex);
        }
        std::string strKey = keyOf(*m_pRefs->m_anchors[m_nNext]);
        if (strKey.empty() || hostFree(strKey)) {
            ++m_nNext;
            return NewLink(nIndex);
        }
        if (m_waiting.size() >= nWindow) return nullptr;
        m_waiting.emplace_back(nIndex, std::move(strKey));
        ++m_nNext;
    }
    return nullptr;
}

CRunEngine::CLinkRun* CRunEngine::NewLink(int nIndex) {
    auto pNew = std::make_unique<CLinkRun>();
    pNew->nIndex = nIndex;
    pNew->pAnchor = m_pRefs->m_anchors[static_cast<std::size_t>(nIndex)].get();
    ++m_nDone;
    CLinkResult& result = pNew->result;
    result.nIndex = nIndex;
    result.strTitle = pNew->pAnchor->m_strTitle;
    result.strURL = pNew->pAnchor->m_strURL;
    if (pNew->pAnchor->m_pWrittenURL) result.strWrittenURL = *pNew->pAnchor->m_pWrittenURL;
    result.bURLCut = pNew->pAnchor->m_bURLCut;
    result.tLastVisit = pNew->pAnchor->m_tLastVisit;
    result.folders = m_pRefs->FolderPath(nIndex);
    CLinkRun* pLink = pNew.get();
    m_links.emplace(nIndex, std::move(pNew));
    for (CRunObserver* pObserver : m_observers)
        pObserver->OnLinkStarted(*pLink->pAnchor, m_nDone);
    return pLink;
}

void CRunEngine::StartAttempt(CLinkRun& link) {
    CAnchor& anchor = *link.pAnchor;
    for (CRunObserver* pObserver : m_observers)
        pObserver->OnRetrievalStarted(anchor, anchor.m_strURL, m_nDone);

    // A web link too long for any server is never sent.
    if (anchor.m_bURLTooLong && IsWebLink(anchor.m_strURL)) {
        FailUnsent(link, anchor.m_bURLCut ? "URL too long (over 2 MiB)" : "URL too long");
        return;
    }
    // Only web links are retrieved; the others only move the bar.
    if (!IsWebLink(anchor.m_strURL)) {
        if (link.nAttempts == 0) {
            link.result.outcome = Outcome::notChecked;
            ++m_stats.nNotChecked;
        }
        FinishLink(link);
        PostStartNext();
        return;
    }
    if (m_pHistory && link.nAttempts == 0) PrefetchAhead();
    ++link.nAttempts;

    // Out of memory here passes over the link, so the run still finishes.
    try {
        CRetrievalListener& listener = *this;
        link.pPending =
            std::make_unique<CRetrieval>(m_nNextId++, anchor.m_strURL, m_proxy, listener);
    } catch (const std::bad_alloc&) {
        Trace("out of memory for a retrieval: link passed over");
        FinishLink(link);
        PostStartNext();
        return;
    }
    link.strSentAuth = std::move(link.strAuth);
    link.strAuth.clear();
    link.strProxyAuth.clear();
    link.step = Step::serverCredential;
    ++m_nPreparing;
    PrepareAttempt(link);
}

// The credential lines the request needs, from what is held or from the
// user; each question may be answered later, and the link waits for it.
void CRunEngine::PrepareAttempt(CLinkRun& link) {
    CAnchor& anchor = *link.pAnchor;
    if (link.step == Step::serverCredential) {
        link.step = Step::proxyCredential;
        if (NeedsAuth(anchor)) {
            GetAuth(anchor, link.result.strURL, m_credentials, Asker(),
                    Resume(link, &CLinkRun::strAuth), link.strSentAuth);
            return;
        }
    }
    if (link.step == Step::proxyCredential) {
        link.step = Step::open;
        if (NeedsProxyAuth(link.pPending->m_bViaProxy, m_credentials)) {
            GetProxyAuth(anchor, m_credentials, Asker(), Resume(link, &CLinkRun::strProxyAuth));
            return;
        }
    }
    --m_nPreparing;
    OpenAttempt(link);
}

CRunObserver* CRunEngine::Asker() const {
    return m_observers.empty() ? nullptr : const_cast<CQuestions*>(&m_questions);
}

void CRunEngine::CQuestions::RequestCredential(const CCredentialRequest& request,
                                               CredentialReply fnReply) {
    // By protection space and realm: an https question is never answered for http.
    const std::string strKey =
        request.bProxy ? std::string("proxy") : request.strSpace + " " + request.strCaption;
    // The link waits for the answer with its slot; a free slot takes the next
    // one meanwhile (a retry that meets the same question joins it), also
    // while a modal prompt runs its own loop.
    m_engine.PostStartNextIfRoom();
    auto it = m_mapOpen.find(strKey);
    if (it != m_mapOpen.end()) {
        it->second.push_back(std::move(fnReply));  // asked already: wait for that answer
        return;
    }
    m_mapOpen[strKey].push_back(std::move(fnReply));
    CRunObserver* pObserver = m_engine.m_observers.front();
    std::weak_ptr<bool> pAlive = m_engine.m_pAlive;
    pObserver->RequestCredential(
        request, [this, pAlive, strKey](bool bGiven, const std::string& strUser,
                                        const std::string& strPassword) {
            if (pAlive.expired()) return;  // the run is gone
            auto itOpen = m_mapOpen.find(strKey);
            if (itOpen == m_mapOpen.end()) return;
            std::vector<CredentialReply> replies = std::move(itOpen->second);
            m_mapOpen.erase(itOpen);
            for (CredentialReply& fn : replies)
                fn(bGiven, strUser, strPassword);
        });
}

// Goes on with the link once its credential is had; a reply that comes after
// the run is over is dropped.
CredentialDone CRunEngine::Resume(CLinkRun& link, std::string CLinkRun::*pstrLine) {
    link.bWaiting = true;
    std::weak_ptr<bool> pAlive = m_pAlive;
    const int nIndex = link.nIndex;
    return [this, pAlive, nIndex, pstrLine](BOOL bGot, const std::string& strCred) {
        if (pAlive.expired() || !m_bRunning) return;
        auto it = m_links.find(nIndex);
        if (it == m_links.end() || !it->second->bWaiting) return;
        CLinkRun& l = *it->second;
        l.bWaiting = false;
        if (!bGot) {
            CredentialRefused(l);
            return;
        }
        l.*pstrLine = strCred;
        PrepareAttempt(l);
    };
}

// The request cannot be built: the link fails with the answer that asked for
// credentials, and the run goes on.
void CRunEngine::CredentialRefused(CLinkRun& link) {
    --m_nPreparing;
    link.pPending.reset();
    CEntry entry = ErrorEntry(link.lastAnswer, m_params.m_bNoDate);
    if (link.lastAnswer.m_nStatus == 0) {
        // No answer has asked yet: the proxy wants credentials from the start.
        entry.strText = link.step == Step::open ? "Proxy credentials needed, none given"
                                                : "Credentials needed, none given";
    }
    AddEntry(link, entry, link.pAnchor->m_strURL);
    link.result.outcome = Outcome::error;
    link.result.strReason = entry.strText;
    FinishLink(link);
    PostStartNext();
}

// A link that ends before anything is sent: its error entry, and the next link.
void CRunEngine::FailUnsent(CLinkRun& link, std::string strReason) {
    CEntry entry = ErrorEntry(CAnswer{}, m_params.m_bNoDate);
    entry.strText = std::move(strReason);
    link.result.outcome = Outcome::error;
    link.result.strReason = entry.strText;
    AddEntry(link, std::move(entry), link.pAnchor->m_strURL);
    FinishLink(link);
    PostStartNext();
}

void CRunEngine::OpenAttempt(CLinkRun& link) {
    std::unique_ptr<CRetrieval> pRetrieval = std::move(link.pPending);
    CRetrieval& retrieval = *pRetrieval;
    if (retrieval.m_route.bBadHost || retrieval.m_nPort < 0) {
        // A name no lookup can take, or a port no port can be: nothing to connect to.
        FailUnsent(link, retrieval.m_route.bBadHost ? "Invalid host name" : "Invalid port number");
        return;
    }
    if (link.bUseGet) retrieval.StopAtHeaderEnd();
    std::string strRequest = retrieval.BuildRequest(
        link.strAuth, link.strProxyAuth, link.bUseGet ? "GET" : "HEAD", m_params.m_strUserAgent);
    if (!retrieval.Open(*m_pFactory, std::move(strRequest), link.strProxyAuth)) {
        const CNetFailure failure = retrieval.Failure();
        TraceSocketError("Create", WinSockCode(failure));
        // Descriptors run short while others are in flight: the link waits for
        // one of them to end (taken first then), as one at a time never does.
        if (failure.code == CNetFailure::Code::noDescriptors && !m_retrievals.empty()) {
            --link.nAttempts;
            link.strAuth = link.strSentAuth;  // nothing was sent: a refusal stays the older one's
            m_retries.push_front(&link);
            return;
        }
        // No socket is a failure of the link the page shows; out of memory
        // passes over it as a failed allocation does.
        if (failure.code != CNetFailure::Code::noMemory) {
            FailUnsent(link, OpenFailureReason(failure));
            return;
        }
        if (link.nAttempts == 1) link.result.outcome = Outcome::error;
        FinishLink(link);
        PostStartNext();
        return;
    }

    const int nId = retrieval.m_nId;
    ++m_stats.nContacted;
    link.strHostKey = retrieval.HostKey();
    ++m_mapPerHost[link.strHostKey];
    m_linkOf[nId] = &link;
    m_retrievals.emplace(nId, std::move(pRetrieval));
    // The timer runs from here: lookup and connecting count against the time-out.
    if (SetTimer(static_cast<UINT_PTR>(nId), m_nTimeOutMs) == 0) {
        // Without a time-out a silent server would hold the run for ever.
        m_bRunning = false;
        ForgetRetrieval(nId);
        for (CRunObserver* pObserver : m_observers)
            pObserver->OnRunFailed("Could not create timer");
        return;
    }
    if (!retrieval.Connect()) {  // on success it may already be over (and deleted)
        TraceSocketError("Connect", WSAGetLastError());
        EndRetrieval(nId, CAnswer::End::closed);
        return;
    }
    PostStartNextIfRoom();
}

// Takes a retrieval out of the run's books; returns it for the caller to delete.
std::unique_ptr<CRetrieval> CRunEngine::ForgetRetrieval(int nId) {
    auto it = m_retrievals.find(nId);
    if (it == m_retrievals.end()) return nullptr;
    std::unique_ptr<CRetrieval> pRetrieval = std::move(it->second);
    m_retrievals.erase(it);
    KillTimer(static_cast<UINT_PTR>(nId));
    auto itLink = m_linkOf.find(nId);
    if (itLink != m_linkOf.end()) {
        auto itHost = m_mapPerHost.find(itLink->second->strHostKey);
        if (itHost != m_mapPerHost.end() && --itHost->second <= 0) m_mapPerHost.erase(itHost);
        m_linkOf.erase(itLink);
    }
    return pRetrieval;
}

void CRunEngine::EndRetrieval(int nId, CAnswer::End end) {
    auto it = m_retrievals.find(nId);
    if (it == m_retrievals.end() || it->second == nullptr) return;
    CRetrieval& retrieval = *it->second;
    if (!retrieval.ShutDown()) {
        int nError = WSAGetLastError();
        TraceSocketError("Shutdown", nError);
        if (nError == WSAEINPROGRESS) return;  // the timer ends it later
    }
    CLinkRun& link = *m_linkOf.at(nId);
    KillTimer(static_cast<UINT_PTR>(nId));
    retrieval.ParseAnswer(end);
    NoteChallenges(*link.pAnchor, retrieval.m_strURL, retrieval.m_answer, m_credentials);
    CVerdict verdict = Judge(retrieval.m_answer, JudgeContext(link));
    link.pAnchor->m_bJudged = true;
    // Deleted after the verdict is applied; it may be the one whose handler runs now.
    std::unique_ptr<CRetrieval> pDone = ForgetRetrieval(nId);
    ApplyVerdict(link, *pDone, verdict);
    pDone.reset();
    PostStartNext();
}

CJudgeContext CRunEngine::JudgeContext(const CLinkRun& link) const {
    CJudgeContext context;
    context.tDate = m_params.m_tDate;
    context.bNoDate = m_params.m_bNoDate;
    context.bLastVisit = m_params.m_bLastVisit;
    context.tLastVisit = link.pAnchor->m_tLastVisit;
    context.pRefs = m_pRefs.get();
    context.strURL = link.pAnchor->m_strURL;
    context.bGetTried = link.bUseGet;
    context.bWaited = link.bWaited;
    context.nTimeOutSeconds = static_cast<long>(m_nTimeOutMs / 1000);
    context.tNow = CurrentTime();
    return context;
}

void CRunEngine::ApplyVerdict(CLinkRun& link, const CRetrieval& retrieval,
                              const CVerdict& verdict) {
    const CAnswer& answer = retrieval.m_answer;
    CAnchor& anchor = *link.pAnchor;
    if (verdict.bTimedOut) ++m_stats.nTimedOut;
    link.lastAnswer = answer;

    CLinkResult& result = link.result;
    result.outcome = verdict.outcome;
    result.strFinalURL = retrieval.m_strURL;
    result.nStatus = answer.m_nStatus;
    result.strReason =
        verdict.outcome == Outcome::error ? FailureReason(answer) : answer.m_strStatus;
    result.tModified = answer.m_tModified;
    result.strModified = answer.m_strModified;
    if (verdict.outcome == Outcome::moved) {
        result.strMovedTo = verdict.entry.strText;
        ++link.nMoves;
        link.bAllPermanent = link.bAllPermanent && verdict.entry.bPermanent;
        result.bPermanentMove = link.bAllPermanent;
    }
    if (verdict.bEntry) AddEntry(link, verdict.entry, anchor.m_strURL);

    bool bRetry = verdict.next != CVerdict::Next::none;
    // A 407 at the bound still makes the proxy's credentials be asked for anew.
    if (verdict.next == CVerdict::Next::retryWithProxyAuth) m_credentials.ResetProxyAuth();
    if (bRetry && link.nRetries >= kMaxRetries) {
        // Given up: the last answer becomes an error entry, the run goes on.
        AddEntry(link, ErrorEntry(answer, m_params.m_bNoDate), anchor.m_strURL);
        result.outcome = Outcome::error;
        bRetry = false;
    }
    if (!bRetry) {
        link.nRetries = 0;
        FinishLink(link);
        return;
    }
    ++link.nRetries;
    anchor.m_bJudged = false;
    switch (verdict.next) {
        case CVerdict::Next::retryAt:
            m_pRefs->SetURL(anchor, verdict.strRetryURL);
            link.bUseGet = false;  // a new server: HEAD first again
            break;
        case CVerdict::Next::retryWithGet:
            Trace("%s: HEAD refused (%d), asking with GET",
                  WithoutUserInfo(anchor.m_strURL).c_str(), answer.m_nStatus);
            link.bUseGet = true;
            break;
        case CVerdict::Next::retryLater: {
            // A timer, never a sleep: the other retrievals go on meanwhile.
            link.bWaited = true;
            link.bWaitTimer = true;
            link.waitEntry = verdict.entry;
            ++m_nWaiting;
            UINT nMs = static_cast<UINT>(std::max<long>(verdict.nWaitSeconds * 1000, 1));
            if (SetTimer(kWaitTimerBase + static_cast<UINT_PTR>(link.nIndex), nMs) == 0)
                EndWait(link);
            return;
        }
        default:
            break;
    }
    m_retries.push_back(&link);
}

void CRunEngine::OnWaitOver(int nIndex) {
    KillTimer(kWaitTimerBase + static_cast<UINT_PTR>(nIndex));
    auto it = m_links.find(nIndex);
    if (it == m_links.end() || !it->second->bWaitTimer) return;
    it->second->bWaitTimer = false;
    --m_nWaiting;
    m_retries.push_back(it->second.get());
    PostStartNext();
}

void CRunEngine::EndWait(CLinkRun& link) {
    KillTimer(kWaitTimerBase + static_cast<UINT_PTR>(link.nIndex));
    if (link.bWaitTimer) --m_nWaiting;
    link.bWaitTimer = false;
    AddEntry(link, link.waitEntry, link.pAnchor->m_strURL);
    link.result.outcome = Outcome::error;
    FinishLink(link);
}

void CRunEngine::AddEntry(CLinkRun& link, CEntry entry, const std::string& strURL) {
    entry.strURL = strURL;
    link.result.entries.push_back(std::move(entry));
}

// Counted when the link is done: what the history makes of its entries counts.
void CRunEngine::CountEntries(const CLinkResult& result) {
    for (const CEntry& entry : result.entries)
        CountEntry(entry, m_params.m_bLastVisit, result.tLastVisit, &m_stats);
}

void CRunEngine::ConsultHistory(CLinkRun& link) {
    CLinkResult& result = link.result;
    CAnswer& answer = link.lastAnswer;  // its last use: its texts are moved
    // Taken whatever comes of it: each row asked for is answered once.
    const CHistoryRow* pRow =
        m_pHistory->Lookup(result.strURL, static_cast<std::size_t>(link.nIndex));
    // A link that was interrupted, not answered, was not checked.
    if (Unanswered(answer) &&
        (answer.m_end == CAnswer::End::stopped || answer.m_end == CAnswer::End::skipped))
        return;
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

    auto last = [&](CEntry::Kind kind) -> CEntry* {
        for (auto it = result.entries.rbegin(); it != result.entries.rend(); ++it)
            if (it->kind == kind) return &*it;
        return nullptr;
    };
    if (result.outcome == Outcome::unknownDate && answer.m_tModified == 0) {
        // No date: a new ETag (or size) is a modification, the same one none.
        CEntry* pModified = last(CEntry::Kind::modified);
        if (verdict.ListsAsChanged()) {
            if (pModified == nullptr) {
                CEntry entry;
                entry.kind = CEntry::Kind::modified;
                AddEntry(link, entry, link.pAnchor->m_strURL);
                pModified = &result.entries.back();
            }
            pModified->bListed = true;
            pModified->basis = verdict.basis == CHistoryVerdict::Basis::etag ? CEntry::Basis::etag
                                                                             : CEntry::Basis::size;
            pModified->tLastCheck = verdict.tSince;
            result.outcome = Outcome::modified;
        } else if (verdict.change == CHistoryVerdict::Change::unchanged) {
            if (pModified != nullptr)
                result.entries.erase(result.entries.begin() + (pModified - result.entries.data()));
            result.outcome = Outcome::unchanged;
        }
    }
    if (CEntry* pError = result.outcome == Outcome::error ? last(CEntry::Kind::error) : nullptr) {
        pError->tFailingSince = verdict.tFailingSince;
        pError->nFailures = verdict.nFailures;
        pError->bNewFailure = verdict.bNewFailure;
    }
    if (CEntry* pMoved = verdict.bMovedAsBefore ? last(CEntry::Kind::moved) : nullptr)
        pMoved->bAsBefore = true;
    if (!m_pHistory->Record(result.strURL, std::move(verdict.row)))
        Trace("history: %s", m_pHistory->Error().c_str());
    m_pHistory->FlushIfDue();
}

void CRunEngine::FinishLink(CLinkRun& link) {
    const int nIndex = link.nIndex;
    // Ended by Stop before any answer: taken, but not checked.
    const CAnswer& answer = link.lastAnswer;
    if (link.nAttempts > 0 && answer.m_end == CAnswer::End::stopped && Unanswered(answer))
        ++m_nStoppedUnchecked;
    if (m_pHistory && link.nAttempts > 0) ConsultHistory(link);
    CountEntries(link.result);
    const Outcome outcome = link.result.outcome;
    if (link.nMoves > 0 && link.bAllPermanent &&
        (outcome == Outcome::modified || outcome == Outcome::unchanged ||
         outcome == Outcome::unknownDate)) {
        // A store's link is told by its place in the list, a file's by its HREF's bytes.
        if (m_pRefs->Source() != AnchorSource::html)
            m_storeCorrections.push_back({nIndex, link.result.strURL, link.pAnchor->m_strURL});
        else if (link.pAnchor->m_nHrefStart >= 0)
            m_corrections.push_back(
                {link.pAnchor->m_nHrefStart, link.pAnchor->HrefEnd(), link.pAnchor->m_strURL});
    }
    for (CRunObserver* pObserver : m_observers)
        pObserver->OnLinkFinished(link.result);
    ++m_nFinished;
    m_done.emplace(nIndex, std::move(link.result));
    m_links.erase(nIndex);  // link is gone from here on
    FlushResults();
}

void CRunEngine::FlushResults() {
    for (auto it = m_done.find(m_nNextOut); it != m_done.end(); it = m_done.find(m_nNextOut)) {
        for (auto& pSink : m_sinks)
            pSink->Link(it->second);
        m_done.erase(it);
        ++m_nNextOut;
    }
}

BOOL CRunEngine::EndAnyRetrieval(CAnswer::End end) {
    if (m_retrievals.empty()) return FALSE;
    EndRetrieval(m_retrievals.begin()->first, end);
    return TRUE;
}

void CRunEngine::OnTimer(UINT_PTR nIDEvent) {
    if (nIDEvent == kHistoryTimer) {
        if (m_pHistory) m_pHistory->FlushIfDue();
        return;
    }
    if (nIDEvent >= kWaitTimerBase) {
        OnWaitOver(static_cast<int>(nIDEvent - kWaitTimerBase));
        return;
    }
    EndRetrieval(static_cast<int>(nIDEvent), CAnswer::End::timedOut);
}

void CRunEngine::Skip() {
    if (EndAnyRetrieval(CAnswer::End::skipped)) return;
    // Nothing in flight: the first link waiting out a Retry-After ends as it stands.
    for (auto& [nIndex, pLink] : m_links) {
        if (!pLink->bWaitTimer) continue;
        EndWait(*pLink);
        PostStartNext();
        return;
    }
}

void CRunEngine::Stop() {
    if (!m_bRunning) return;
    m_bStop = true;
    std::vector<CLinkRun*> waiting;
    for (auto& [nIndex, pLink] : m_links)
        if (pLink->bWaitTimer) waiting.push_back(pLink.get());
    for (CLinkRun* pLink : waiting)
        EndWait(*pLink);
    if (m_retrievals.empty()) {
        // Between links a step is waiting already; a link waiting for
        // credentials has none, so one is posted.
        if (!CEventLoop::Current().HasMessage(WM_STARTNEXT)) PostStartNext();
        return;
    }
    while (EndAnyRetrieval(CAnswer::End::stopped)) {
    }
}

void CRunEngine::OnRunFinished() {
    if (!m_bRunning) return;  // finished already
    m_bRunning = false;
    while (EndAnyRetrieval(CAnswer::End::stopped)) {
    }
    CAsyncSocket::UseHelperThreads(false);
    std::vector<CLinkRun*> waiting;
    for (auto& [nIndex, pLink] : m_links)
        if (pLink->bWaitTimer) waiting.push_back(pLink.get());
    for (CLinkRun* pLink : waiting)
        EndWait(*pLink);
    // Links the run did not finish: what they have so far, then the ones it
    // never reached.
    for (auto& [nIndex, pLink] : m_links) {
        CountEntries(pLink->result);
        for (CRunObserver* pObserver : m_observers)
            pObserver->OnLinkFinished(pLink->result);
        m_done.emplace(nIndex, std::move(pLink->result));
    }
    m_links.clear();
    m_retries.clear();
    m_nPreparing = 0;
    std::vector<std::size_t> unreached;
    for (const auto& [nIndex, strKey] : m_waiting)
        unreached.push_back(static_cast<std::size_t>(nIndex));
    m_waiting.clear();
    for (std::size_t i = m_nNext; i < m_pRefs->m_anchors.size(); ++i)
        unreached.push_back(i);
    for (std::size_t i : unreached) {
        const CAnchor& anchor = *m_pRefs->m_anchors[i];
        CLinkResult result;
        result.nIndex = static_cast<int>(i);
        result.strTitle = anchor.m_strTitle;
        result.strURL = anchor.m_strURL;
        if (anchor.m_pWrittenURL) result.strWrittenURL = *anchor.m_pWrittenURL;
        result.bURLCut = anchor.m_bURLCut;
        result.tLastVisit = anchor.m_tLastVisit;
        result.folders = m_pRefs->FolderPath(result.nIndex);
        result.outcome = Outcome::notReached;
        m_done.emplace(result.nIndex, std::move(result));
    }
    FlushResults();

    if (m_pHistory) {
        KillTimer(kHistoryTimer);
        if (!m_pHistory->Close()) m_summary.strHistoryError = m_pHistory->Error();
    }
    m_summary.tStart = m_tStart;
    m_summary.tEnd = CurrentTime();
    m_summary.stats = m_stats;
    m_summary.bStopped = m_bStop;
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
    m_bFinished = true;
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
    if (m_bAbandoned) return;
    m_bAbandoned = true;
    m_bRunning = false;
    // No retrieval may outlive the run that its notifications call.
    while (!m_retrievals.empty())
        ForgetRetrieval(m_retrievals.begin()->first);
    m_links.clear();
    m_retries.clear();
    if (!m_bFinished)
        for (auto& pSink : m_sinks)
            pSink->Abandon();
}

void CRunEngine::OnRetrievalConnected(CRetrieval& retrieval) {
    auto it = m_linkOf.find(retrieval.m_nId);
    if (it == m_linkOf.end()) return;
    for (CRunObserver* pObserver : m_observers)
        pObserver->OnRetrievalConnected(*it->second->pAnchor);
}

void CRunEngine::OnRetrievalFinished(CRetrieval& retrieval) {
    EndRetrieval(retrieval.m_nId, CAnswer::End::closed);
}
