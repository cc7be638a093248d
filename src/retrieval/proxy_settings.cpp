#include "retrieval/proxy_settings.h"

#include <string_view>

#include "platform/text.h"
#include "retrieval/url.h"

void CProxySettings::GetProxyURL(std::string& strOut) const {
    strOut.clear();
    if (m_strProxyServer.empty()) return;
    strOut = "http://" + m_strProxyServer + ":" + std::to_string(m_nProxyPort) + "/";
}

BOOL CProxySettings::IsNoProxyHost(std::string& strHost) const {
    if (m_strNoProxy.empty()) return FALSE;
    strHost = LowerAscii(strHost);
    if (m_strNoProxy.find(strHost) != std::string::npos) return TRUE;
    std::string_view strList(m_strNoProxy);
    std::size_t nStart = 0;
    for (;;) {
        std::size_t nComma = strList.find(',', nStart);
        std::size_t nEnd = nComma == std::string_view::npos ? strList.size() : nComma;
        if (strHost.find(strList.substr(nStart, nEnd - nStart)) != std::string::npos) {
            return TRUE;
        }
        if (nComma == std::string_view::npos) return FALSE;
        nStart = nComma + 1;
    }
}

std::string CProxySettings::ProxyHostPort() const {
    // Lower case makes one proxy written in two ways give the same text. With no server set the
    // result is still ":8080" or the like, not empty.
    return LowerAscii(m_strProxyServer) + ":" + std::to_string(m_nProxyPort);
}

BOOL CProxySettings::ChooseRoute(const std::string& strURL, std::string* pstrProxyURL) const {
    if (m_strProxyServer.empty()) {
        pstrProxyURL->clear();
        return FALSE;
    }
    return ChooseRoute(strURL, SplitURL(strURL, URL_HOST), pstrProxyURL);
}

BOOL CProxySettings::ChooseRoute(const std::string& strURL, std::string strHostPart,
                                 std::string* pstrProxyURL) const {
    pstrProxyURL->clear();
    std::string strPrefix;
    GetProxyURL(strPrefix);
    if (strPrefix.empty()) return FALSE;
    if (IsNoProxyHost(strHostPart)) return FALSE;
    *pstrProxyURL = strPrefix + strURL;
    return TRUE;
}
