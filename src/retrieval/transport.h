// The byte stream under one retrieval: plain TCP, or TLS over TCP. A
// transport speaks the calls and notifications of CAsyncSocket (WinSock-style
// codes, WSAEWOULDBLOCK for "not now", OnReceive again only after Receive), so
// the retrieval's send and receive steps read the same over either:
// - a call or notification that fails has its failure in Failure(), set
//   where it happened (the socket, the TLS layer, the proxy's tunnel) and
//   handed up as it is; the codes are made from it;
// - Connect starts the connection to the host and port it is given (the
//   server, or the proxy on the proxy route); a transport that has more to
//   do before the request may go (a TLS handshake, a proxy tunnel) reports
//   OnConnect only when that is done, or with the error that ended it;
// - Send, Receive and ShutDown as CAsyncSocket's;
// - nothing is delivered after the transport is deleted, and deleting it
//   inside one of its own notifications is safe.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/async_socket.h"
#include "platform/net_failure.h"

class CTransportEvents {
  public:
    virtual void OnConnect(int nErrorCode) = 0;
    virtual void OnSend(int nErrorCode) = 0;
    virtual void OnReceive(int nErrorCode) = 0;
    virtual void OnClose(int nErrorCode) = 0;

  protected:
    ~CTransportEvents() = default;
};

// What a transport is made for: where it connects and what it speaks there.
struct CTransportTarget {
    std::string strHost;  // the connection's host: the server, or the proxy
    long nPort = 80;
    bool bTls = false;          // TLS to the origin (https)
    std::string strOriginHost;  // the origin's host in ASCII, IPv6 without brackets (for
                                // TLS: SNI, the certificate's name; the CONNECT line)
    long nOriginPort = 0;       // the origin's port (for a tunnel through the proxy)
    bool bTunnel = false;       // through the proxy: CONNECT origin first, then TLS
    std::string strTunnelAuth;  // "Proxy-Authorization: Basic ...\r\n" for the CONNECT, or empty
    // For TLS: the ALPN protocols to offer ("h2", "http/1.1"), by preference;
    // none: no ALPN (what the exchange speaks today).
    std::vector<std::string> alpn;
};

class CTransport {
  public:
    virtual ~CTransport() = default;
    CTransport(const CTransport&) = delete;
    CTransport& operator=(const CTransport&) = delete;

    void SetEvents(CTransportEvents* pEvents) { m_pEvents = pEvents; }

    // Makes the socket; FALSE when it cannot be made (Failure() says why).
    virtual BOOL Create() = 0;
    // TRUE when connected at once; FALSE with WSAEWOULDBLOCK while in
    // progress (OnConnect follows), else FALSE with the error.
    virtual BOOL Connect(const std::string& strHost, UINT nPort) = 0;
    virtual int Send(const void* pBuf, int nLen) = 0;
    virtual int Receive(void* pBuf, int nLen, int nFlags = 0) = 0;
    virtual BOOL ShutDown(int nHow) = 0;
    // Why the transport failed; none while nothing has failed.
    virtual const CNetFailure& Failure() const = 0;
    // Once connected: the protocol chosen by ALPN ("h2", "http/1.1"); empty
    // for none (plain TCP, nothing offered, or the server chose nothing).
    virtual std::string AlpnSelected() const { return {}; }

  protected:
    CTransport() = default;
    CTransportEvents* m_pEvents = nullptr;
};

// Makes the transport for one retrieval; tests install scripted ones.
class CTransportFactory {
  public:
    virtual ~CTransportFactory() = default;
    virtual std::unique_ptr<CTransport> Make(const CTransportTarget& target) = 0;
};

// The factory of plain TCP transports.
CTransportFactory& TcpTransports();
// The factory of the run: TCP for targets without bTls, TLS for the others
// (tls_transport.h).
CTransportFactory& NetTransports();
