/*
 * Writes a run as a JUnit XML report. Start opens the replacement file and keeps the run's
 * settings, Link turns each link into a test case in m_strCases and counts it, and Finish writes
 * the opening tags with the totals, then the cases, then the closing tags, and commits. No text
 * goes to the file before Finish, because the totals stand ahead of the cases. Outside text passes
 * through XmlText, which makes it valid and escapes it. m_bStarted guards the order: while it is
 * unset, Link does nothing and Finish fails.
 */
#include "report/junit_sink.h"

#include <cstdio>
#include <utility>

#include "platform/clock.h"
#include "platform/text.h"

namespace {

using Outcome = CLinkResult::Outcome;

std::string Attr(const std::string& str) {
    return XmlText(str, true);
}

// "2026-12-20T09:39:22": local time without an offset, as JUnit's timestamp
// takes it; empty when the calendar cannot show it.
std::string Timestamp(time64 t) {
    CalendarFields f;
    // Outside 0 to 9999 the year would not fit the four digits of the format.
    if (!LocalFields(t, &f) || f.nYear < 0 || f.nYear > 9999) return {};
    char sz[64];
    std::snprintf(sz, sizeof sz, "%04d-%02d-%02dT%02d:%02d:%02d", f.nYear, f.nMonth + 1, f.nDay,
                  f.nHour, f.nMinute, f.nSecond);
    return sz;
}

std::string BaseName(const std::string& strPath) {
    const auto nSlash = strPath.find_last_of('/');
    return nSlash == std::string::npos ? strPath : strPath.substr(nSlash + 1);
}

// The status and reason of a failed link: "404 Not Found", "Retrieval timed out".
std::string FailureText(const CLinkResult& link) {
    const CEntry* pError = nullptr;
    // There is no early exit, so the last error entry wins; the link's own reason is used only
    // when there is none.
    for (const CEntry& entry : link.entries)
        if (entry.kind == CEntry::Kind::error) pError = &entry;
    if (pError != nullptr) return ReasonOf(*pError);
    return link.strReason.empty() ? std::string("failed") : link.strReason;
}

// Why a link was not decided on.
std::string SkipText(const CLinkResult& link) {
    switch (link.outcome) {
        case Outcome::notChecked:
            return "not checked: not an http or https link";
        case Outcome::notReached:
            return "not checked: the run was stopped before it";
        default:
            break;
    }
    return link.strReason.empty() ? std::string("not checked") : "not checked: " + link.strReason;
}

// What a link that passed did, when it is worth a line.
std::string PassText(const CLinkResult& link) {
    // A link moved for good and then judged modified gives both parts: moved permanently to
    // ADDRESS; modified: Last-Modified DATE. One that neither moved nor was modified gives an
    // empty string.
    std::string str;
    if (!link.strMovedTo.empty())
        str = std::string(link.bPermanentMove ? "moved permanently to " : "moved to ") +
              link.strMovedTo;
    if (link.outcome == Outcome::modified) {
        if (!str.empty()) str += "; ";
        str += "modified";
        if (!link.strModified.empty()) str += ": Last-Modified " + link.strModified;
    }
    return str;
}

}  // namespace

std::string XmlText(const std::string& str, bool bAttribute) {
    const std::string strValid = ValidText(str);
    std::string strOut;
    strOut.reserve(strValid.size());
    // Going byte by byte is enough: in valid UTF-8 the bytes of longer characters are all above
    // 127 and fall to the default case.
    for (char c : strValid) {
        switch (c) {
            case '&':
                strOut += "&amp;";
                break;
            case '<':
                strOut += "&lt;";
                break;
            case '>':
                strOut += "&gt;";
                break;
            case '"':
                strOut += "&quot;";
                break;
            case '\t':
                // In an attribute a parser turns a literal tab or line feed into a space; a
                // character reference survives.
                strOut += bAttribute ? "&#9;" : "\t";
                break;
            case '\n':
                strOut += bAttribute ? "&#10;" : "\n";
                break;
            case '\r':
                strOut += "&#13;";  // a parser would turn a bare one into a line feed
                break;
            default:
                strOut += c;
                break;
        }
    }
    return strOut;
}

CJUnitSink::CJUnitSink(std::string strPath) : m_strPath(std::move(strPath)) {}

