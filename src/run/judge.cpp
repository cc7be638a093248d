// CAnchor::Judge and Retry: what one finished retrieval means for the run.
#include "anchors/anchor.h"
#include "anchors/references.h"
#include "app/main_app.h"
#include "platform/clock.h"

namespace {

// Retries of one anchor in a row before it is given up with an error entry:
// a redirect circle, or a server that keeps answering 401 or 407, must not
// keep a run going for ever.
constexpr int nMaxRetries = 10;

// A document dated at or after the reference time is listed (the anchor's
// last visit where asked for and known, else the run's date); one without a
// date only when such documents are wanted.
BOOL IsListedAsModified(const CAnchor& anchor, const CReferences& refs) {
    if (anchor.m_tModified == 0) return refs.m_bNoDate;
    time64 tReference =
        refs.m_bLastVisit && anchor.m_tLastVisit > 0 ? anchor.m_tLastVisit : refs.m_tDate;
    return DiffTime(anchor.m_tModified, tReference) >= 0;
}

}  // namespace

void CAnchor::Retry() {
    if (m_pRefs != nullptr) m_pRefs->m_bRetry = TRUE;
    m_bJudged = FALSE;
    ++m_nRetries;
}

void CAnchor::Judge() {
    if (m_pRefs == nullptr) return;
    CReferences& refs = *m_pRefs;
    refs.m_bRetry = FALSE;
    if (m_bJudged) return;
    m_bJudged = TRUE;

    // Counted apart from the verdict: an answer cut off after its status line
    // is still judged by its status.
    if (m_bTimedOut || m_strStatus.empty()) ++refs.m_nTimedOut;

    BOOL bTakeAgain = FALSE;
    switch (m_nStatus) {
        case 0:
            WriteError();
            break;
        case 301:
        case 302:
            if (m_strLocation.empty()) break;
            WriteMoved(m_strLocation);
            bTakeAgain = !refs.Contains(m_strLocation);
            break;
        case 401:
            bTakeAgain = TRUE;
            break;
        case 407:
            theApp.ResetProxyAuth();
            bTakeAgain = TRUE;
            break;
        default:
            if (m_nStatus > 200)
                WriteError();
            else if (IsListedAsModified(*this, refs))
                WriteModified(m_strModified);
            break;
    }

    if (!bTakeAgain) {
        m_nRetries = 0;
        return;
    }
    if (m_nRetries >= nMaxRetries) {
        // Given up: the last answer becomes an error entry, the run goes on.
        m_nRetries = 0;
        WriteError();
        return;
    }
    Retry();
    if (m_nStatus == 301 || m_nStatus == 302) SetURL(m_strLocation);
}
