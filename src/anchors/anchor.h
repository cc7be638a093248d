// CAnchor: one link of the anchor file and the answer of its latest retrieval.
// Its operations belong to several modules: reading (anchors/), URL and proxy
// choice, response parsing and credentials (retrieval/), judging (run/) and the
// result entries (report/).
#pragma once

#include <string>

#include "platform/types.h"

class CReferences;

class CAnchor {
  public:
    explicit CAnchor(CReferences* pRefs = nullptr) : m_pRefs(pRefs) {}
    virtual ~CAnchor() = default;

    // anchors/anchor.cpp
    void AddTitleChar(char c);  // leading blanks dropped; cut with "…" past 4 KiB
    void SetTitle(const char* pszTitle);
    void SetLastVisit(const std::string& strValue);  // strtol-style reading into 64 bits
    void ResetResult();

    // retrieval/url.cpp
    void SetURL(const std::string& strURL);

    // retrieval/response.cpp: pszText is writable and zero-terminated; it holds
    // the same text again when the call returns.
    void ParseResponse(char* pszText, BOOL bTimedOut);

    // retrieval/auth.cpp
    BOOL NeedsAuth() const;
    BOOL GetAuth(std::string& strOut);
    BOOL NeedsProxyAuth() const;
    BOOL GetProxyAuth(std::string& strOut);

    // run/judge.cpp
    void Judge();
    void Retry();

    // report/result_page.cpp
    std::string MakeLink() const;
    void BeginEntry();
    void EndEntry();
    void WriteMoved(const std::string& strLocation);
    void WriteModified(const std::string& strText);
    void WriteError();

    std::string m_strTitle;
    std::string m_strURL;
    time64 m_tLastVisit = -1;  // -1: no LAST_VISIT attribute; 0: never visited
    CReferences* m_pRefs = nullptr;
    BOOL m_bViaProxy = FALSE;
    std::string m_strProxyURL;
    BOOL m_bJudged = FALSE;
    BOOL m_bTimedOut = FALSE;
    std::string m_strVersion;
    int m_nStatus = 0;
    std::string m_strStatus;
    BOOL m_bAuth = FALSE;
    std::string m_strRealm;
    time64 m_tModified = 0;
    std::string m_strModified;
    std::string m_strLocation;
    BOOL m_bAuthTried = FALSE;
    std::string m_strAuthHost;  // host-and-port of the server whose challenge set m_bAuth
    int m_nRetries = 0;         // retries in a row; bounded so a redirect circle or 407 loop ends
};

// TRUE for tab, line feed, carriage return and space only.
inline BOOL IsBlank(char c) {
    return c == '\t' || c == '\n' || c == '\r' || c == ' ';
}
