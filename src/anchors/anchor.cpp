#include "anchors/anchor.h"

#include <cstdint>
#include <string_view>

#include "platform/text.h"

namespace {

// A title's bound: the names of links are short, and a hostile anchor file
// must not make one anchor take the memory of its whole text.
constexpr std::size_t kMaxTitle = 4096;
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";  // "…" in UTF-8

// The length to cut strText to so that it ends on a whole UTF-8 character:
// a lead byte at the end whose continuation bytes are not all there is dropped.
std::size_t WholeCharacters(const std::string& strText) {
    std::size_t nEnd = strText.size();
    std::size_t nContinuations = 0;
    while (nContinuations < 3 && nContinuations < nEnd &&
           (static_cast<unsigned char>(strText[nEnd - 1 - nContinuations]) & 0xC0) == 0x80)
        ++nContinuations;
    if (nContinuations == nEnd) return nEnd;
    auto uLead = static_cast<unsigned char>(strText[nEnd - 1 - nContinuations]);
    std::size_t nLength = (uLead & 0xE0) == 0xC0   ? 2
                          : (uLead & 0xF0) == 0xE0 ? 3
                          : (uLead & 0xF8) == 0xF0 ? 4
                                                   : 1;
    return nContinuations + 1 < nLength ? nEnd - 1 - nContinuations : nEnd;
}

}  // namespace

// The first byte past the bound cuts the text and ends it with "…"; the
// bytes after that are dropped.
void AppendTitleChar(std::string* pstrText, char c) {
    std::string& strText = *pstrText;
    if (strText.empty() && IsBlank(c)) return;
    if (strText.size() < kMaxTitle) {
        strText += c;
        return;
    }
    if (strText.ends_with(kEllipsis)) return;  // cut already (or ends in one of its own)
    strText.resize(WholeCharacters(strText));
    strText += kEllipsis;
    strText.shrink_to_fit();
}

void CAnchor::AddTitleChar(char c) {
    AppendTitleChar(&m_strTitle, c);
}

CChallenge& CAnchor::Challenge() {
    if (m_pChallenge == nullptr) m_pChallenge = std::make_unique<CChallenge>();
    return *m_pChallenge;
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
