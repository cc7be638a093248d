#include "anchors/anchor.h"

#include <cstdint>

void CAnchor::AddTitleChar(char c) {
    if (m_strTitle.empty() && IsBlank(c)) return;
    m_strTitle += c;
}

void CAnchor::SetTitle(const char* pszTitle) {
    m_strTitle = pszTitle != nullptr ? pszTitle : "";
}

// Read as the C library reads a long: leading white space, one optional sign,
// then digits up to the first other character. 64 bits wide; an overflow wraps.
void CAnchor::SetLastVisit(const std::string& strValue) {
    const char* p = strValue.c_str();
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    bool bNegative = false;
    if (*p == '+' || *p == '-') {
        bNegative = *p == '-';
        ++p;
    }
    std::uint64_t nValue = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
        nValue = nValue * 10 + static_cast<std::uint64_t>(*p - '0');
    if (bNegative) nValue = 0 - nValue;
    m_tLastVisit = static_cast<time64>(nValue);
}

void CAnchor::ResetResult() {
    m_bTimedOut = FALSE;
    m_nStatus = 0;
    m_tModified = 0;
    m_strVersion.clear();
    m_strStatus.clear();
    m_strModified.clear();
    m_strLocation.clear();
}
