// The one URL splitter, and the flags that pick parts of a URL.
#pragma once

#include <string>

// Parts of a URL as pointers into a writable copy that ParseURL cuts with zero
// bytes; nullptr where a part is absent. For
//   http://www.example.com:8080/docs/index.html?lang=en#intro
// (and http://ann:pw@www.example.com:8080/... the same, with its user info)
struct URLParts {
    char* pszScheme = nullptr;    // "http"
    char* pszUserInfo = nullptr;  // none here; "ann:pw": before the host part's last '@'
                                  // (of those before any '?')
    char* pszHost = nullptr;      // "www.example.com:8080" (the port when written)
    char* pszPath = nullptr;      // "docs/index.html?lang=en" (no leading '/'; the query stays)
    char* pszRest = nullptr;      // none here; "user@example.com" in mailto:user@example.com
    char* pszFragment = nullptr;  // "intro" (up to a second '#', if any)
};

// Splits pszText in place.
void ParseURL(char* pszText, URLParts* pParts);

// Flags of SplitURL, combined by OR.
constexpr int URL_SCHEME = 0x10;
constexpr int URL_HOST = 0x08;
constexpr int URL_PATH = 0x04;
constexpr int URL_SEPARATORS = 0x01;

// Rebuilds the chosen parts from a private copy of strURL. In use: 0x10 the
// scheme, 0x08 host and port without "//", 0x05 the path with its leading '/'
// (the rest of a link without a path, or "/" when there is neither). The user
// info is never part of what it gives.
std::string SplitURL(const std::string& strURL, int nFlags);

// The three parts in use at once, from one parse: each exactly what SplitURL
// gives for it (0x10, 0x08, 0x05).
struct CURLSplit {
    std::string strScheme;
    std::string strHost;
    std::string strPath;
};
CURLSplit SplitURLParts(const std::string& strURL);

// strURL less its user info and the '@' after it, every other byte as it
// stands; strURL itself when it has none. What goes out (a request line, a
// trace) carries no user name or password.
std::string WithoutUserInfo(const std::string& strURL);
