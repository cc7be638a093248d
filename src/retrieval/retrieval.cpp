#include "retrieval/retrieval.h"

#include <algorithm>
#include <cstring>

#include "platform/text.h"
#include "retrieval/host_port.h"
#include "retrieval/idn.h"
#include "retrieval/proxy_settings.h"
#include "retrieval/request_target.h"
#include "retrieval/url.h"

namespace {

// The host part of a URL with its name in ASCII form: the Host line's value.
// The rest (an IPv6 literal's brackets, the port as written) stays.
std::string AsciiHostPart(const std::string& strHostPart, const std::string& strHost,
                          const std::string& strAscii) {
    if (strHost == strAscii) return strHostPart;
    std::string str = strHostPart;
    auto pos = str.find(strHost);
    if (pos != std::string::npos) str.replace(pos, strHost.size(), strAscii);
    return str;
}

}  // namespace

CRoute RouteOf(const std::string& strURL, const CProxySettings& proxy) {
    CRoute route;
    route.bTls = EqualNoCase(SplitURL(strURL, URL_SCHEME), "https");
    const long nDefault = route.bTls ? 443 : 80;
    const std::string strHostPart = SplitURL(strURL, URL_HOST);
    std::string strHost;
    if (!SplitHostPort(strHostPart, nDefault, &strHost, &route.nOriginPort)) route.nOriginPort = -1;
    if (!HostToAscii(strHost, &route.strOrigin)) {
        route.strOrigin = strHost;
        route.bBadHost = true;
    }
    route.strHostLine = AsciiHostPart(strHostPart, strHost, route.strOrigin);
    // The Host line carries the host-and-port as written, what follows the
    // port too: a line break there would start a header of its own.
    if (std::any_of(strHostPart.begin(), strHostPart.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }))
        route.bBadHost = true;

    route.bViaProxy = proxy.ChooseRoute(strURL, &route.strProxyURL);
    route.strHost = route.strOrigin;
    route.nPort = route.nOriginPort;
    if (route.bViaProxy &&
        !SplitHostPort(SplitURL(route.strProxyURL, URL_HOST), 80, &route.strHost, &route.nPort))
        route.nPort = -1;
    return route;
}

// The server's, also through the proxy: no server gets more than its share,
// and the proxy carries as many as the run has.
std::string CRoute::Key() const {
    return LowerAscii(strOrigin) + ":" + std::to_string(nOriginPort);
}

CRetrieval::CRetrieval(int nId, const std::string& strURL, const CProxySettings& proxy,
                       CRetrievalListener& listener)
    : m_nId(nId), m_strURL(strURL), m_route(RouteOf(strURL, proxy)), m_listener(listener) {
    m_bViaProxy = m_route.bViaProxy;
    m_strProxyURL = m_route.strProxyURL;
    m_strHost = m_route.strHost;
    m_nPort = m_route.nPort;
}

CRetrieval::~CRetrieval() = default;

std::string CRetrieval::BuildRequest(const std::string& strAuth, const std::string& strProxyAuth,
                                     const std::string& strMethod,
                                     const std::string& strUserAgent) const {
    std::string strTarget;
    if (m_bViaProxy && !m_route.bTls) {
        // The proxy prefix ends in "/": without its first character the path
        // part is the whole URL as the anchor wrote it, fragment cut off; its
        // server named as the proxy can look it up. The server stands after
        // the first "//" (what lies between the scheme's colons may hold the
        // same text). A user name and password before it never go out.
        strTarget = SplitURL(m_strProxyURL, URL_PATH | URL_SEPARATORS);
        if (!strTarget.empty()) strTarget.erase(0, 1);
        strTarget = WithoutUserInfo(strTarget);
        const std::string strHostPart = SplitURL(m_strURL, URL_HOST);
        auto pos = strTarget.find("//" + strHostPart);
        if (strHostPart != m_route.strHostLine && pos != std::string::npos)
            strTarget.replace(pos + 2, strHostPart.size(), m_route.strHostLine);
    } else {
        // Direct, or inside a tunnel: the path alone.
        strTarget = SplitURL(m_strURL, URL_PATH | URL_SEPARATORS);
    }
    std::string strRequest = strMethod + " " + EncodeRequestTarget(strTarget) +
                             " HTTP/1.0\r\nAccept: */*\r\nUser-Agent: " + strUserAgent + "\r\n";

    // Servers with several sites behind one address answer for the site named
    // here; on the proxy route the same line names the site the proxy fetches.
    if (!m_route.strHostLine.empty()) strRequest += "Host: " + m_route.strHostLine + "\r\n";
    if (!strAuth.empty()) strRequest += "Authorization: Basic " + strAuth + "\r\n";
    if (!strProxyAuth.empty() && !(m_bViaProxy && m_route.bTls))
        strRequest += "Proxy-Authorization: Basic " + strProxyAuth + "\r\n";
    strRequest += "\r\n";
    return strRequest;
}

BOOL CRetrieval::Open(CTransportFactory& factory, std::string strRequest,
                      const std::string& strProxyAuth) {
    CTransportTarget target;
    target.strHost = m_strHost;
    target.nPort = m_nPort;
    target.bTls = m_route.bTls;
    target.strOriginHost = m_route.strOrigin;
    target.nOriginPort = m_route.nOriginPort;
    target.bTunnel = m_bViaProxy && m_route.bTls;
    if (target.bTunnel && !strProxyAuth.empty())
        target.strTunnelAuth = "Proxy-Authorization: Basic " + strProxyAuth + "\r\n";
    CWebSocketListener& listener = *this;
    m_pSocket = std::make_unique<CWebSocket>(factory.Make(target), listener);
    m_pSocket->SetRequest(std::move(strRequest));
    if (m_bStopAtHeaderEnd) m_pSocket->StopAtHeaderEnd();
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

void CRetrieval::ParseAnswer(CAnswer::End end) {
    std::string& strResponse = m_pSocket->m_strResponse;
    // The parse writes zero bytes into the text and puts them back.
    ParseResponse(strResponse.data(), end == CAnswer::End::timedOut, &m_answer);
    strResponse.resize(std::strlen(strResponse.c_str()));
    m_answer.m_end = end;
    m_answer.m_failure = Failure();
}

std::string CRetrieval::HostKey() const {
    return m_route.Key();
}

CNetFailure CRetrieval::Failure() const {
    return m_pSocket ? m_pSocket->Failure() : CNetFailure{};
}

void CRetrieval::OnSocketConnected() {
    m_bConnected = true;
    m_listener.OnRetrievalConnected(*this);
}

void CRetrieval::OnSocketFinished() {
    m_listener.OnRetrievalFinished(*this);
}
