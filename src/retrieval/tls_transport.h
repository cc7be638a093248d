// CTlsTransport: TLS to the origin over the platform's TCP socket, behind the
// transport seam.
//
// - Connect makes the TCP connection to the host and port it is given (the
//   server, or the proxy). Through a proxy (target.bTunnel) it then sends
//     CONNECT origin:port HTTP/1.0\r\nHost: origin:port\r\n<strTunnelAuth>\r\n
//   and reads the proxy's answer header, passing over interim (1xx) answers.
//   A 2xx answer opens the tunnel. A 407 is handed on as the answer:
//   OnConnect(0), Send takes the request and drops it, Receive gives the
//   proxy's bytes, then the close; so the retrieval's proxy authentication
//   sees it exactly as on the plain proxy route. Any other answer is the
//   proxy's, never the server's: the connection fails (OnConnect with
//   WSAECONNABORTED) and Failure() says "Proxy refused the tunnel (404 Not
//   Found)", "Proxy sent an over-long answer to CONNECT" (no header end
//   within 16 KiB), "Proxy sent an invalid answer to CONNECT" (no status
//   line) or "No answer from the proxy" (closed without a byte).
// - Then the TLS handshake: SNI with the origin's name (not for an IP
//   literal), the chain verified against the default trust store
//   (SSL_CERT_FILE and SSL_CERT_DIR apply) and the CA file given to
//   Configure, the name (or the IP literal) checked against the certificate.
//   There is no way to skip the checks.
// - OnConnect(0) only when the handshake is done. A failure of the TCP
//   connection is OnConnect with its socket error; a failure after it is
//   OnConnect(WSAECONNABORTED, or the socket's error when the connection
//   broke), and Failure() says why in the page's words: "Certificate not
//   trusted (<verify error>)", "Certificate is for another host",
//   "Certificate expired", "TLS handshake failed (<reason>)". A TLS error
//   after the handshake is OnClose(WSAECONNRESET) with "TLS connection failed
//   (<reason>)".
// - OpenSSL works on memory buffers and never sees the descriptor. The TLS
//   part is a layer of the transport's socket (platform/socket_layer.h): the
//   socket moves the bytes between the descriptor and the layer and tells
//   the retrieval as it tells of plain bytes, so its rules hold unchanged:
//   WSAEWOULDBLOCK while the TLS layer needs more from the server; OnSend
//   after connecting and after a Send that would have blocked; OnReceive
//   while decrypted bytes wait, again only after Receive; a clean TLS close
//   (or the server's plain close) reads as 0 bytes, then OnClose; nothing
//   after the transport is deleted.
// - All transports share one TLS context, made by Configure once per run
//   before the first transport (or, when nobody called it, on first use with
//   the default trust store alone); no transport reads a file.
#pragma once

#include <memory>
#include <string>

#include "retrieval/tcp_transport.h"
#include "retrieval/transport.h"

class CTlsTransport final : public CTcpTransport {
  public:
    explicit CTlsTransport(const CTransportTarget& target);
    ~CTlsTransport() override;

    BOOL Create() override;
    BOOL Connect(const std::string& strHost, UINT nPort) override;

    // Makes the shared context: the default trust store, and the PEM file of
    // extra trusted certificates when strCAFile is not empty. False, with the
    // message in *pstrError, when the file is missing or unreadable or holds
    // no certificate; the context in use is then left as it was.
    static bool Configure(const std::string& strCAFile, std::string* pstrError);

  private:
    class CLayer;
    CTransportTarget m_target;
    CLayer* m_pLayer = nullptr;  // the socket's, from Create until Connect hands it on
};
