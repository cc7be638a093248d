#include "retrieval/web_socket.h"

#include <algorithm>
#include <string>

#include "platform/trace.h"

namespace {

constexpr int kPieceSize = 1024;  // one Receive at most

}  // namespace

CWebSocket::CWebSocket(std::unique_ptr<CTransport> pTransport, CWebSocketListener& listener)
    : m_pTransport(std::move(pTransport)), m_listener(listener) {
    m_pTransport->SetEvents(this);
}

// The transport closes its connection, which also ends its notifications.
CWebSocket::~CWebSocket() = default;

void CWebSocket::SetRequest(std::string strRequest) {
    m_strRequest = std::move(strRequest);
    m_nToSend = static_cast<int>(m_strRequest.size());
    m_strResponse.clear();
    m_nReceived = 0;
}

void CWebSocket::RequestEnd(const char* pszOperation, int nErrorCode) {
    if (nErrorCode != 0) {
        TraceSocketError(pszOperation, nErrorCode);
        if (!m_failure) m_failure = m_pTransport->Failure();
        if (!m_failure)  // a transport that told a code and kept no failure
            m_failure = {CNetFailure::Code::other, "socket error " + std::to_string(nErrorCode), 0};
    }
    m_listener.OnSocketFinished();
}

CNetFailure CWebSocket::Failure() const {
    return m_failure ? m_failure : m_pTransport->Failure();
}

void CWebSocket::OnConnect(int nErrorCode) {
    if (nErrorCode != 0) {
        RequestEnd("OnConnect", nErrorCode);
        return;
    }
    m_listener.OnSocketConnected();
    OnSend(0);
}

void CWebSocket::OnSend(int nErrorCode) {
    if (nErrorCode != 0) {
        RequestEnd("OnSend", nErrorCode);
        return;
    }
    while (m_nToSend > 0) {
        const char* pFrom = m_strRequest.data() + (m_strRequest.size() - m_nToSend);
        int nSent = m_pTransport->Send(pFrom, m_nToSend);
        if (nSent > 0) {
            m_nToSend -= nSent;
            continue;
        }
        int nError = WSAGetLastError();
        if (nError == WSAEWOULDBLOCK) return;  // the next write notification resumes
        RequestEnd("Send (from OnSend)", nError);
        return;
    }
    // All sent. The answer arrives as a read notification: a peek here would
    // cost a system call per link and find nothing on almost every one.
}

void CWebSocket::OnReceive(int nErrorCode) {
    if (nErrorCode != 0) {
        RequestEnd("Receive", nErrorCode);
        return;
    }
    char buffer[kPieceSize + 1];
    for (;;) {
        int nWant = static_cast<int>(std::min<std::size_t>(kPieceSize, kMaxAnswer - m_nReceived));
        int nRead = m_pTransport->Receive(buffer, nWant, 0);
        if (nRead == 0) {
            OnClose(0);  // the server has closed
            return;
        }
        if (nRead < 0) {
            int nError = WSAGetLastError();
            if (nError == WSAEWOULDBLOCK) return;  // wait for the next read notification
            RequestEnd("Receive", nError);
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
        if (m_bStopAtHeaderEnd && (m_strResponse.find("\r\n\r\n") != std::string::npos ||
                                   m_strResponse.find("\n\n") != std::string::npos)) {
            OnClose(0);  // the header is all a check needs; the body stays unread
            return;
        }
    }
}

void CWebSocket::OnClose(int nErrorCode) {
    RequestEnd("Close", nErrorCode);
}
