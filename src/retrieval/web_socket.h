// CWebSocket: the exchange of one retrieval over its transport. It sends the
// request, collects what the server sends back until the connection ends, and
// tells its listener when the connection is made and when the exchange is
// over. It knows nothing of anchors, runs or dialogs: what the answer means
// is the listener's business, and so is deleting the socket.
//
// Every handler may have its own object deleted by the call that tells the
// listener the exchange is over; after such a call it returns at once.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "retrieval/transport.h"

class CWebSocketListener {
  public:
    // The connection is made; the request is being sent.
    virtual void OnSocketConnected() = 0;
    // The exchange is over (the server closed, an error, the answer cap); the
    // listener ends the retrieval and may delete the socket inside this call.
    virtual void OnSocketFinished() = 0;

  protected:
    ~CWebSocketListener() = default;
};

class CWebSocket final : private CTransportEvents {
  public:
    // At most this much of an answer is collected; reaching it ends the
    // exchange as if the server had closed (a HEAD answer is a few hundred bytes).
    static constexpr std::size_t kMaxAnswer = 64 * 1024;

    CWebSocket(std::unique_ptr<CTransport> pTransport, CWebSocketListener& listener);
    ~CWebSocket();
    CWebSocket(const CWebSocket&) = delete;
    CWebSocket& operator=(const CWebSocket&) = delete;

    void SetRequest(std::string strRequest);
    // Ends the exchange as soon as the answer's header is complete.
    void StopAtHeaderEnd() { m_bStopAtHeaderEnd = true; }
    BOOL Create() { return m_pTransport->Create(); }
    // TRUE when connected at once (the caller then calls OnConnect(0));
    // FALSE with WSAEWOULDBLOCK while in progress, else FALSE with the error.
    BOOL Connect(const std::string& strHost, UINT nPort) {
        return m_pTransport->Connect(strHost, nPort);
    }
    BOOL ShutDown(int nHow) { return m_pTransport->ShutDown(nHow); }
    CTransport& Transport() { return *m_pTransport; }

    // Public because the caller calls it when a connection is made at once.
    void OnConnect(int nErrorCode) override;

    std::string m_strRequest;
    std::string m_strResponse;    // what was received, as text (a zero byte cuts a piece short)
    int m_nToSend = 0;            // bytes at the end of m_strRequest not yet sent
    std::size_t m_nReceived = 0;  // bytes received, zero bytes included (for the cap)
    CNetFailure m_failure;        // the failure that ended the exchange; none for none

    // Why the exchange failed: what ended it, else what its transport met
    // (a connection that failed at once); none when nothing failed.
    CNetFailure Failure() const;

  private:
    void OnSend(int nErrorCode) override;
    void OnReceive(int nErrorCode) override;
    void OnClose(int nErrorCode) override;
    // The exchange is over: tells the listener (which may delete this object).
    void RequestEnd(const char* pszOperation, int nErrorCode);

    std::unique_ptr<CTransport> m_pTransport;
    CWebSocketListener& m_listener;
    bool m_bStopAtHeaderEnd = false;
};
