// The request a link sends, from any URL and proxy setting. A request the run
// would send (a web link whose host has an ASCII form and whose port can be
// one) is its request line, "METHOD SP target SP HTTP/1.0", and header lines,
// each "Name: value" ending in CR LF, then an empty line: no byte of the URL
// brings a line break, a NUL or a field of its own into it, and the target
// holds visible ASCII only. The Host line is the URL's host-and-port as
// written, its name in ASCII form. Through the proxy (plain http) the target
// is the absolute URL, of the same scheme, naming the Host line's host (as a
// request line carries it), with the path the server itself would be asked
// for; direct and inside a tunnel it is that path. The proxy's credential
// goes only to the proxy that reads the request. The URL's user info goes
// nowhere.
//
// Input: the URL, then after a 0xFF byte the no-proxy list; (read from the
// end) flags (proxy set, which proxy, GET, credentials) and the proxy port.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "platform/text.h"
#include "retrieval/host_port.h"
#include "retrieval/idn.h"
#include "retrieval/proxy_settings.h"
#include "retrieval/retrieval.h"
#include "retrieval/url.h"

namespace {

class CNoListener : public CRetrievalListener {
  public:
    void OnRetrievalConnected(CRetrieval&) override {}
    void OnRetrievalFinished(CRetrieval&) override {}
};

// Proxy names as the settings hold them.
const char* const g_apszProxies[] = {"proxy.test", "10.0.0.1", "Proxy.Example.COM", "[::1]"};

constexpr char kAuth[] = "dXNlcjpwdw==";
constexpr char kProxyAuth[] = "cHJveHk6cHc=";

// Every field a request may have.
const std::string g_astrFields[] = {"Accept", "User-Agent", "Host", "Authorization",
                                    "Proxy-Authorization"};

struct Request {
    std::string strMethod;
    std::string strTarget;
    std::map<std::string, std::string> fields;
};

// Reads a request as a server reads it; false for anything out of frame.
bool ReadRequest(const std::string& strRequest, Request* pRequest) {
    if (strRequest.find('\0') != std::string::npos) return false;
    std::vector<std::string> lines;
    std::size_t nStart = 0;
    for (;;) {
        std::size_t nEnd = strRequest.find("\r\n", nStart);
        if (nEnd == std::string::npos) return false;  // every line ends in CR LF
        std::string strLine = strRequest.substr(nStart, nEnd - nStart);
        if (strLine.find_first_of("\r\n") != std::string::npos) return false;  // a bare one
        nStart = nEnd + 2;
        if (strLine.empty()) break;
        lines.push_back(std::move(strLine));
    }
    if (nStart != strRequest.size() || lines.empty()) return false;  // nothing after the end

    const std::string& strFirst = lines.front();
    std::size_t nBlank = strFirst.find(' ');
    std::size_t nLast = strFirst.rfind(' ');
    if (nBlank == std::string::npos || nLast == nBlank) return false;
    if (strFirst.substr(nLast + 1) != "HTTP/1.0") return false;
    pRequest->strMethod = strFirst.substr(0, nBlank);
    pRequest->strTarget = strFirst.substr(nBlank + 1, nLast - nBlank - 1);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        std::size_t nColon = lines[i].find(": ");
        if (nColon == std::string::npos || nColon == 0) return false;
        auto [it, bNew] =
            pRequest->fields.emplace(lines[i].substr(0, nColon), lines[i].substr(nColon + 2));
        if (!bNew) return false;  // a field once
        if (std::find(std::begin(g_astrFields), std::end(g_astrFields), it->first) ==
            std::end(g_astrFields))
            return false;  // only the request's own fields: nothing brought in
    }
    return true;
}

// Text as a request line carries it: what may not stand there as %XX.
std::string AsTargetBytes(const std::string& str) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string strOut;
    for (char c : str) {
        auto u = static_cast<unsigned char>(c);
        if (u > 0x20 && u < 0x7F) {
            strOut += c;
        } else {
            strOut += {'%', kHex[u >> 4], kHex[u & 0x0F]};
        }
    }
    return strOut;
}

bool IsWebScheme(const std::string& strScheme) {
    return EqualNoCase(strScheme, "http") || EqualNoCase(strScheme, "https");
}

