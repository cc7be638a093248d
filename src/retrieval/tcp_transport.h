// CTcpTransport: a plain TCP connection, the platform's asynchronous socket
// behind the transport seam. A transport that speaks more over the same
// connection (TLS) puts a layer into its socket (platform/socket_layer.h);
// the socket's notifications reach the listener unchanged either way.
#pragma once

#include <memory>
#include <string>

#include "retrieval/transport.h"

class CSocketLayer;

class CTcpTransport : public CTransport {
  public:
    CTcpTransport();
    ~CTcpTransport() override;

    BOOL Create() override;
    BOOL Connect(const std::string& strHost, UINT nPort) override;
    int Send(const void* pBuf, int nLen) override;
    int Receive(void* pBuf, int nLen, int nFlags = 0) override;
    BOOL ShutDown(int nHow) override;
    const CNetFailure& Failure() const override;

  protected:
    // After Create: the socket's bytes go through the layer.
    BOOL UseLayer(std::unique_ptr<CSocketLayer> pLayer);

  private:
    class CSocket;
    std::unique_ptr<CSocket> m_pSocket;
};
