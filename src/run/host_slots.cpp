/*
 * Counts retrievals per key, a missing key meaning zero; Release erases a count that drops to
 * zero, so idle servers take no room.
 */
#include "run/host_slots.h"

bool CHostSlots::IsFree(const std::string& strKey) const {
    return Taken(strKey) < m_nPerServer;
}

void CHostSlots::Release(const std::string& strKey) {
    auto it = m_mapTaken.find(strKey);
    if (it != m_mapTaken.end() && --it->second <= 0) m_mapTaken.erase(it);
}

int CHostSlots::Taken(const std::string& strKey) const {
    if (m_mapTaken.empty()) return 0;
    auto it = m_mapTaken.find(strKey);
    return it == m_mapTaken.end() ? 0 : it->second;
}
