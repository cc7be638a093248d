// ParseResponse: the answer's header into the retrieval's answer fields.
// Names are looked up in an upper-cased copy of the header, at the start of a
// header line only (so "LOCATION:" is not found in "Content-Location:"); values
// are cut from the received text at the same positions, so they keep their
// letter case.
#include <climits>
#include <string>
#include <string_view>

#include "dates/date_parser.h"
#include "platform/text.h"
#include "retrieval/retrieval.h"

namespace {

constexpr std::string_view::size_type npos = std::string_view::npos;

std::string_view::size_type FindAny(std::string_view text, std::string_view::size_type pos,
                                    std::string_view chars) {
    return text.find_first_of(chars, pos);
}

// Where a header line starts with name ("LOCATION:"); never the status line.
std::string_view::size_type FindName(std::string_view upper, std::string_view name) {
    for (std::string_view::size_type pos = upper.find(name); pos != npos;
         pos = upper.find(name, pos + 1)) {
        if (pos > 0 && upper[pos - 1] == '\n') return pos;
    }
    return npos;
}

// The value of a challenge's realm: the header named by pszName, then "REALM",
// then "="; a quoted value runs to the next quote, a bare one to white space.
// FALSE when one of the three is missing.
BOOL FindRealm(std::string_view header, std::string_view upper, const char* pszName,
               std::string& strRealm) {
    std::string_view::size_type pos = FindName(upper, pszName);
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
    std::string_view::size_type pos = FindName(upper, pszName);
    if (pos == npos) return FALSE;
    pos = header.find(' ', pos);
    if (pos == npos) return FALSE;
    std::string_view::size_type start = pos + 1;
    std::string_view::size_type end = FindAny(header, start, pszEnd);
    if (end == npos) end = header.size();
    strValue.assign(header.substr(start, end - start));
    return TRUE;
}

// A header field by its name at the start of a line (RFC 9112 field syntax):
// the value after the colon, without the blanks around it. FALSE when no
// line has that name.
BOOL FindField(std::string_view header, std::string_view upper, std::string_view name,
               std::string& strValue) {
    std::string_view::size_type posLine = header.find('\n');  // past the status line
    while (posLine != npos) {
        std::string_view::size_type start = posLine + 1;
        posLine = header.find('\n', start);
        std::string_view::size_type end = posLine == npos ? header.size() : posLine;
        if (end > start && header[end - 1] == '\r') --end;
        if (end - start <= name.size() || upper.substr(start, name.size()) != name ||
            header[start + name.size()] != ':')
            continue;
        start += name.size() + 1;
        while (start < end && (header[start] == ' ' || header[start] == '\t'))
            ++start;
        while (end > start && (header[end - 1] == ' ' || header[end - 1] == '\t'))
            --end;
        strValue.assign(header.substr(start, end - start));
        return TRUE;
    }
    return FALSE;
}

}  // namespace

void ParseResponse(char* pszText, BOOL bTimedOut, CAnswer* pAnswer) {
    pAnswer->m_bTimedOut = bTimedOut;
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
        c = UpperAscii(c);
    std::string_view upper(strUpper);

    // Status line: version, code, and the reason text past the code and its blank.
    std::string_view::size_type posBlank = header.find(' ');
    if (posBlank != npos) {
        pAnswer->m_strVersion.assign(header.substr(0, posBlank));
        pAnswer->m_nStatus = static_cast<int>(
            ReadLeadingNumber(header.substr(posBlank + 1)).Clamped(INT_MIN, INT_MAX));
    }
    if (pAnswer->m_nStatus == 0) {
        pAnswer->m_strStatus.assign(header);
    } else {
        std::string_view::size_type start = posBlank + 5;
        if (start >= header.size()) {
            pAnswer->m_strStatus.clear();
        } else {
            std::string_view::size_type end = FindAny(header, start, "\r\n");
            if (end == npos) end = header.size();
            pAnswer->m_strStatus.assign(header.substr(start, end - start));
        }
    }

    pAnswer->m_bChallenge = FindRealm(header, upper, "WWW-AUTHENTICATE:", pAnswer->m_strRealm);
    pAnswer->m_bProxyChallenge =
        FindRealm(header, upper, "PROXY-AUTHENTICATE:", pAnswer->m_strProxyRealm);

    if (FindValue(header, upper, "LAST-MODIFIED:", "\r\n", pAnswer->m_strModified))
        pAnswer->m_tModified = ParseDate(pAnswer->m_strModified.c_str());
    FindValue(header, upper, "LOCATION:", " \r\n", pAnswer->m_strLocation);

    // What the history compares when there is no date, and how long to wait.
    FindField(header, upper, "ETAG", pAnswer->m_strETag);
    std::string strLength;
    if (FindField(header, upper, "CONTENT-LENGTH", strLength)) {
        CLeadingNumber number = ReadLeadingNumber(strLength);
        if (number.bDigits && !number.bNegative && number.nEnd == strLength.size())
            pAnswer->m_nContentLength = number.Clamped(0, INT64_MAX);
    }
    pAnswer->m_bRetryAfter = FindField(header, upper, "RETRY-AFTER", pAnswer->m_strRetryAfter);
}
