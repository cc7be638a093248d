#include "retrieval/protection_space.h"

#include "platform/text.h"
#include "retrieval/host_port.h"
#include "retrieval/idn.h"
#include "retrieval/proxy_settings.h"
#include "retrieval/route.h"

namespace {

constexpr const char* kSeparator = "://";

long DefaultPort(const std::string& strScheme) {
    return strScheme == "https" ? 443 : 80;
}

}  // namespace

std::string ProtectionSpaceOf(const std::string& strURL) {
    // The server the request goes to, read as the connection reads it.
    static const CProxySettings kDirect;
    return RouteOf(strURL, kDirect).Space();
}

std::string ProtectionSpace(const std::string& strScheme, const std::string& strHostPort) {
    const std::string strLowerScheme = LowerAscii(strScheme);
    std::string strHost, strAscii;
    long nPort = 0;
    if (strHostPort.find('@') != std::string::npos ||
        !SplitHostPort(strHostPort, DefaultPort(strLowerScheme), &strHost, &nPort) ||
        strHost.empty() || !HostToAscii(strHost, &strAscii))
        return {};
    return ServerKey(strLowerScheme, strAscii, nPort);
}

bool SplitProtectionSpace(const std::string& strSpace, std::string* pScheme,
                          std::string* pHostPort) {
    const std::size_t nAt = strSpace.find(kSeparator);
    if (nAt == std::string::npos || nAt == 0) return false;
    *pScheme = strSpace.substr(0, nAt);
    *pHostPort = strSpace.substr(nAt + 3);
    return !pHostPort->empty();
}
