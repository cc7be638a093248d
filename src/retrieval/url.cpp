#include "retrieval/url.h"

#include <algorithm>
#include <cstring>
#include <string_view>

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
        // A user name (and password) before the host is no part of where the
        // connection goes, nor of what it names. An '@' after a '?' is a
        // query's, never the end of a user name.
        char* pszAt = nullptr;
        for (char* p = pParts->pszHost; *p != '\0' && *p != '?'; ++p)
            if (*p == '@') pszAt = p;
        if (pszAt != nullptr) {
            *pszAt = '\0';
            pParts->pszUserInfo = pParts->pszHost;
            pParts->pszHost = pszAt + 1;
        }
    } else if (pszRemainder[0] == '/') {
        pParts->pszPath = pszRemainder + 1;
    } else if (pszRemainder[0] != '\0') {
        pParts->pszRest = pszRemainder;
    }
}

namespace {

// Parses a copy of strURL. The parts are read as C strings: a zero byte (an
// anchor file may hold one) is parsed as a stand-in control byte that the URL
// lacks, so that it cuts neither the address nor its host short; the caller
// puts it back in what it builds. The parts lie at the same offsets in the
// copy as in strURL.
char ParseCopy(const std::string& strURL, std::string* pstrCopy, URLParts* pParts) {
    *pstrCopy = strURL;
    char cStandIn = '\0';
    if (pstrCopy->find('\0') != std::string::npos) {
        for (char c = 1; c < 0x20 && cStandIn == '\0'; ++c)
            if (pstrCopy->find(c) == std::string::npos) cStandIn = c;
        for (char& c : *pstrCopy)
            if (c == '\0') c = cStandIn;  // with all 31 in it, it is cut as before
    }
    ParseURL(pstrCopy->data(), pParts);
    return cStandIn;
}

}  // namespace

std::string WithoutUserInfo(const std::string& strURL) {
    std::string strCopy;
    URLParts parts;
    ParseCopy(strURL, &strCopy, &parts);
    if (parts.pszUserInfo == nullptr) return strURL;
    std::string strOut = strURL;
    // From the start of the user info up to the host, its '@' included.
    strOut.erase(static_cast<std::size_t>(parts.pszUserInfo - strCopy.data()),
                 static_cast<std::size_t>(parts.pszHost - parts.pszUserInfo));
    return strOut;
}

namespace {

std::string Rebuild(const URLParts& parts, int nFlags, char cStandIn) {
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
    if (cStandIn != '\0') std::replace(strOut.begin(), strOut.end(), cStandIn, '\0');
    return strOut;
}

}  // namespace

std::string SplitURL(const std::string& strURL, int nFlags) {
    // A zero byte in the URL stays in the part that holds it, for the checks
    // and the encoding that follow.
    std::string strCopy;
    URLParts parts;
    const char cStandIn = ParseCopy(strURL, &strCopy, &parts);
    return Rebuild(parts, nFlags, cStandIn);
}

CURLSplit SplitURLParts(const std::string& strURL) {
    std::string strCopy;
    URLParts parts;
    const char cStandIn = ParseCopy(strURL, &strCopy, &parts);
    return {Rebuild(parts, URL_SCHEME, cStandIn), Rebuild(parts, URL_HOST, cStandIn),
            Rebuild(parts, URL_PATH | URL_SEPARATORS, cStandIn)};
}
