/*
 * Keeps links in order of their start: Started appends, Retrieval finds a link by its anchor's
 * address in memory, Finished by its URL.
 */
#include "run/links_in_flight.h"

#include "anchors/anchor.h"
#include "retrieval/url.h"

void CLinksInFlight::Started(const CAnchor& anchor, std::int64_t nNowMs) {
    m_links.push_back({&anchor, anchor.m_strURL, SplitURL(anchor.m_strURL, URL_HOST), nNowMs});
}

void CLinksInFlight::Retrieval(const CAnchor& anchor, const std::string& strURL) {
    for (CLink& link : m_links) {
        if (link.pAnchor != &anchor) continue;
        link.strHost = SplitURL(strURL, URL_HOST);
        return;
    }
}

void CLinksInFlight::Finished(const CLinkResult& result) {
    for (auto it = m_links.begin(); it != m_links.end(); ++it) {
        if (it->strURL != result.strURL) continue;
        // Erasing keeps the others in order, so the front stays the oldest; it invalidates the
        // iterator, hence the return.
        m_links.erase(it);
        return;
    }
}
