// CAnchor::ParseResponse: the answer's header into the anchor's answer fields.
// One pass of substring searches: names are looked up anywhere in an
// upper-cased copy of the header, values are cut from the received text at
// the same positions, so they keep their letter case.
#include <cctype>
#include <climits>
#include <string>
#include <string_view>

#include "anchors/anchor.h"
#include "app/main_app.h"
#include "dates/date_parser.h"
#include "retrieval/url.h"

namespace {

constexpr std::string_view::size_type npos = std::string_view::npos;

// The decimal value as atoi reads it (leading white space, a sign, digits),
// held to the range of int instead of overflowing.
int ReadDecimal(std::string_view text) {
    std::string_view::size_type pos = 0;
    while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos])))
        ++pos;
    bool bNegative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) bNegative = text[pos++] == '-';
    long long nValue = 0;
    for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
        nValue = nValue * 10 + (text[pos] - '0');
        if (nValue > INT_MAX) return bNegative ? INT_MIN : INT_MAX;
    }
    return static_cast<int>(bNegative ? -nValue : nValue);
}

std::string_view::size_type FindAny(std::string_view text, std::string_view::size_type pos,
                                    std::string_view chars) {
    return text.find_first_of(chars, pos);
}

// The value of a challenge's realm: the header named by pszName, then "REALM",
// then "="; a quoted value runs to the next quote, a bare one to white space.
// FALSE when one of the three is missing.
BOOL FindRealm(std::string_view header, std::string_view upper, const char* pszName,
               std::string& strRealm) {
    std::string_view::size_type pos = upper.find(pszName);
    if (pos == npos) return FALSE;
    pos = upper.find("REALM", pos);
    if (pos == npos) return FALSE;
    pos = upper.find('=', pos);
    if (pos == npos) return FALSE;
    std::string_view::size_type start = pos + 1;
    std::string_view::size_type end;
    if (start < header.size() && header[start] == '"') {
        ++start;
        end = header.find('"', start);
    } else {
        end = FindAny(header, start, " \r\n");
    }
    if (end == npos) end = header.size();
    strRealm.assign(header.substr(start, end - start));
    return TRUE;
}

// The value after the first blank that follows the header name; it ends at
// one of pszEnd or at the end of the header. FALSE when name or blank is missing.
BOOL FindValue(std::string_view header, std::string_view upper, const char* pszName,
               const char* pszEnd, std::string& strValue) {
    std::string_view::size_type pos = upper.find(pszName);
    if (pos == npos) return FALSE;
    pos = header.find(' ', pos);
    if (pos == npos) return FALSE;
    std::string_view::size_type start = pos + 1;
    std::string_view::size_type end = FindAny(header, start, pszEnd);
    if (end == npos) end = header.size();
    strValue.assign(header.substr(start, end - start));
    return TRUE;
}

}  // namespace

void CAnchor::ParseResponse(char* pszText, BOOL bTimedOut) {
    m_bTimedOut = bTimedOut;
    if (pszText == nullptr || *pszText == '\0') return;

    // The header ends before the first empty line, whichever line end it uses;
    // without one the whole text is header. The caller's text is only read.
    std::string_view text(pszText);
    std::string_view::size_type posLf = text.find("\n\n");
    std::string_view::size_type posCrLf = text.find("\r\n\r\n");
    std::string_view::size_type posEnd = posLf < posCrLf ? posLf : posCrLf;
    std::string_view header = text.substr(0, posEnd == npos ? text.size() : posEnd);

    std::string strUpper(header);
    for (char& c : strUpper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string_view upper(strUpper);

    // Status line: version, code, and the reason text past the code and its blank.
    std::string_view::size_type posBlank = header.find(' ');
    if (posBlank != npos) {
        m_strVersion.assign(header.substr(0, posBlank));
        m_nStatus = ReadDecimal(header.substr(posBlank + 1));
    }
    if (m_nStatus == 0) {
        m_strStatus.assign(header);
    } else {
        std::string_view::size_type start = posBlank + 5;
        if (start >= header.size()) {
            m_strStatus.clear();
        } else {
            std::string_view::size_type end = FindAny(header, start, "\r\n");
            if (end == npos) end = header.size();
            m_strStatus.assign(header.substr(start, end - start));
        }
    }

    std::string strRealm;
    if (FindRealm(header, upper, "WWW-AUTHENTICATE:", strRealm)) {
        // A challenge belongs to the server that sent it: credentials were
        // refused only when this same server had asked (and so got them) before.
        std::string strHost = AuthHostOf(m_strURL);
        m_bAuthTried = m_bAuth && strHost == m_strAuthHost;
        m_bAuth = TRUE;
        m_strRealm = strRealm;
        m_strAuthHost = std::move(strHost);
    }
    if (FindRealm(header, upper, "PROXY-AUTHENTICATE:", strRealm)) theApp.SetProxyRealm(strRealm);

    if (FindValue(header, upper, "LAST-MODIFIED:", "\r\n", m_strModified))
        m_tModified = ParseDate(m_strModified.c_str());
    FindValue(header, upper, "LOCATION:", " \r\n", m_strLocation);
}
