// CLinksInFlight: the links a run has taken and not yet finished, oldest
// first, kept from the observer calls alone, so that a progress display can
// say near the end what the run still waits for ("4 in flight, the slowest
// slow.example (0:07)").
// - A link is in from OnLinkStarted to its OnLinkFinished, which names it by
//   its URL as the anchor file gives it (a URL listed twice: either of them).
// - Its host is the one its latest attempt goes to (after a move, the new
//   one); never its user name or password.
// - The anchors are only keys here: nothing is read from one after the call
//   that gives it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "report/result_sink.h"

class CAnchor;

class CLinksInFlight {
  public:
    struct CLink {
        const CAnchor* pAnchor = nullptr;  // the key of OnRetrievalStarted
        std::string strURL;                // the key of OnLinkFinished
        std::string strHost;               // "slow.example" or "slow.example:8080"
        std::int64_t nSinceMs = 0;         // when it was taken
    };

    void Started(const CAnchor& anchor, std::int64_t nNowMs);
    void Retrieval(const CAnchor& anchor, const std::string& strURL);
    void Finished(const CLinkResult& result);
    void Clear() { m_links.clear(); }

    int Count() const { return static_cast<int>(m_links.size()); }
    // The link in flight longest; nullptr when there is none.
    const CLink* Oldest() const { return m_links.empty() ? nullptr : &m_links.front(); }

  private:
    std::vector<CLink> m_links;  // in the order they were taken (at most the run's limit)
};
