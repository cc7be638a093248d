#include "retrieval/web_socket.h"

#include <algorithm>
#include <cstring>

#include "anchors/anchor.h"
#include "anchors/references.h"
#include "app/main_app.h"
#include "app/main_dialog.h"
#include "platform/host.h"
#include "platform/trace.h"
#include "retrieval/url.h"

namespace {

constexpr int kPieceSize = 1024;  // one Receive at most

}  // namespace

CWebSocket::CWebSocket() = default;

// The base class closes the handle, which also ends its notifications.
CWebSocket::~CWebSocket() = default;

BOOL CWebSocket::BuildRequest(CMainDialog* pDlg, CReferences* pRefs, CAnchor* pAnchor) {
    m_pDlg = pDlg;
    m_pRefs = pRefs;
    m_pAnchor = pAnchor;
    m_strResponse.clear();
    m_nReceived = 0;

    m_strRequest = "HEAD ";
    if (pAnchor->m_bViaProxy) {
        // The proxy prefix ends in "/": without its first character the
        // path part is the whole URL as the anchor wrote it, fragment cut off.
        std::string strTarget = SplitURL(pAnchor->m_strProxyURL, URL_PATH | URL_SEPARATORS);
        m_strRequest += strTarget.empty() ? strTarget : strTarget.substr(1);
    } else {
        m_strRequest += SplitURL(pAnchor->m_strURL, URL_PATH | URL_SEPARATORS);
    }
    m_strRequest += " HTTP/1.0\r\nAccept: */*\r\nUser-Agent: Linkpeek\r\n";

    // Servers with several sites behind one address answer for the site named
    // here; on the proxy route the same line names the site the proxy fetches.
    std::string strHost = SplitURL(pAnchor->m_strURL, URL_HOST);
    if (!strHost.empty()) m_strRequest += "Host: " + strHost + "\r\n";

    if (pAnchor->NeedsAuth()) {
        std::string strAuth;
        if (!pAnchor->GetAuth(strAuth)) return FALSE;
        m_strRequest += "Authorization: Basic " + strAuth + "\r\n";
    }
    if (pAnchor->NeedsProxyAuth()) {
        std::string strAuth;
        if (!pAnchor->GetProxyAuth(strAuth)) return FALSE;
        m_strRequest += "Proxy-Authorization: Basic " + strAuth + "\r\n";
    }
    m_strRequest += "\r\n";
    m_nToSend = static_cast<int>(m_strRequest.size());
    return TRUE;
}

BOOL CWebSocket::StartTimer() {
    UINT_PTR nID = static_cast<UINT_PTR>(m_hSocket) + 1;
    if (!theApp.m_bFailTimerForTesting && m_pDlg->SetTimer(nID, m_pRefs->m_nTimeOutMs) != 0)
        return TRUE;
    // Without a time-out a silent server would hold the run for ever.
    AfxMessageBox(std::string("Could not create timer"));
    theApp.m_nExitCode = 1;
    m_pDlg->EndDialog(IDCANCEL);
    return FALSE;
}

void CWebSocket::ProcessAnswer(BOOL bTimedOut) {
    // The parse writes zero bytes into the text and puts them back.
    m_pAnchor->ParseResponse(m_strResponse.data(), bTimedOut);
    m_strResponse.resize(std::strlen(m_strResponse.c_str()));
    m_pAnchor->Judge();
}

void CWebSocket::RequestEnd() {
    m_pDlg->EndRetrieval(m_hSocket, FALSE);
}

void CWebSocket::OnConnect(int nErrorCode) {
    if (nErrorCode != 0) {
        TraceSocketError("OnConnect", nErrorCode);
        RequestEnd();
        return;
    }
    m_pDlg->m_staticWaiting.EnableWindow(TRUE);
    OnSend(0);
}

void CWebSocket::OnSend(int nErrorCode) {
    if (nErrorCode != 0) {
        TraceSocketError("OnSend", nErrorCode);
        RequestEnd();
        return;
    }
    while (m_nToSend > 0) {
        const char* pFrom = m_strRequest.data() + (m_strRequest.size() - m_nToSend);
        int nSent = Send(pFrom, m_nToSend, 0);
        if (nSent > 0) {
            m_nToSend -= nSent;
            continue;
        }
        int nError = GetLastError();
        if (nError == WSAEWOULDBLOCK) return;  // the next write notification resumes
        TraceSocketError("Send (from OnSend)", nError);
        RequestEnd();
        return;
    }
    // All sent: read at once if something (or the close) is already waiting.
    char scratch[10];
    if (Receive(scratch, sizeof scratch, MSG_PEEK_FLAG) >= 0) {
        OnReceive(0);
        return;
    }
    int nError = GetLastError();
    if (nError == WSAEWOULDBLOCK) return;
    TraceSocketError("Receive (from OnSend)", nError);
    RequestEnd();
}

void CWebSocket::OnReceive(int nErrorCode) {
    if (nErrorCode != 0) {
        TraceSocketError("Receive", nErrorCode);
        RequestEnd();
        return;
    }
    char buffer[kPieceSize + 1];
    for (;;) {
        int nWant = static_cast<int>(std::min<std::size_t>(kPieceSize, kMaxAnswer - m_nReceived));
        int nRead = Receive(buffer, nWant, 0);
        if (nRead == 0) {
            OnClose(0);  // the server has closed
            return;
        }
        if (nRead < 0) {
            int nError = GetLastError();
            if (nError == WSAEWOULDBLOCK) return;  // wait for the next read notification
            TraceSocketError("Receive", nError);
            RequestEnd();
            return;
        }
        // Appended as text: a zero byte cuts its piece short.
        buffer[nRead] = '\0';
        m_strResponse += buffer;
        m_nReceived += static_cast<std::size_t>(nRead);
        if (m_nReceived >= kMaxAnswer) {
            OnClose(0);  // enough: judged as if the server had closed here
            return;
        }
    }
}

void CWebSocket::OnClose(int nErrorCode) {
    if (nErrorCode != 0) TraceSocketError("Close", nErrorCode);
    m_pDlg->EndRetrieval(m_hSocket, FALSE);
}
