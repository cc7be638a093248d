/*
 * Counts the links at each case-folded address, filling the table from the anchors on first use.
 */
#include "run/current_addresses.h"

#include "anchors/references.h"
#include "platform/text.h"

void CCurrentAddresses::Make() const {
    if (m_bMade) return;
    for (const auto& pAnchor : m_refs.m_anchors)
        ++m_mapCount[LowerAscii(pAnchor->m_strURL)];
    m_bMade = true;
}

bool CCurrentAddresses::Contains(const std::string& strURL) const {
    Make();
    return m_mapCount.count(LowerAscii(strURL)) != 0;
}

void CCurrentAddresses::Move(const std::string& strFrom, const std::string& strTo) {
    Make();
    auto it = m_mapCount.find(LowerAscii(strFrom));
    // Links may share an address, so it stays listed until the last one leaves.
    if (it != m_mapCount.end() && --it->second == 0) m_mapCount.erase(it);
    ++m_mapCount[LowerAscii(strTo)];
}
