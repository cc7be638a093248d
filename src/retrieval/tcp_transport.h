// CTcpTransport: a plain TCP connection, the platform's asynchronous socket
// behind the transport seam.
#pragma once

#include <memory>
#include <string>

#include "retrieval/transport.h"

class CTcpTransport final : public CTransport {
  public:
    CTcpTransport();
    ~CTcpTransport() override;

    BOOL Create() override;
    BOOL Connect(const std::string& strHost, UINT nPort) override;
    int Send(const void* pBuf, int nLen) override;
    int Receive(void* pBuf, int nLen, int nFlags = 0) override;
    BOOL ShutDown(int nHow) override;
    const CNetFailure& Failure() const override;

  private:
    class CSocket;
    std::unique_ptr<CSocket> m_pSocket;
};