int CJUnitSink::Start(const CRunInfo& run) {
    m_strError.clear();
    m_strCases.clear();
    m_nTests = m_nFailures = m_nSkipped = 0;
    // Kept because Link and Finish need the anchor file's name.
    m_run = run;
    const int nCause = m_file.Open(m_strPath);
    if (nCause != 0) return nCause;
    m_bStarted = true;
    return 0;
}

void CJUnitSink::Link(const CLinkResult& link) {
    if (!m_bStarted) return;
    ++m_nTests;
    std::string strClass;
    // Folders News and Tech give News/Tech; the slash is added only once strClass holds something.
    for (const std::string& strFolder : link.folders)
        strClass += (strClass.empty() ? "" : "/") + strFolder;
    if (strClass.empty()) strClass = BaseName(m_run.strAnchorFile);
    std::string& str = m_strCases;
    str += "    <testcase classname=\"" + Attr(strClass) + "\" name=\"" + Attr(link.strURL) + "\"";

    std::string strBody;
    // Chosen by outcome and not by KindOf: a redirected link whose end failed is a failure here,
    // though the kind counts call it moved.
    switch (link.outcome) {
        case Outcome::error: {
            ++m_nFailures;
            const std::string strFailure = FailureText(link);
            std::string strText = link.strTitle.empty() ? std::string() : link.strTitle + "\n";
            strText += link.strURL;
            if (!link.strMovedTo.empty()) strText += " -> " + link.strMovedTo;
            strText += ": " + strFailure;
            // The type is HTTP 404 for a link that failed with that status, and retrieval for one
            // without a status.
            strBody = "      <failure message=\"" + Attr(strFailure) + "\" type=\"" +
                      (link.nStatus > 0 ? "HTTP " + std::to_string(link.nStatus)
                                        : std::string("retrieval")) +
                      "\">" + XmlText(strText, false) + "</failure>\n";
            break;
        }
        case Outcome::modified:
        case Outcome::unchanged:
        case Outcome::unknownDate:
        case Outcome::moved: {
            const std::string strPass = PassText(link);
            if (!strPass.empty())
                strBody = "      <system-out>" + XmlText(strPass, false) + "</system-out>\n";
            break;
        }
        default:  // not decided on: not checked, not reached, and what may come
            ++m_nSkipped;
            strBody = "      <skipped message=\"" + Attr(SkipText(link)) + "\"/>\n";
            break;
    }
    // The start tag was left open above: without a body it closes itself.
    str += strBody.empty() ? "/>\n" : ">\n" + strBody + "    </testcase>\n";
}

bool CJUnitSink::Finish(const CRunSummary& summary) {
    if (!m_bStarted) {
        if (m_strError.empty()) m_strError = "the document was never started";
        return false;
    }
    m_bStarted = false;
    double dSeconds = DiffTime(summary.tEnd, summary.tStart);
    // A clock set back during the run would give a negative time.
    if (dSeconds < 0) dSeconds = 0;
    char szTime[32];
    std::snprintf(szTime, sizeof szTime, "%.0f", dSeconds);
    // One suite holds all cases, so both opening tags carry the same totals; errors is fixed at 0,
    // as Link counts a failed link under failures.
    const std::string strCounts = " tests=\"" + std::to_string(m_nTests) + "\" failures=\"" +
                                  std::to_string(m_nFailures) + "\" errors=\"0\" skipped=\"" +
                                  std::to_string(m_nSkipped) + "\" time=\"" + szTime + "\"";
    std::string str = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    str += "<testsuites name=\"linkpeek\"" + strCounts + ">\n";
    str += "  <testsuite name=\"" + Attr(m_run.strAnchorFile) + "\"" + strCounts;
    const std::string strStamp = Timestamp(summary.tStart);
    if (!strStamp.empty()) str += " timestamp=\"" + strStamp + "\"";
    str += ">\n";
    m_file.Write(str);
    m_file.Write(m_strCases);
    // The cases have been handed over; the swap frees their memory before the commit.
    std::string().swap(m_strCases);
    m_file.Write(std::string_view("  </testsuite>\n</testsuites>\n"));
    if (!m_file.Commit()) {
        m_strError = m_file.Error();
        return false;
    }
    return true;
}

void CJUnitSink::Abandon() {
    m_bStarted = false;
    m_file.Abandon();
    std::string().swap(m_strCases);
}
