/*
 * Cuts an absolute URL into parts by narrowing views over the caller's text from the outside in:
 * scheme, fragment, authority, then path and query. Scheme and host are stored in lower case, and
 * HostInDomain relies on that because it compares exactly. The host checks look at the text alone.
 */
#include "retrieval/web_address.h"

#include "platform/text.h"
#include "retrieval/host_port.h"

namespace {

bool IsSchemeChar(char c, bool bFirst) {
    bool bAlpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (bFirst) return bAlpha;
    return bAlpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

}  // namespace

// Goes by bQuery, not by strQuery being empty, so "/a?" keeps its bare '?'.
std::string CWebAddress::PathAndQuery() const {
    return bQuery ? strPath + '?' + strQuery : strPath;
}

bool ParseWebAddress(std::string_view strURL, CWebAddress* pAddress) {
    *pAddress = CWebAddress{};
    std::size_t nColon = strURL.find(':');
    if (nColon == 0 || nColon == std::string_view::npos) return false;
    for (std::size_t i = 0; i < nColon; ++i)
        if (!IsSchemeChar(strURL[i], i == 0)) return false;
    if (strURL.substr(nColon + 1, 2) != "//") return false;
    // Stored before the host is checked, so a later false return leaves the parts half filled.
    pAddress->strScheme = LowerAscii(strURL.substr(0, nColon));

    std::string_view rest = strURL.substr(nColon + 3);
    std::size_t nFragment = rest.find('#');
    if (nFragment != std::string_view::npos) rest = rest.substr(0, nFragment);
    std::size_t nAuthorityEnd = rest.find_first_of("/?");
    std::string_view authority = rest.substr(0, nAuthorityEnd);
    rest =
        nAuthorityEnd == std::string_view::npos ? std::string_view() : rest.substr(nAuthorityEnd);
    std::size_t nAt = authority.rfind('@');
    if (nAt != std::string_view::npos) authority = authority.substr(nAt + 1);

    long nDefaultPort = 0;
    if (pAddress->strScheme == "http") nDefaultPort = 80;
    if (pAddress->strScheme == "https") nDefaultPort = 443;
    std::string strHost;
    if (!SplitHostPort(std::string(authority), nDefaultPort, &strHost, &pAddress->nPort))
        return false;
    if (strHost.empty()) return false;
    pAddress->strHost = LowerAscii(strHost);

    std::size_t nQuery = rest.find('?');
    std::string_view path = rest.substr(0, nQuery);
    if (!path.empty()) pAddress->strPath.assign(path);
    if (nQuery != std::string_view::npos) {
        pAddress->bQuery = true;
        pAddress->strQuery.assign(rest.substr(nQuery + 1));
    }
    return true;
}

bool HostInDomain(std::string_view strHost, std::string_view strDomain) {
    if (strDomain.empty() || strHost.size() < strDomain.size()) return false;
    if (strHost.size() == strDomain.size()) return strHost == strDomain;
    return strHost.ends_with(strDomain) && strHost[strHost.size() - strDomain.size() - 1] == '.';
}

bool IsAddressLiteral(std::string_view strHost) {
    // The host must come without its port, since any colon counts as IPv6.
    if (strHost.find(':') != std::string_view::npos) return true;  // IPv6
    if (strHost.empty()) return false;
    int nDots = 0;
    for (char c : strHost) {
        if (c == '.')
            ++nDots;
        else if (c < '0' || c > '9')
            return false;
    }
    return nDots == 3;
}
