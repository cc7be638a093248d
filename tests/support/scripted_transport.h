// Transports that play scripts instead of a network, for tests of the run:
// a connection connects at once (through the loop); when the request has been
// sent, its answer is chosen by the request line's target and becomes
// readable after that answer's delay, followed by the close. Every request is
// kept, and the connections open at once are counted per host.
//
//   CScriptedTransports transports;
//   transports.Answer("/a", "HTTP/1.0 200 OK\r\n\r\n", 30);  // 30 ms late
//   engine.SetTransportFactory(&transports);
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "retrieval/transport.h"
#include "support/run_until.h"

class CScriptedTransports : public CTransportFactory {
  public:
    CScriptedTransports();
    ~CScriptedTransports() override;

    // The answer to a request for strTarget (the request line's second word).
    // Several answers for one target are given in turn; the last one repeats.
    void Answer(const std::string& strTarget, std::string strAnswer, int nDelayMs = 0);
    std::unique_ptr<CTransport> Make(const CTransportTarget& target) override;

    // Requests in the order they were sent, whole.
    std::vector<std::string> m_requests;
    // Request targets in the order the answers arrived.
    std::vector<std::string> m_completed;
    // The most connections that were open at once to one host:port (where
    // they connect: through a proxy, the proxy), to one origin server
    // ("host:port" the target names), and in all.
    std::map<std::string, int> m_mapMostPerHost;
    std::map<std::string, int> m_mapMostPerOrigin;
    int m_nMostInFlight = 0;
    // Every connection's host:port, in order.
    std::vector<std::string> m_connections;
    // When set, no socket can be made: Create fails with this failure.
    CNetFailure m_createFailure;
    // Connections to these origin servers ("host:port") fail as a transport
    // that knows why does (a proxy refusing the tunnel): OnConnect with an
    // error, and this as its own failure.
    std::map<std::string, CNetFailure> m_mapConnectFailure;

  private:
    class CTransportImpl;
    struct CScript {
        std::string strAnswer;
        int nDelayMs = 0;
    };
    void OnTimer(UINT_PTR nID);

    std::map<std::string, std::vector<CScript>> m_scripts;
    std::map<std::string, std::size_t> m_mapAsked;  // requests so far per target
    std::map<int, CTransportImpl*> m_live;
    std::map<std::string, int> m_mapOpen;
    std::map<std::string, int> m_mapOpenPerOrigin;
    int m_nOpen = 0;
    int m_nNextId = 1;
    CFnWnd m_wnd;
    friend class CTransportImpl;
};
