/*
 * Builds a link's record and keeps its address, web flag and route in step: the constructor
 * derives them from the anchor, and MoveTo derives them again from each new address.
 */
#include "run/link_run.h"

#include "platform/text.h"
#include "retrieval/proxy_settings.h"
#include "retrieval/url.h"

bool IsWebURL(const std::string& strURL) {
    const std::string strScheme = SplitURL(strURL, URL_SCHEME);
    return EqualNoCase(strScheme, "http") || EqualNoCase(strScheme, "https");
}

const char* LinkStateName(LinkState state) {
    switch (state) {
        case LinkState::listed:
            return "listed";
        case LinkState::waitingForHost:
            return "waitingForHost";
        case LinkState::queued:
            return "queued";
        case LinkState::taken:
            return "taken";
        case LinkState::preparing:
            return "preparing";
        case LinkState::asking:
            return "asking";
        case LinkState::waitingForAnswer:
            return "waitingForAnswer";
        case LinkState::inFlight:
            return "inFlight";
        case LinkState::waitingOut:
            return "waitingOut";
        case LinkState::finished:
            return "finished";
    }
    // Reached only by a value outside the enum. Without a default case, compilers can warn when a
    // new state lacks its name.
    return "?";
}

CLinkResult ResultOf(const CAnchor& anchor, int nIndex) {
    CLinkResult result;
    result.nIndex = nIndex;
    result.strTitle = anchor.m_strTitle;
    result.strURL = anchor.m_strURL;
    if (anchor.m_pWrittenURL) result.strWrittenURL = *anchor.m_pWrittenURL;
    result.bURLCut = anchor.m_bURLCut;
    result.tLastVisit = anchor.m_tLastVisit;
    return result;
}

// The anchor is held by reference, so it must outlive this object.
CLinkRun::CLinkRun(const CAnchor& anchor, int nIndex, const CProxySettings& proxy)
    : m_nIndex(nIndex),
      m_strURL(anchor.m_strURL),
      m_result(ResultOf(anchor, nIndex)),
      m_anchor(anchor) {
    m_bWeb = IsWebURL(m_strURL);
    if (m_bWeb) m_route = RouteOf(m_strURL, proxy);
}

void CLinkRun::MoveTo(const std::string& strURL, const CProxySettings& proxy) {
    // Made at the first move and reused by later ones, so a reference taken from Shown() before
    // that move keeps showing the original anchor.
    if (!m_pShown) {
        m_pShown = std::make_unique<CAnchor>();
        m_pShown->m_strTitle = m_anchor.m_strTitle;
        m_pShown->m_tLastVisit = m_anchor.m_tLastVisit;
    }
    m_pShown->SetURL(strURL);
    // Read back from the copy because SetURL may change the text; the route must belong to the
    // address shown.
    m_strURL = m_pShown->m_strURL;
    m_bWeb = IsWebURL(m_strURL);
    // An empty route replaces the old one, or SlotKey would still name the server the link has
    // left.
    m_route = m_bWeb ? RouteOf(m_strURL, proxy) : CRoute{};
}

CChallenge& CLinkRun::Challenge() {
    if (m_pChallenge == nullptr) m_pChallenge = std::make_unique<CChallenge>();
    return *m_pChallenge;
}
