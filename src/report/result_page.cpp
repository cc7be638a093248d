/*
 * Formats a run as an HTML page. Start writes the head and the parameters, Link turns a link's
 * listed entries into list items through ClassicEntry, and Finish closes the list, adds the
 * statistics and commits the file. All page text passes through Write into one replacement file,
 * and a failed write surfaces only at that commit. Start keeps a copy of the run's settings that
 * Link and Finish read, so it has to come first.
 */
#include "report/result_page.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/clock.h"
#include "platform/trace.h"

namespace {

// The two public escapers differ only in the ampersand: "a&b<c" becomes "a&amp;b&lt;c" with
// bAmpersand and "a&b&lt;c" without. One pass over the input means that the ampersand of an entity
// just added is not escaped again.
std::string Escape(const std::string& str, bool bAmpersand) {
    std::string strOut;
    strOut.reserve(str.size());
    for (char c : str) {
        switch (c) {
            case '&':
                strOut += bAmpersand ? "&amp;" : "&";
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
            default:
                strOut += c;
        }
    }
    return strOut;
}

// pszFormat must hold exactly one %lld and little else: a 64-bit value takes up to 20 of the 32
// bytes, and snprintf cuts what does not fit.
std::string FormatInt(const char* pszFormat, long long nValue) {
    char szBuf[32];
    std::snprintf(szBuf, sizeof szBuf, pszFormat, nValue);
    return szBuf;
}

// For dates in the middle of a line, which a trailing line feed would break. The empty test comes
// first because back() on an empty string is undefined.
std::string DateWithoutLineFeed(time64 t) {
    std::string str = DateText(t);
    if (!str.empty() && str.back() == '\n') str.pop_back();
    return str;
}

}  // namespace

std::string EscapeText(const std::string& str) {
    return Escape(str, true);
}
std::string EscapeHref(const std::string& str) {
    return Escape(str, false);
}

std::string MakeLinkTo(const std::string& url, const std::string& text) {
    // Line breaks are no part of an address.
    std::string strURL;
    for (char c : url)
        if (c != '\r' && c != '\n') strURL += c;
    return "<A HREF=\"" + EscapeHref(strURL) + "\">" +
           (text.empty() ? std::string("[Image]") : text) + "</A>";
}

std::string ClassicEntry(const CEntry& entry, const std::string& strTitle, BOOL bLastVisit,
                         time64 tLastVisit, bool bLinked) {
    std::string str =
        "<li>" +
        (bLinked ? MakeLinkTo(entry.strURL, strTitle)
                 : "<A>" + (strTitle.empty() ? std::string("[Image]") : strTitle) + "</A>") +
        "<dl>\r\n";
    switch (entry.kind) {
        case CEntry::Kind::moved:
            // Permanent: the bookmark should be updated; temporary: it stays.
            str += entry.bPermanent ? "<dt><b>Document moved permanently to: </b>"
                                    : "<dt><b>Document moved temporarily to: </b>";
            str += EscapeText(entry.strText);
            if (entry.bAsBefore) str += " (as before)";
            break;
        case CEntry::Kind::modified:
            str += "<dt><b>Modified: </b>";
            // Without a text to show, a change found by other means than Last-Modified is told by
            // when the old state was seen. A text, when there is one, is shown whatever the basis;
            // a Last-Modified basis without one gives "N/A".
            if (entry.basis != CEntry::Basis::lastModified && entry.strText.empty())
                str += "changed since " + DateWithoutLineFeed(entry.tLastCheck) +
                       (entry.basis == CEntry::Basis::etag ? " (ETag)" : " (size)");
            else
                str += entry.strText.empty() ? std::string("N/A") : EscapeText(entry.strText);
            if (bLastVisit) {
                str += "<dd><b>Visited: </b>";
                if (tLastVisit < 0)
                    str += "N/A";
                else if (tLastVisit == 0)
                    str += "Never";
                else
                    str += DateText(tLastVisit);
            }
            break;
        case CEntry::Kind::error:
            str += "<dt><b>Error: </b>";
            // Status 404 with "Not Found" reads "404. Not Found"; without a code the text stands
            // alone.
            if (entry.nStatus > 0) str += FormatInt("%lld. ", entry.nStatus);
            str += EscapeText(entry.strText);
            // A new failure wins over the count. A count of 1 that is not new adds nothing, while
            // 3 adds the date of the first failure and "3 runs".
            if (entry.bNewFailure)
                str += " (new)";
            else if (entry.nFailures > 1)
                str += " (failing since " + DateWithoutLineFeed(entry.tFailingSince) + ", " +
                       FormatInt("%lld", entry.nFailures) + " runs)";
            break;
    }
    return str + "</dl>\r\n";
}

CResultPage::CResultPage(std::string strPath) : m_strPath(std::move(strPath)) {}

