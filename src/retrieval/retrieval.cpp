#include "retrieval/retrieval.h"

#include <cstring>

#include "platform/text.h"
#include "retrieval/proxy_settings.h"
#include "retrieval/url.h"

namespace {

// The port after a ":" of the host part, read as atoi reads it (leading
// blanks and a sign, then digits; 0 without digits). -1 when it cannot be a
// port at all.
long ReadPort(const char* psz) {
    CLeadingNumber number = ReadLeadingNumber(psz);
    if (number.bOverflow || number.nMagnitude > 65535) return -1;
    if (number.bNegative && number.nMagnitude != 0) return -1;
    return static_cast<long>(number.nMagnitude);
}

}  // namespace

CRoute RouteOf(const std::string& strURL, const CProxySettings& proxy) {
    CRoute route;
    route.bViaProxy = proxy.ChooseRoute(strURL, &route.strProxyURL);
    route.strHost = SplitURL(route.bViaProxy ? route.strProxyURL : strURL, URL_HOST);
    std::string::size_type posColon = route.strHost.find(':');
    if (posColon != std::string::npos) {
        route.nPort = ReadPort(route.strHost.c_str() + posColon + 1);
        route.strHost.erase(posColon);
    }
    return route;
}

std::string CRoute::Key() const {
    return LowerAscii(strHost) + ":" + std::to_string(nPort);
}

CRetrieval::CRetrieval(int nId, const std::string& strURL, const CProxySettings& proxy,
                       CRetrievalListener& listener)
    : m_nId(nId), m_strURL(strURL), m_listener(listener) {
    CRoute route = RouteOf(m_strURL, proxy);
    m_bViaProxy = route.bViaProxy;
    m_strProxyURL = std::move(route.strProxyURL);
    m_strHost = std::move(route.strHost);
    m_nPort = route.nPort;
}

CRetrieval::~CRetrieval() = default;

std::string CRetrieval::BuildRequest(const std::string& strAuth,
                                     const std::string& strProxyAuth) const {
    std::string strRequest = "HEAD ";
    if (m_bViaProxy) {
        // The proxy prefix ends in "/": without its first character the path
        // part is the whole URL as the anchor wrote it, fragment cut off.
        std::string strTarget = SplitURL(m_strProxyURL, URL_PATH | URL_SEPARATORS);
        strRequest += strTarget.empty() ? strTarget : strTarget.substr(1);
    } else {
        strRequest += SplitURL(m_strURL, URL_PATH | URL_SEPARATORS);
    }
    strRequest += " HTTP/1.0\r\nAccept: */*\r\nUser-Agent: Linkpeek\r\n";

    // Servers with several sites behind one address answer for the site named
    // here; on the proxy route the same line names the site the proxy fetches.
    std::string strHostLine = SplitURL(m_strURL, URL_HOST);
    if (!strHostLine.empty()) strRequest += "Host: " + strHostLine + "\r\n";
    if (!strAuth.empty()) strRequest += "Authorization: Basic " + strAuth + "\r\n";
    if (!strProxyAuth.empty()) strRequest += "Proxy-Authorization: Basic " + strProxyAuth + "\r\n";
    strRequest += "\r\n";
    return strRequest;
}

BOOL CRetrieval::Open(CTransportFactory& factory, std::string strRequest) {
    CTransportTarget target;
    target.strHost = m_strHost;
    target.nPort = m_nPort;
    CWebSocketListener& listener = *this;
    m_pSocket = std::make_unique<CWebSocket>(factory.Make(target), listener);
    m_pSocket->SetRequest(std::move(strRequest));
    return m_pSocket->Create();
}

BOOL CRetrieval::Connect() {
    if (m_nPort < 0) {
        WSASetLastError(WSAEINVAL);  // no connection can go there
        return FALSE;
    }
    if (m_pSocket->Connect(m_strHost, static_cast<UINT>(m_nPort))) {
        m_pSocket->OnConnect(0);  // may end (and delete) this retrieval
        return TRUE;
    }
    int nError = WSAGetLastError();
    if (nError == WSAEWOULDBLOCK) return TRUE;  // the notifications carry it on
    WSASetLastError(nError);
    return FALSE;
}

void CRetrieval::ParseAnswer(BOOL bTimedOut) {
    std::string& strResponse = m_pSocket->m_strResponse;
    // The parse writes zero bytes into the text and puts them back.
    ParseResponse(strResponse.data(), bTimedOut, &m_answer);
    strResponse.resize(std::strlen(strResponse.c_str()));
}

std::string CRetrieval::HostKey() const {
    return LowerAscii(m_strHost) + ":" + std::to_string(m_nPort);
}

std::string CRetrieval::FailureReason() const {
    return m_pSocket ? m_pSocket->Transport().FailureReason() : std::string();
}

void CRetrieval::OnSocketConnected() {
    m_listener.OnRetrievalConnected(*this);
}

void CRetrieval::OnSocketFinished() {
    m_listener.OnRetrievalFinished(*this);
}
