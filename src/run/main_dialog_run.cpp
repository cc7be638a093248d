// The run controller: the handlers of CMainDialog that carry one run from
// Start to the last link. Every step is a message handler: Start, Skip, the
// two own messages, the time-out timer; the socket ends its retrieval through
// EndRetrieval. At most one retrieval is in flight and at most one
// WM_STARTNEXT waits.
#include <cctype>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "anchors/anchor.h"
#include "anchors/references.h"
#include "app/main_app.h"
#include "app/main_dialog.h"
#include "dates/date_parser.h"
#include "platform/clock.h"
#include "platform/event_loop.h"
#include "platform/host.h"
#include "platform/trace.h"
#include "res/strings.h"
#include "retrieval/url.h"
#include "retrieval/web_socket.h"
#include "run/run_params.h"

namespace {

// The port after a ":" of the host part, read as atoi reads it (leading
// blanks and a sign, then digits; 0 without digits). -1 when it cannot be
// a port at all.
long ReadPort(const char* psz) {
    while (*psz == ' ' || (*psz >= '\t' && *psz <= '\r'))
        ++psz;
    bool bNegative = false;
    if (*psz == '+' || *psz == '-') bNegative = *psz++ == '-';
    long nPort = 0;
    for (; *psz >= '0' && *psz <= '9'; ++psz) {
        nPort = nPort * 10 + (*psz - '0');
        if (nPort > 65535) return -1;
    }
    if (bNegative && nPort != 0) return -1;
    return nPort;
}

bool EqualsNoCase(const std::string& a, const char* b) {
    std::size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (std::size_t i = 0; i < n; ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) !=
            std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Shows the wait cursor for the length of a scope, also when it is left by
// an exception.
class CWaitCursor {
  public:
    CWaitCursor() { AfxGetHost().BeginWaitCursor(); }
    ~CWaitCursor() { AfxGetHost().EndWaitCursor(); }
    CWaitCursor(const CWaitCursor&) = delete;
    CWaitCursor& operator=(const CWaitCursor&) = delete;
};

}  // namespace

void CMainDialog::OnStart() {
    if (m_bRunning) {
        StopRun();  // while running, the button is the Stop button
        return;
    }
    if (!UpdateData(TRUE)) {
        m_outcome = Outcome::StartFailed;  // the exchange has told the user
        return;
    }
    time64 tDate = m_strDate.empty() ? 0 : ParseDate(m_strDate.c_str());

    int nCode;
    {
        auto pParams = std::make_unique<CRunParams>();
        pParams->m_pstrLocalAnchor = &m_strLocalAnchor;
        pParams->m_tDate = tDate;
        pParams->m_nTimeOut = m_nTimeOut;
        pParams->m_pstrResult = &m_strResult;
        pParams->m_bNoDate = m_bNoDate;
        pParams->m_bLastVisit = m_bLastVisit;
        CWaitCursor wait;
        nCode = LoadReferences(*pParams);
    }
    if (nCode == 0) {
        BeginRun();
        return;
    }
    AfxMessageBox(FormatStringRes(IDS_REFERENCE_BASE + nCode, m_strResult),
                  0x30000 + IDS_REFERENCE_BASE + nCode);
    theApp.m_pRefs.reset();
    m_outcome = Outcome::StartFailed;
}

void CMainDialog::BeginRun() {
    m_pRefs = theApp.m_pRefs.get();
    if (m_pRefs == nullptr) return;
    m_pRefs->Rewind();
    m_bRunning = TRUE;
    ShowRunState(TRUE);
    PostMessage(WM_STARTNEXT);
}

void CMainDialog::OnStartNext() {
    // A step left over from a run that has finished does nothing.
    if (!m_bRunning || m_pRefs == nullptr) return;
    if (m_pRefs->m_bStop || m_pRefs->AtEnd()) {
        PostMessage(WM_RUNFINISHED);
        return;
    }
    m_staticConnecting.EnableWindow(FALSE);
    m_staticWaiting.EnableWindow(FALSE);
    m_strTitle.clear();
    m_strURL.clear();

    m_pAnchor = m_pRefs->NextAnchor(&m_nDone);
    m_progress.SetPos(m_nDone);
    if (m_pAnchor == nullptr) {
        m_pRefs->m_bStop = TRUE;
        PostStartNext();
        return;
    }
    m_strTitle = m_pAnchor->m_strTitle;
    m_strURL = m_pAnchor->m_strURL;
    m_staticConnecting.EnableWindow(TRUE);
    UpdateData(FALSE);

    // Only http links are retrieved; the others only move the bar.
    if (!EqualsNoCase(SplitURL(m_strURL, URL_SCHEME), "HTTP")) {
        PostStartNext();
        return;
    }

    const std::string& strTarget =
        m_pAnchor->m_bViaProxy ? m_pAnchor->m_strProxyURL : m_pAnchor->m_strURL;
    std::string strHost = SplitURL(strTarget, URL_HOST);
    long nPort = 80;
    std::string::size_type posColon = strHost.find(':');
    if (posColon != std::string::npos) {
        nPort = ReadPort(strHost.c_str() + posColon + 1);
        strHost.erase(posColon);
    }

    // Out of memory here passes over the link, so the run still finishes.
    std::unique_ptr<CWebSocket> pSocket;
    try {
        pSocket = std::make_unique<CWebSocket>();
    } catch (const std::bad_alloc&) {
        Trace("out of memory for a socket: link passed over");
        PostStartNext();
        return;
    }

    if (!pSocket->BuildRequest(this, m_pRefs, m_pAnchor)) {
        m_pAnchor->WriteError();  // credentials refused or not to be had
        PostStartNext();
        return;
    }
    if (!pSocket->Create(0, SOCK_STREAM_TYPE,
                         FD_READ | FD_WRITE | FD_OOB | FD_ACCEPT | FD_CONNECT | FD_CLOSE,
                         nullptr)) {
        TraceSocketError("Create", WSAGetLastError());
        PostStartNext();
        return;
    }
    SOCKET hSocket = pSocket->m_hSocket;
    int nKey = hSocket + 1;
    if (m_mapSockets.count(nKey) != 0) {
        PostStartNext();
        return;
    }

    m_pRefs->m_nContacted++;
    m_mapSockets.emplace(nKey, pSocket.get());
    CWebSocket* pWeb = pSocket.release();  // EndRetrieval deletes it
    m_pAnchor->ResetResult();
    // The timer runs from here: lookup and connecting count against the time-out.
    if (!pWeb->StartTimer()) {
        // The program is ending (no timer); nothing of this attempt is judged.
        m_mapSockets.erase(nKey);
        delete pWeb;
        return;
    }

    if (nPort < 0) {
        // A port number no port can have: the connection cannot be made.
        TraceSocketError("Connect", WSAEINVAL);
        EndRetrieval(hSocket, FALSE);
        return;
    }
    if (pWeb->Connect(strHost.c_str(), static_cast<UINT>(nPort))) {
        pWeb->OnConnect(0);
        return;
    }
    int nError = WSAGetLastError();
    if (nError == WSAEWOULDBLOCK) return;  // the notifications carry it on
    TraceSocketError("Connect", nError);
    EndRetrieval(hSocket, FALSE);
}

void CMainDialog::EndRetrieval(int hSocket, BOOL bTimedOut) {
    int nKey = hSocket + 1;
    auto it = m_mapSockets.find(nKey);
    if (it == m_mapSockets.end() || it->second == nullptr) return;
    CWebSocket* pSocket = it->second;

    if (!pSocket->ShutDown(2)) {
        int nError = WSAGetLastError();
        TraceSocketError("Shutdown", nError);
        if (nError == WSAEINPROGRESS) return;  // the timer ends it later
    }
    KillTimer(static_cast<UINT_PTR>(nKey));
    pSocket->ProcessAnswer(bTimedOut);
    m_mapSockets.erase(nKey);
    delete pSocket;
    PostStartNext();
}

BOOL CMainDialog::EndAnyRetrieval() {
    if (m_mapSockets.empty()) return FALSE;
    EndRetrieval(m_mapSockets.begin()->first - 1, FALSE);
    return TRUE;
}

void CMainDialog::OnTimer(UINT_PTR nIDEvent) {
    EndRetrieval(static_cast<int>(nIDEvent) - 1, TRUE);
}

void CMainDialog::OnSkip() {
    EndAnyRetrieval();
}

void CMainDialog::StopRun() {
    if (m_pRefs == nullptr) return;
    m_pRefs->m_bStop = TRUE;
    EndAnyRetrieval();
}

void CMainDialog::PostStartNext() {
    CEventLoop::Current().RemoveMessages(WM_STARTNEXT);
    PostMessage(WM_STARTNEXT);
}

void CMainDialog::OnRunFinished() {
    if (m_pRefs == nullptr) return;  // finished already
    m_bRunning = FALSE;
    while (EndAnyRetrieval()) {
    }
    std::string strStart = DateText(m_pRefs->m_tStart);
    if (!strStart.empty() && strStart.back() == '\n') strStart.pop_back();
    m_strDate = strStart;
    ShowRunState(FALSE);
    CReferences* pRefs = m_pRefs;
    m_pRefs = nullptr;
    m_pAnchor = nullptr;
    pRefs->FinishResultPage();  // deletes the reference list
    m_outcome = Outcome::RunFinished;
    if (m_bUnattended) PostMessage(WM_COMMAND, IDOK, 0);
}

void CMainDialog::AbandonRun() {
    // Closed in the middle of a run: no socket may outlive the dialog that
    // its notifications call.
    for (auto& [nKey, pSocket] : m_mapSockets) {
        KillTimer(static_cast<UINT_PTR>(nKey));
        delete pSocket;
    }
    m_mapSockets.clear();
}
