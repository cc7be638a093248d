// CHostSlots: the retrievals in flight to each server, by its key
// (ServerKey, retrieval/route.h), against the bound per server. Through a
// proxy a link counts for its origin server, not for the proxy: no server
// gets more than its share, and the proxy carries at most what the run has
// in flight in all.
#pragma once

#include <string>
#include <unordered_map>

class CHostSlots {
  public:
    void SetPerServer(int nPerServer) { m_nPerServer = nPerServer; }
    // A retrieval to this server may start now.
    bool IsFree(const std::string& strKey) const;
    void Take(const std::string& strKey) { ++m_mapTaken[strKey]; }
    void Release(const std::string& strKey);
    // Retrievals in flight to this server.
    int Taken(const std::string& strKey) const;

  private:
    int m_nPerServer = 1;
    std::unordered_map<std::string, int> m_mapTaken;  // servers with one or more only
};
