// CCurrentAddresses: the addresses the links of the list stand at now: each
// anchor's HREF, until the run follows a move of its link elsewhere. "Is the
// redirect's target on the list already" is asked here, so a link that moved
// counts at its new address and no longer at its old one, as the list's own
// URLs are never rewritten. Compared without regard to ASCII letter case.
// Asked one at a time with the classic page only: every other run follows
// each move (run/run_engine.h).
// Made at the first question, so a run without moves never pays for it.
#pragma once

#include <string>
#include <unordered_map>

class CReferences;

class CCurrentAddresses {
  public:
    explicit CCurrentAddresses(const CReferences& refs) : m_refs(refs) {}

    bool Contains(const std::string& strURL) const;
    // A link of the list moved from strFrom (where it stood) to strTo.
    void Move(const std::string& strFrom, const std::string& strTo);

  private:
    void Make() const;

    const CReferences& m_refs;
    // Case-folded addresses, and how many links stand at each.
    mutable std::unordered_map<std::string, int> m_mapCount;
    mutable bool m_bMade = false;
};
