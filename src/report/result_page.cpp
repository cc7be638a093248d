// The result page writer: the page head and parameters, one entry per
// reported link, and the end of run with the statistics. Nothing of the page
// is kept in memory; each piece goes straight to the open result file.
#include "report/result_page.h"

#include <sys/stat.h>

#include <cstdio>

#include "anchors/anchor.h"
#include "anchors/references.h"
#include "app/main_app.h"
#include "platform/clock.h"
#include "platform/trace.h"

namespace {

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

std::string FormatInt(const char* pszFormat, long long nValue) {
    char szBuf[32];
    std::snprintf(szBuf, sizeof szBuf, pszFormat, nValue);
    return szBuf;
}

bool IsSameFile(const std::string& strA, const std::string& strB) {
    struct stat stA, stB;
    if (strA.empty() || strB.empty()) return false;
    if (stat(strA.c_str(), &stA) != 0 || stat(strB.c_str(), &stB) != 0) return false;
    return stA.st_dev == stB.st_dev && stA.st_ino == stB.st_ino;
}

}  // namespace

std::string EscapeText(const std::string& str) {
    return Escape(str, true);
}
std::string EscapeHref(const std::string& str) {
    return Escape(str, false);
}

std::string MakeLinkTo(const std::string& url, const std::string& text) {
    CAnchor anchor(nullptr);
    anchor.SetURL(url);
    anchor.SetTitle(text.c_str());
    return anchor.MakeLink();
}

std::string CAnchor::MakeLink() const {
    return "<A HREF=\"" + EscapeHref(m_strURL) + "\">" +
           (m_strTitle.empty() ? std::string("[Image]") : m_strTitle) + "</A>";
}

void CAnchor::BeginEntry() {
    ++m_pRefs->m_nDisplayed;
    m_pRefs->Write("<li>" + MakeLink() + "<dl>\r\n");
}

void CAnchor::EndEntry() {
    m_pRefs->Write("</dl>\r\n");
}

void CAnchor::WriteMoved(const std::string& strLocation) {
    BeginEntry();
    m_pRefs->Write("<dt><b>Document moved to: </b>" + EscapeText(strLocation));
    EndEntry();
}

void CAnchor::WriteModified(const std::string& strText) {
    BeginEntry();
    m_pRefs->Write("<dt><b>Modified: </b>");
    if (strText.empty()) {
        m_pRefs->Write("N/A");
    } else {
        m_pRefs->Write(EscapeText(strText));
        ++m_pRefs->m_nKnownModified;
    }
    if (m_pRefs->m_bLastVisit) {
        m_pRefs->Write("<dd><b>Visited: </b>");
        if (m_tLastVisit < 0) {
            m_pRefs->Write("N/A");
        } else if (m_tLastVisit == 0) {
            m_pRefs->Write("Never");
        } else {
            m_pRefs->Write(DateText(m_tLastVisit));
            ++m_pRefs->m_nKnownVisited;
        }
    }
    EndEntry();
}

void CAnchor::WriteError() {
    if (!m_pRefs->m_bNoDate) return;
    BeginEntry();
    m_pRefs->Write("<dt><b>Error: </b>");
    if (m_nStatus > 0) m_pRefs->Write(FormatInt("%lld. ", m_nStatus));
    if (m_bTimedOut || m_strStatus.empty())
        m_pRefs->Write("Retrieval timed out");
    else
        m_pRefs->Write(EscapeText(m_strStatus));
    EndEntry();
}

int CReferences::StartResultPage(const std::string& strName) {
    m_strResultFile = strName;
    // Creating the page over the anchor file would destroy the user's list of
    // links: that file is in use as the run's input.
    if (IsSameFile(strName, m_strAnchorFile)) return CFile::sharingViolation;
    int nCause = CFile::none;
    if (!m_fileResult.Open(strName, CFile::modeCreateReadWriteDenyWrite, &nCause))
        return nCause >= CFile::genericException && nCause <= CFile::endOfFile
                   ? nCause
                   : CFile::genericException;

    Write("<HTML>\r\n<HEAD>\r\n<TITLE>Linkpeek 1.1 result</TITLE>\r\n</HEAD>\r\n<BODY>\r\n");
    Write("<H3>");
    Write(MakeLinkTo(g_szMakerHome, "Linkpeek 1.1"));
    Write("</H3>\r\n");
    Write("<b>Start of run: </b>");
    Write(DateText(m_tStart));
    Write("\r\n<hr>\r\n");
    Write("<pre><b>Parameters:</b>\r\n");
    Write("Anchor file:                         " + m_strAnchorFile + "\r\n");
    std::string strDate = DateText(m_tDate);
    if (!strDate.empty() && strDate.back() == '\n') strDate.pop_back();
    Write("Documents modified since:            " + strDate + "\r\n");
    Write(std::string("Last Visit date overrides:           ") + (m_bLastVisit ? "Yes" : "No") +
          "\r\n");
    Write(std::string("Documents with unknown date:         ") +
          (m_bNoDate ? "included" : "not included") + "\r\n");
    Write("Timeout limit:                       " + FormatInt("%lld", m_nTimeOutMs / 1000) +
          "\r\n");
    Write("</pre><hr><ul>\r\n");
    return 0;
}

void CReferences::FinishResultPage() {
    time64 tNow = CurrentTime();
    Write("</ul><hr><b>End of run: </b>");
    Write(DateText(tNow));
    Write("\r\n<pre><b>Statistics:</b>\r\n");
    Write("URLs contacted:                      " + FormatInt("%lld", m_nContacted) + "\r\n");
    Write("URLs displayed:                      " + FormatInt("%lld", m_nDisplayed) + "\r\n");
    Write("Retrievals timed out:                " + FormatInt("%lld", m_nTimedOut) + "\r\n");
    Write("URLs with known modification date:   " + FormatInt("%lld", m_nKnownModified) + "\r\n");
    if (m_bLastVisit)
        Write("URLs with known last visit date:     " + FormatInt("%lld", m_nKnownVisited) +
              "\r\n");
    // Whole seconds; hours are not wrapped and take more digits when needed.
    long long nElapsed = static_cast<long long>(DiffTime(tNow, m_tStart));
    char szElapsed[64];
    std::snprintf(szElapsed, sizeof szElapsed, "%02lld:%02lld:%02lld", nElapsed / 3600,
                  nElapsed % 3600 / 60, nElapsed % 60);
    Write(std::string("Elapsed time:                        ") + szElapsed + "\r\n");
    Write("</pre><hr>\r\n");
    Write("<H3>");
    Write(MakeLinkTo(g_szMakerHome, "Quillon, Inc."));
    Write("</H3>\r\n");
    Write("</BODY>\r\n</HTML>\r\n");
    m_fileResult.Close();

    // The run is over: the list goes with it, and nothing here may be touched
    // after the delete.
    if (theApp.m_pRefs.get() == this)
        theApp.m_pRefs.reset();
    else
        delete this;
}

void CReferences::Write(const std::string& strText) {
    if (!m_fileResult.Write(strText))
        Trace("result file %s: write failed", m_strResultFile.c_str());
}
