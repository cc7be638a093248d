/*
 * Carries a transport's calls to an asynchronous socket and the socket's notifications back to the
 * transport's listener. Create has to come before Connect; after that the notifications tell the
 * listener when to send and receive. Results and failures are the socket's own, passed on
 * unchanged.
 */
#include "retrieval/tcp_transport.h"

#include "platform/socket_layer.h"

// The socket's notifications go on to whoever listens to the transport.
class CTcpTransport::CSocket final : public CAsyncSocket {
  public:
    explicit CSocket(CTcpTransport& owner) : m_owner(owner) {}

  protected:
    void OnConnect(int nErrorCode) override {
        // The listener is looked up at each notification, so one that arrives while none is set is
        // dropped.
        if (m_owner.m_pEvents) m_owner.m_pEvents->OnConnect(nErrorCode);
    }
    void OnSend(int nErrorCode) override {
        if (m_owner.m_pEvents) m_owner.m_pEvents->OnSend(nErrorCode);
    }
    void OnReceive(int nErrorCode) override {
        if (m_owner.m_pEvents) m_owner.m_pEvents->OnReceive(nErrorCode);
    }
    void OnClose(int nErrorCode) override {
        if (m_owner.m_pEvents) m_owner.m_pEvents->OnClose(nErrorCode);
    }

  private:
    CTcpTransport& m_owner;
};

CTcpTransport::CTcpTransport() : m_pSocket(std::make_unique<CSocket>(*this)) {}

// Defined here because unique_ptr needs the complete CSocket to delete it, and the header only
// declares it.
CTcpTransport::~CTcpTransport() = default;

BOOL CTcpTransport::Create() {
    // Port 0 and no address leave the local end to the system.
    return m_pSocket->Create(0, SOCK_STREAM_TYPE,
                             FD_READ | FD_WRITE | FD_OOB | FD_ACCEPT | FD_CONNECT | FD_CLOSE,
                             nullptr);
}

BOOL CTcpTransport::Connect(const std::string& strHost, UINT nPort) {
    return m_pSocket->Connect(strHost.c_str(), nPort);
}

int CTcpTransport::Send(const void* pBuf, int nLen) {
    return m_pSocket->Send(pBuf, nLen, 0);
}

int CTcpTransport::Receive(void* pBuf, int nLen, int nFlags) {
    return m_pSocket->Receive(pBuf, nLen, nFlags);
}

BOOL CTcpTransport::ShutDown(int nHow) {
    return m_pSocket->ShutDown(nHow);
}

const CNetFailure& CTcpTransport::Failure() const {
    return m_pSocket->Failure();
}

BOOL CTcpTransport::UseLayer(std::unique_ptr<CSocketLayer> pLayer) {
    return m_pSocket->SetLayer(std::move(pLayer));
}

namespace {

class CTcpFactory final : public CTransportFactory {
  public:
    // The target is ignored, bTls too: a caller that needs TLS must choose CTlsTransport itself,
    // as CNetFactory does.
    std::unique_ptr<CTransport> Make(const CTransportTarget&) override {
        return std::make_unique<CTcpTransport>();
    }
};

}  // namespace

CTransportFactory& TcpTransports() {
    static CTcpFactory s_factory;
    return s_factory;
}