// strOrigin: the server the URL names, in ASCII (a name may map to nothing).
void CheckHostLine(const std::string& strURL, const std::string& strOrigin,
                   const Request& request) {
    const std::string strHostPart = SplitURL(strURL, URL_HOST);
    auto it = request.fields.find("Host");
    Require(it != request.fields.end() || strOrigin.empty(), "a Host line for every server");
    if (it == request.fields.end()) return;
    Require(!strHostPart.empty(), "a Host line only for a host");
    // The host-and-port as written, its host (at the front, inside the
    // brackets of an IPv6 literal) in ASCII form.
    std::string strHost, strAscii;
    long nPort = 0;
    SplitHostPort(strHostPart, 80, &strHost, &nPort);
    const std::size_t nAt = strHostPart[0] == '[' ? 1 : 0;
    Require(HostToAscii(strHost, &strAscii) &&
                it->second == strHostPart.substr(0, nAt) + strAscii +
                                  strHostPart.substr(nAt + strHost.size()),
            "the Host line names the host in its ASCII form");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize) {
    FuzzedDataProvider provider(pData, nSize);
    const auto nFlags = provider.ConsumeIntegral<std::uint8_t>();
    const auto nProxyPort = provider.ConsumeIntegral<std::uint16_t>();
    const std::string strInput = provider.ConsumeRemainingBytesAsString();
    const std::size_t nSeparator = strInput.find('\xff');
    const std::string strURL = strInput.substr(0, nSeparator);

    CProxySettings proxy;
    if ((nFlags & 0x01) != 0) {
        proxy.m_strProxyServer = g_apszProxies[(nFlags >> 1) % std::size(g_apszProxies)];
        proxy.m_nProxyPort = nProxyPort;
        if (nSeparator != std::string::npos) proxy.m_strNoProxy = strInput.substr(nSeparator + 1);
    }
    CNoListener listener;
    const CRetrieval retrieval(1, strURL, proxy, listener);
    const CRoute& route = retrieval.m_route;
    std::string strProxyURL;
    Require(route.bViaProxy == proxy.ChooseRoute(strURL, &strProxyURL) &&
                strProxyURL == route.strProxyURL,
            "the route is the proxy settings' choice");

    // What the run would send: web links it can connect for.
    const std::string strScheme = SplitURL(strURL, URL_SCHEME);
    if (!IsWebScheme(strScheme) || route.bBadHost || route.nPort < 0) return 0;
    Require(route.bTls == EqualNoCase(strScheme, "https"), "TLS for https");

    const std::string strMethod = (nFlags & 0x10) != 0 ? "GET" : "HEAD";
    const bool bAuth = (nFlags & 0x20) != 0;
    // The run asks for the proxy's credential on the proxy route only.
    const bool bProxyAuth = (nFlags & 0x40) != 0 && route.bViaProxy;
    const std::string strRequest =
        retrieval.BuildRequest(bAuth ? kAuth : "", bProxyAuth ? kProxyAuth : "", strMethod);
    Request request;
    Require(ReadRequest(strRequest, &request), "a request line, header lines, an empty line");
    Require(request.strMethod == strMethod, "the method asked for");
    Require(!request.strTarget.empty(), "a target");
    for (char c : request.strTarget) {
        auto u = static_cast<unsigned char>(c);
        Require(u > 0x20 && u < 0x7F, "a target of visible ASCII only");
    }
    CheckHostLine(strURL, route.strOrigin, request);
    // A user name and password in the URL go neither in the Host line nor,
    // through the server's name, in a CONNECT (an '@' after a '?' is a query's).
    auto noUserInfo = [](const std::string& str) {
        return str.substr(0, str.find('?')).find('@') == std::string::npos;
    };
    auto itHost = request.fields.find("Host");
    Require((itHost == request.fields.end() || noUserInfo(itHost->second)) &&
                noUserInfo(route.strOrigin),
            "no user info in the Host line or the server's name");

    const bool bPlainProxy = route.bViaProxy && !route.bTls;
    const bool bProxyLine = request.fields.count("Proxy-Authorization") != 0;
    Require(bProxyLine == (bProxyAuth && bPlainProxy), "the proxy's credential to the proxy only");
    Require((request.fields.count("Authorization") != 0) == bAuth, "the server's credential");

    // Only a URL that names a server has a target to check.
    if (route.strOrigin.empty()) return 0;
    if (!bPlainProxy) {
        Require(request.strTarget[0] == '/', "an origin-form target direct and in a tunnel");
        return 0;
    }
    Require(SplitURL(request.strTarget, URL_SCHEME) == strScheme,
            "the proxy's target has the URL's scheme");
    std::string strTargetCopy = request.strTarget;
    URLParts targetParts;
    ParseURL(strTargetCopy.data(), &targetParts);
    Require(targetParts.pszUserInfo == nullptr, "no user info in the proxy's target");
    Require(SplitURL(request.strTarget, URL_HOST) == AsTargetBytes(request.fields["Host"]),
            "the proxy's target names the Host line's host");
    CProxySettings none;
    const CRetrieval direct(2, strURL, none, listener);
    Request directRequest;
    Require(ReadRequest(direct.BuildRequest("", ""), &directRequest), "the direct request");
    Require(SplitURL(request.strTarget, URL_PATH | URL_SEPARATORS) == directRequest.strTarget,
            "the proxy is asked for the path the server would be");
    return 0;
}
