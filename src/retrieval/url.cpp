#include "retrieval/url.h"

#include <cstring>
#include <string_view>

#include "anchors/anchor.h"
#include "app/main_app.h"

void ParseURL(char* pszText, URLParts* pParts) {
    *pParts = URLParts{};
    std::size_t nLength = std::strlen(pszText);

    // Every ':' before the first '/' or '#' ends the scheme; the first one is
    // where the scheme ends, the last where the remainder starts.
    char* pszRemainder = pszText;
    for (char* p = pszText; *p != '\0' && *p != '/' && *p != '#'; ++p) {
        if (*p == ':') {
            *p = '\0';
            pParts->pszScheme = pszText;
            pszRemainder = p + 1;
        }
    }

    // From the back, so the fragment left is the one after the first '#'.
    for (std::size_t i = nLength; i-- > 0;) {
        if (pszText[i] == '#') {
            pszText[i] = '\0';
            pParts->pszFragment = pszText + i + 1;
        }
    }

    if (pszRemainder[0] == '/' && pszRemainder[1] == '/') {
        pParts->pszHost = pszRemainder + 2;
        char* pszSlash = std::strchr(pParts->pszHost, '/');
        if (pszSlash != nullptr) {
            *pszSlash = '\0';
            pParts->pszPath = pszSlash + 1;
        }
    } else if (pszRemainder[0] == '/') {
        pParts->pszPath = pszRemainder + 1;
    } else if (pszRemainder[0] != '\0') {
        pParts->pszRest = pszRemainder;
    }
}

std::string AuthHostOf(const std::string& strURL) {
    std::string str = SplitURL(strURL, URL_HOST);
    for (char& c : str)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return str;
}

std::string SplitURL(const std::string& strURL, int nFlags) {
    std::string strCopy(strURL);
    URLParts parts;
    ParseURL(strCopy.data(), &parts);
    bool bSeparators = (nFlags & URL_SEPARATORS) != 0;

    std::string strOut;
    if ((nFlags & URL_SCHEME) && parts.pszScheme != nullptr) {
        strOut += parts.pszScheme;
        if (bSeparators) strOut += ':';
    }
    if ((nFlags & URL_HOST) && parts.pszHost != nullptr) {
        if (bSeparators) strOut += "//";
        strOut += parts.pszHost;
    }
    if (nFlags & URL_PATH) {
        if (parts.pszPath != nullptr) {
            if (bSeparators) strOut += '/';
            strOut += parts.pszPath;
        } else if (parts.pszRest != nullptr) {
            strOut += parts.pszRest;
        } else {
            strOut += '/';
        }
    }
    return strOut;
}

// Line breaks inside an HREF are no part of the address. The proxy choice is
// made here, for every scheme: links that are not HTTP are passed over later.
void CAnchor::SetURL(const std::string& strURL) {
    if (strURL.find_first_of("\r\n") == std::string::npos) {
        m_strURL = strURL;
    } else {
        m_strURL.clear();
        for (char c : strURL) {
            if (c != '\r' && c != '\n') m_strURL += c;
        }
    }
    m_bViaProxy = FALSE;
    m_strProxyURL.clear();

    std::string strPrefix;
    theApp.GetProxyURL(strPrefix);
    if (strPrefix.empty()) return;
    std::string strHost = SplitURL(m_strURL, URL_HOST);
    if (!theApp.IsNoProxyHost(strHost)) {
        m_bViaProxy = TRUE;
        m_strProxyURL = strPrefix + m_strURL;
    }
}

void CMainApp::GetProxyURL(std::string& strOut) const {
    strOut.clear();
    if (m_strProxyServer.empty()) return;
    strOut = "http://" + m_strProxyServer + ":" + std::to_string(m_nProxyPort) + "/";
}

// Plain substring tests both ways: the host inside the whole list, or any entry
// (an empty one too) inside the host. The host keeps its port.
BOOL CMainApp::IsNoProxyHost(std::string& strHost) const {
    if (m_strNoProxy.empty()) return FALSE;
    for (char& c : strHost) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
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
