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

    if (m_bTimedOut || m_strStatus.empty()) ++refs.m_nTimedOut;

    // The anchor is taken again only below the limit; at the limit its last
    // answer becomes an error entry and the run goes on.
    auto retryOrGiveUp = [this]() {
        if (m_nRetries >= nMaxRetries) {
            m_nRetries = 0;
            WriteError();
            return FALSE;
        }
        Retry();
        return TRUE;
    };

    switch (m_nStatus) {
        case 0:
            m_nRetries = 0;
            WriteError();
            return;
        case 301:
        case 302:
            if (m_strLocation.empty()) {
                m_nRetries = 0;
                return;
            }
            WriteMoved(m_strLocation);
            if (refs.Contains(m_strLocation)) {
                m_nRetries = 0;
                return;
            }
            if (retryOrGiveUp()) SetURL(m_strLocation);
            return;
        case 401:
            retryOrGiveUp();
            return;
        case 407:
            theApp.ResetProxyAuth();
            retryOrGiveUp();
            return;
        default:
            break;
    }
    m_nRetries = 0;
    if (m_nStatus > 200) {
        WriteError();
        return;
    }

    // Modification test: a document dated at or after the reference time is
    // listed; one without a date only when such documents are wanted.
    double dDiff = 0;
    if (m_tModified == 0) {
        if (!refs.m_bNoDate) return;
    } else {
        time64 tReference = refs.m_bLastVisit && m_tLastVisit > 0 ? m_tLastVisit : refs.m_tDate;
        dDiff = DiffTime(m_tModified, tReference);
    }
    if (dDiff < 0) return;
    WriteModified(m_strModified);
}
