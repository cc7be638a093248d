#include "retrieval/route.h"

#include <algorithm>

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

// The request line's target before it is encoded. Direct, or inside a
// tunnel: the path alone. To a proxy: the whole URL as the anchor wrote it,
// fragment cut off (the proxy prefix ends in "/": the path part of prefix
// and URL without its first character), its server named as the proxy can
// look it up. The server stands after the first "//" (what lies between the
// scheme's colons may hold the same text). A user name and password before
// it never go out.
std::string TargetOf(const CRoute& route, const CURLSplit& url, const std::string& strProxyPath) {
    if (!route.bViaProxy || route.bTls) return url.strPath;
    std::string strTarget = strProxyPath;
    if (!strTarget.empty()) strTarget.erase(0, 1);
    strTarget = WithoutUserInfo(strTarget);
    auto pos = strTarget.find("//" + url.strHost);
    if (url.strHost != route.strHostLine && pos != std::string::npos)
        strTarget.replace(pos + 2, url.strHost.size(), route.strHostLine);
    return strTarget;
}

}  // namespace

std::string ServerKey(const std::string& strScheme, const std::string& strHost, long nPort) {
    const std::string strLower = LowerAscii(strHost);
    const bool bIPv6 = strLower.find(':') != std::string::npos;
    return strScheme + "://" + (bIPv6 ? "[" + strLower + "]" : strLower) + ":" +
           std::to_string(nPort);
}

std::string CRoute::Space() const {
    // Such an address is never sent to its server; its space, as written and
    // without a port of ours, is no server's.
    if (bBadHost || nOriginPort < 0) return strScheme + "://" + LowerAscii(strHostPart);
    return Key();
}

CTransportTarget CRoute::Target() const {
    CTransportTarget target;
    target.strHost = strHost;
    target.nPort = nPort;
    target.bTls = bTls;
    target.strOriginHost = strOrigin;
    target.nOriginPort = nOriginPort;
    target.bTunnel = bViaProxy && bTls;
    return target;
}

CRoute RouteOf(const std::string& strURL, const CProxySettings& proxy) {
    const CURLSplit url = SplitURLParts(strURL);
    CRoute route;
    route.strScheme = LowerAscii(url.strScheme);
    route.bTls = route.strScheme == "https";
    route.strHostPart = url.strHost;
    const long nDefault = route.bTls ? 443 : 80;
    std::string strHost;
    if (!SplitHostPort(url.strHost, nDefault, &strHost, &route.nOriginPort)) route.nOriginPort = -1;
    if (!HostToAscii(strHost, &route.strOrigin)) {
        route.strOrigin = strHost;
        route.bBadHost = true;
    }
    route.strHostLine = AsciiHostPart(url.strHost, strHost, route.strOrigin);
    // The Host line carries the host-and-port as written, what follows the
    // port too: a line break there would start a header of its own.
    if (std::any_of(url.strHost.begin(), url.strHost.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }))
        route.bBadHost = true;

    route.bViaProxy = proxy.ChooseRoute(strURL, url.strHost, &route.strProxyURL);
    route.strHost = route.strOrigin;
    route.nPort = route.nOriginPort;
    CURLSplit proxyURL;
    if (route.bViaProxy) {
        proxyURL = SplitURLParts(route.strProxyURL);
        if (!SplitHostPort(proxyURL.strHost, 80, &route.strHost, &route.nPort)) route.nPort = -1;
    }
    route.strTarget = EncodeRequestTarget(TargetOf(route, url, proxyURL.strPath));
    route.strKey = ServerKey(route.strScheme, route.strOrigin, route.nOriginPort);
    return route;
}
