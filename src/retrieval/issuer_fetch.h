// CIssuerFetch: the certificate of an issuer, fetched from the address a
// certificate names for it (its caIssuers address), so that a chain a server
// left short can be completed. One HTTP/1.0 GET over a plain TCP transport,
// driven by the loop like every retrieval:
// - http only: an address of any other scheme is refused at Start (https
//   would need a chain of its own checked first);
// - the route is a link's: the proxy settings choose it, and through the
//   proxy the request line carries the whole address; no credentials go
//   anywhere, so a proxy that asks for them fails the fetch;
// - it succeeds on a 200 answer whose body (the bytes as they come: DER,
//   PEM or PKCS#7, the caller reads them) is whole and at most kMaxBody; any
//   other status, a larger body (by its Content-Length, or as it comes), a
//   transfer coding, a header over 16 KiB or a broken connection fails it;
// - it has no time-out of its own: whoever waits for it has one, and deletes
//   it when it gives up (which ends the connection).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "retrieval/transport.h"

class CProxySettings;

class CIssuerFetch final : private CTransportEvents {
  public:
    static constexpr std::size_t kMaxBody = 64 * 1024;

    // fnDone is called once, when the fetch has ended either way; it may
    // delete the fetch.
    CIssuerFetch(CTransportFactory& factory, std::function<void()> fnDone);
    ~CIssuerFetch();
    CIssuerFetch(const CIssuerFetch&) = delete;
    CIssuerFetch& operator=(const CIssuerFetch&) = delete;

    // Starts the GET of strURL. False when it cannot start (not http, no
    // usable host, no socket): Why() says why, and fnDone is not called.
    bool Start(const std::string& strURL, const CProxySettings& proxy);

    bool Succeeded() const { return m_bSucceeded; }
    // The answer's body once it succeeded.
    const std::string& Body() const { return m_strBody; }
    // Why it failed, for the trace.
    const std::string& Why() const { return m_strWhy; }

  private:
    void OnConnect(int nErrorCode) override;
    void OnSend(int nErrorCode) override;
    void OnReceive(int nErrorCode) override;
    void OnClose(int nErrorCode) override;
    // Looks at what has come; true when the fetch has ended (fnDone called).
    bool Examine(bool bClosed);
    // Ends it: fnDone, after which nothing of this object is touched.
    void End(bool bSucceeded, std::string strWhy);

    CTransportFactory& m_factory;
    std::function<void()> m_fnDone;
    std::unique_ptr<CTransport> m_pTransport;
    std::string m_strRequest;
    std::size_t m_nSent = 0;
    std::string m_strAnswer;  // the header and what came of the body
    std::string m_strBody;
    std::string m_strWhy;
    bool m_bSucceeded = false;
    bool m_bEnded = false;
};
