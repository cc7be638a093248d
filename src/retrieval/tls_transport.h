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
//   literal), the ALPN protocols of target.alpn when there are any (none by
//   default), the chain verified against the default trust store
//   (SSL_CERT_FILE and SSL_CERT_DIR apply) and the CA file given to
//   Configure, the name (or the IP literal) checked against the certificate.
//   There is no way to skip the checks.
// - A chain the server left short (its intermediate certificate missing) is
//   completed as browsers do: the handshake waits while the certificate of
//   the missing issuer is fetched from the caIssuers address (http only) of
//   the last certificate the chain has, through CIssuerFetch
//   (issuer_fetch.h), and the chain is verified again with it as an
//   untrusted intermediate: it must still end at a trusted root, and the
//   name is still checked. Each address is fetched at most once a run (a
//   failed fetch stays failed; one in flight is shared by every connection
//   that needs it; at most three a chain); the link's time-out covers the
//   wait, and the last connection to give up on a fetch ends it. Nothing of
//   the link goes out before the chain is verified. SetIssuerFetch turns it
//   off.
// - OnConnect(0) only when the handshake is done. A failure of the TCP
//   connection is OnConnect with its socket error; a failure after it is
//   OnConnect(WSAECONNABORTED, or the socket's error when the connection
//   broke), and Failure() says why in the page's words:
//     "Certificate not trusted (self-signed) — set CAFile= or --cafile for a
//     private authority" (the same hint after "(unknown issuer)", the
//     chain's end not trusted or its issuer not found),
//     "Certificate not trusted (<verify error>)" for the other refusals,
//     "Certificate is for another host (localhost, 127.0.0.1, ::1)" (its
//     names: DNS and IP, else its common name; four at most, else three and
//     "and N more"),
//     "Certificate expired (on Sat Feb 01 2020)",
//     "Certificate not yet valid (from Mon Dec 01 2036)" (the dates in
//     local time, as the program writes days),
//     "TLS handshake failed (<reason>)".
//   A TLS error after the handshake is OnClose(WSAECONNRESET) with "TLS
//   connection failed (<reason>)".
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
// - Sessions are kept for the run by server (TlsSessionKey: the origin's server key,
//   its name in ASCII and its port, also through a tunnel), TLS 1.3 tickets and
//   TLS 1.2 session ids alike, so a second connection to a server resumes
//   without a full handshake; only sessions of a verified handshake, of the
//   context in use, and of a connection that ended cleanly (its answer read
//   to the server's close, or our own close sent) are resumed. Configure
//   (each run, each CA file) starts with none.
#pragma once

#include <memory>
#include <string>

#include "retrieval/proxy_settings.h"
#include "retrieval/tcp_transport.h"
#include "retrieval/transport.h"

class CTlsTransport final : public CTcpTransport {
  public:
    explicit CTlsTransport(const CTransportTarget& target);
    ~CTlsTransport() override;

    BOOL Create() override;
    BOOL Connect(const std::string& strHost, UINT nPort) override;

    // The ALPN protocol the server chose ("h2"), once connected; empty when
    // none was offered or chosen.
    std::string AlpnSelected() const override;

    // Makes the shared context: the default trust store, and the PEM file of
    // extra trusted certificates when strCAFile is not empty; a run's start.
    // No session and no fetched issuer is kept from before, and issuers are
    // fetched again (directly) until SetIssuerFetch says otherwise. False,
    // with the message in *pstrError, when the file is missing or unreadable
    // or holds no certificate; the context in use is then left as it was.
    static bool Configure(const std::string& strCAFile, std::string* pstrError);

    enum class IssuerFetch { off, on };
    // Whether chains left short are completed by fetching (off: no request
    // but the link's own), and the proxy settings that choose the route of
    // each fetch (a copy is kept). Called after Configure.
    static void SetIssuerFetch(IssuerFetch fetch, const CProxySettings& proxy);

  private:
    class CLayer;
    CTransportTarget m_target;
    CLayer* m_pLayer = nullptr;  // the socket's from Connect on; lives as long as this
};

// The server a TLS session belongs to: the origin's name in ASCII (lower
// case, IPv6 without brackets) and its port.
std::string TlsSessionKey(const std::string& strName, long nPort);
