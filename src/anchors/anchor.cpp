#include "anchors/anchor.h"

#include "platform/text.h"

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
    m_tLastVisit = ReadLeadingNumber(strValue).Wrapped();
}

void CAnchor::SetURL(const std::string& strURL) {
    if (strURL.find_first_of("\r\n") == std::string::npos) {
        m_strURL = strURL;
        return;
    }
    m_strURL.clear();
    for (char c : strURL) {
        if (c != '\r' && c != '\n') m_strURL += c;
    }
}