int CResultPage::Start(const CRunInfo& run) {
    // Link and Finish are not handed the run again, yet need bLastVisit and bHistory from it.
    m_run = run;
    // Creating the page over the anchor file would destroy the user's list of
    // links: that file is in use as the run's input.
    if (CFile::IsSameFile(m_strPath, run.strAnchorFile)) return CFile::sharingViolation;
    // The page is written beside its place and put there whole at the end;
    // a second run writing the same page is refused.
    int nCause = m_file.Open(m_strPath, CReplacementFile::Lock::target);
    // The interface promises 0 or a file cause from its fixed range, so a cause outside that range
    // is reported as genericException.
    if (nCause != CFile::none)
        return nCause >= CFile::genericException && nCause <= CFile::endOfFile
                   ? nCause
                   : CFile::genericException;

    Write("<HTML>\r\n<HEAD>\r\n<TITLE>Linkpeek 1.1 result</TITLE>\r\n</HEAD>\r\n<BODY>\r\n");
    Write("<H3>");
    Write(MakeLinkTo(g_szMakerHome, "Linkpeek 1.1"));
    Write("</H3>\r\n");
    Write("<b>Start of run: </b>");
    Write(DateText(run.tStart));
    Write("\r\n<hr>\r\n");
    Write("<pre><b>Parameters:</b>\r\n");
    Write("Anchor file:                         " + run.strAnchorFile + "\r\n");
    Write("Documents modified since:            " + DateWithoutLineFeed(run.tDate) + "\r\n");
    Write(std::string("Last Visit date overrides:           ") + (run.bLastVisit ? "Yes" : "No") +
          "\r\n");
    Write(std::string("Documents with unknown date:         ") +
          (run.bNoDate ? "included" : "not included") + "\r\n");
    Write("Timeout limit:                       " + FormatInt("%lld", run.nTimeOutMs / 1000) +
          "\r\n");
    // The list opened here stays open across the Link calls until Finish closes it.
    Write("</pre><hr><ul>\r\n");
    return 0;
}

void CResultPage::Link(const CLinkResult& link) {
    for (const CEntry& entry : link.entries) {
        if (!entry.bListed) continue;
        const CEntry* pShown = &entry;
        // Declared outside the if below because pShown may point to it until ClassicEntry has run.
        CEntry written;
        // A moved link can have entries at other addresses. Only those at the link's own address
        // take the written spelling, or lose their HREF when that address was cut.
        const bool bLinkItself = entry.strURL == link.strURL;
        if (!link.strWrittenURL.empty() && bLinkItself) {
            // The link as the anchor file writes it ("&amp;" stays so).
            written = entry;
            written.strURL = link.strWrittenURL;
            pShown = &written;
        }
        Write(ClassicEntry(*pShown, link.strTitle, m_run.bLastVisit, link.tLastVisit,
                           !(link.bURLCut && bLinkItself)));
    }
}

bool CResultPage::Finish(const CRunSummary& summary) {
    const CRunStats& stats = summary.stats;
    Write("</ul><hr>");
    // With a history, a stopped run says so (the links it did not reach are unchecked).
    if (m_run.bHistory && summary.bStopped)
        Write("<b>Run stopped after " + FormatInt("%lld", summary.nDone) + " of " +
              FormatInt("%lld", summary.nTotal) + (summary.nTotal == 1 ? " link." : " links.") +
              "</b><br>\r\n");
    Write("<b>End of run: </b>");
    Write(DateText(summary.tEnd));
    Write("\r\n<pre><b>Statistics:</b>\r\n");
    Write("URLs contacted:                      " + FormatInt("%lld", stats.nContacted) + "\r\n");
    Write("URLs displayed:                      " + FormatInt("%lld", stats.nDisplayed) + "\r\n");
    Write("Retrievals timed out:                " + FormatInt("%lld", stats.nTimedOut) + "\r\n");
    Write("URLs with known modification date:   " + FormatInt("%lld", stats.nKnownModified) +
          "\r\n");
    if (m_run.bLastVisit)
        Write("URLs with known last visit date:     " + FormatInt("%lld", stats.nKnownVisited) +
              "\r\n");
    // Whole seconds; hours are not wrapped and take more digits when needed.
    long long nElapsed = static_cast<long long>(DiffTime(summary.tEnd, summary.tStart));
    char szElapsed[64];
    // 3725 seconds give 01:02:05 and 360000 give 100:00:00, since %02lld sets only a minimum
    // width.
    std::snprintf(szElapsed, sizeof szElapsed, "%02lld:%02lld:%02lld", nElapsed / 3600,
                  nElapsed % 3600 / 60, nElapsed % 60);
    Write(std::string("Elapsed time:                        ") + szElapsed + "\r\n");
    Write("URLs not checked (other schemes):    " + FormatInt("%lld", stats.nNotChecked) + "\r\n");
    // A count of 0 is still printed; only the negative value, for no corrected file, leaves the
    // line out.
    if (stats.nCorrected >= 0)
        Write("Links corrected:                     " + FormatInt("%lld", stats.nCorrected) +
              "\r\n");
    // A browser's store is never written: its corrections are a file to import.
    if (summary.bCorrectedExport)
        Write("Corrected bookmarks to import:       " + EscapeText(summary.strCorrectedFile) +
              "\r\n");
    Write("</pre><hr>\r\n");
    Write("<H3>");
    Write(MakeLinkTo(g_szMakerHome, "Quillon, Inc."));
    Write("</H3>\r\n");
    Write("</BODY>\r\n</HTML>\r\n");
    // None of the writes above is checked, so this is the one place where their failure shows. The
    // reason is kept for Error(), which the caller reads after a false result.
    if (!m_file.Commit()) {
        m_strError = m_file.Error();
        Trace("result file %s: %s", m_strPath.c_str(), m_strError.c_str());
        return false;
    }
    return true;
}

void CResultPage::Abandon() {
    m_file.Abandon();
}

void CResultPage::Write(const std::string& strText) {
    m_file.Write(strText);  // the first failure is kept, and fails the commit
}
