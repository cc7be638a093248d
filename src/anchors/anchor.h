// CAnchor: one link of the anchor file, and what the run's judgement keeps of
// it between attempts: whether its latest attempt was judged, and the state
// of its server's authentication challenge. The answers of its retrievals
// belong to those retrievals, not to the anchor.
#pragma once

#include <cstdint>
#include <string>

#include "platform/types.h"

class CAnchor {
  public:
    CAnchor() = default;
    virtual ~CAnchor() = default;

    void AddTitleChar(char c);  // leading blanks dropped; cut with "…" past 4 KiB
    void SetTitle(const char* pszTitle);
    void SetLastVisit(const std::string& strValue);  // strtol-style reading into 64 bits
    // Line breaks inside an HREF are no part of the address.
    void SetURL(const std::string& strURL);

    std::string m_strTitle;
    std::string m_strURL;
    time64 m_tLastVisit = -1;  // -1: no LAST_VISIT attribute; 0: never visited
    BOOL m_bJudged = FALSE;    // the outcome of the current attempt has been judged
    // The server's challenge: m_bAuth once it asked for Basic credentials,
    // m_bAuthTried when it asked again after they were sent.
    BOOL m_bAuth = FALSE;
    std::string m_strRealm;
    BOOL m_bAuthTried = FALSE;
    std::string m_strAuthHost;  // host-and-port of the server whose challenge set m_bAuth
    // Where the HREF value lies in the anchor file, as byte offsets [start, end)
    // (between its quotes when quoted); -1 when unknown. The corrected copy
    // replaces exactly these bytes.
    std::int64_t m_nHrefStart = -1;
    std::int64_t m_nHrefEnd = -1;
};

// TRUE for tab, line feed, carriage return and space only.
inline BOOL IsBlank(char c) {
    return c == '\t' || c == '\n' || c == '\r' || c == ' ';
}
