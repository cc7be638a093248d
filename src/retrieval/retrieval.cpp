/*
 * Carries one request from its text to its parsed answer. Open creates m_pSocket, so it has to
 * come before Connect, ShutDown, ParseAnswer, Request and Collected, which use the pointer
 * unchecked. StopAtHeaderEnd has to come before Open, which reads that flag once. Socket events
 * arrive through the private listener base and go on to m_listener.
 */
#include "retrieval/retrieval.h"

#include <cstring>
#include <utility>

CRetrieval::CRetrieval(int nId, std::string strURL, CRoute route, CRetrievalListener& listener)
    : m_nId(nId), m_strURL(std::move(strURL)), m_route(std::move(route)), m_listener(listener) {}

CRetrieval::CRetrieval(int nId, const std::string& strURL, const CProxySettings& proxy,
                       CRetrievalListener& listener)
    : CRetrieval(nId, strURL, RouteOf(strURL, proxy), listener) {}

CRetrieval::~CRetrieval() = default;

std::string CRetrieval::BuildRequest(const std::string& strAuth, const std::string& strProxyAuth,
                                     const std::string& strMethod,
                                     const std::string& strUserAgent) const {
    std::string strRequest = strMethod + " " + m_route.strTarget +
                             " HTTP/1.0\r\nAccept: */*\r\nUser-Agent: " + strUserAgent + "\r\n";

    // Servers with several sites behind one address answer for the site named
    // here; on the proxy route the same line names the site the proxy fetches.
    if (!m_route.strHostLine.empty()) strRequest += "Host: " + m_route.strHostLine + "\r\n";
    // The credential goes in as given, so it must already be Base64 text without line ends.
    if (!strAuth.empty()) strRequest += "Authorization: Basic " + strAuth + "\r\n";
    if (!strProxyAuth.empty() && !(m_route.bViaProxy && m_route.bTls))
        strRequest += "Proxy-Authorization: Basic " + strProxyAuth + "\r\n";
    strRequest += "\r\n";
    return strRequest;
}

BOOL CRetrieval::Open(CTransportFactory& factory, std::string strRequest,
                      const std::string& strProxyAuth) {
    CTransportTarget target = m_route.Target();
    if (target.bTunnel && !strProxyAuth.empty())
        target.strTunnelAuth = "Proxy-Authorization: Basic " + strProxyAuth + "\r\n";
    // The base is private, so the conversion has to happen here; std::make_unique could not do it.
    CWebSocketListener& listener = *this;
    m_pSocket = std::make_unique<CWebSocket>(factory.Make(target), listener);
    m_pSocket->SetRequest(std::move(strRequest));
    if (m_bStopAtHeaderEnd) m_pSocket->StopAtHeaderEnd();
    return m_pSocket->Create();
}

BOOL CRetrieval::Connect() {
    // Checked before the cast below, which would turn -1 into a huge unsigned port.
    if (m_route.nPort < 0) {
        WSASetLastError(WSAEINVAL);  // no connection can go there
        return FALSE;
    }
    if (m_pSocket->Connect(m_route.strHost, static_cast<UINT>(m_route.nPort))) {
        m_pSocket->OnConnect(0);  // may end (and delete) this retrieval
        return TRUE;
    }
    int nError = WSAGetLastError();
    if (nError == WSAEWOULDBLOCK) return TRUE;  // the notifications carry it on
    WSASetLastError(nError);
    return FALSE;
}

// Only End::timedOut sets the parse's time-out flag; m_end keeps the other endings apart.
void CRetrieval::ParseAnswer(CAnswer::End end) {
    std::string& strResponse = m_pSocket->m_strResponse;
    // The parse writes zero bytes into the text and puts them back.
    ParseResponse(strResponse.data(), end == CAnswer::End::timedOut, &m_answer);
    // Cuts the text at its first zero byte, where the parse stopped too: "HTTP/1.0 200 OK", a zero
    // and more bytes leave 15 characters.
    strResponse.resize(std::strlen(strResponse.c_str()));
    m_answer.m_end = end;
    m_answer.m_failure = Failure();
}

// Usable before Open as well, giving an empty failure.
CNetFailure CRetrieval::Failure() const {
    return m_pSocket ? m_pSocket->Failure() : CNetFailure{};
}

void CRetrieval::OnSocketConnected() {
    m_bConnected = true;
    m_listener.OnRetrievalConnected(*this);
}

// Deleting the retrieval in this call destroys m_pSocket too, so no member may be used after it.
void CRetrieval::OnSocketFinished() {
    m_listener.OnRetrievalFinished(*this);
}
