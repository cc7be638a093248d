// CRetrieval: one attempt at one URL. It holds the URL and its route (direct,
// or through the proxy; plain, or TLS for https: route.h), the request text,
// the exchange over its transport, and, once the exchange is over, the parsed
// answer and how it ended. It tells its listener when the connection is made
// and when the exchange is over; the listener ends it, judges the answer and
// deletes it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/net_failure.h"
#include "platform/types.h"
#include "retrieval/route.h"
#include "retrieval/transport.h"
#include "retrieval/web_socket.h"

class CProxySettings;
class CRetrieval;

// The answer of one retrieval, as its header says it. (A run keeps answers
// for other links packed: a field a verdict reads is packed too,
// run/shared_answers.cpp.)
struct CAnswer {
    BOOL m_bTimedOut = FALSE;  // ended by its time-out
    std::string m_strVersion;  // first word of the status line
    int m_nStatus = 0;         // status code; 0 when there is none
    std::string m_strStatus;   // reason text; the whole header when there is no code
    time64 m_tModified = 0;    // Last-Modified as a time; 0 when absent
    std::string m_strModified;
    std::string m_strLocation;
    BOOL m_bChallenge = FALSE;  // a WWW-Authenticate challenge named a realm
    std::string m_strRealm;
    BOOL m_bProxyChallenge = FALSE;  // a Proxy-Authenticate challenge named a realm
    std::string m_strProxyRealm;
    // Fields matched by their names at the start of a line.
    std::string m_strETag;
    std::int64_t m_nContentLength = -1;  // -1: no (readable) Content-Length
    BOOL m_bRetryAfter = FALSE;
    std::string m_strRetryAfter;

    // How the retrieval ended, for an honest reason when nothing came.
    enum class End { closed, timedOut, skipped, stopped };
    End m_end = End::closed;
    // Why the connection or the exchange failed, as it was set where it
    // happened (the socket, the TLS layer, the proxy's tunnel); none for none.
    CNetFailure m_failure;
};

// Fills *pAnswer from the collected text (writable, zero-terminated; it
// holds the same text again when the call returns).
void ParseResponse(char* pszText, BOOL bTimedOut, CAnswer* pAnswer);

class CRetrievalListener {
  public:
    virtual void OnRetrievalConnected(CRetrieval& retrieval) = 0;
    // The exchange is over; the listener may delete the retrieval here.
    virtual void OnRetrievalFinished(CRetrieval& retrieval) = 0;

  protected:
    ~CRetrievalListener() = default;
};

class CRetrieval final : private CWebSocketListener {
  public:
    // The route of strURL, worked out by the caller (RouteOf).
    CRetrieval(int nId, std::string strURL, CRoute route, CRetrievalListener& listener);
    // Works the route out from the proxy settings.
    CRetrieval(int nId, const std::string& strURL, const CProxySettings& proxy,
               CRetrievalListener& listener);
    ~CRetrieval();
    CRetrieval(const CRetrieval&) = delete;
    CRetrieval& operator=(const CRetrieval&) = delete;

    // The request text: strAuth and strProxyAuth are credential texts, or
    // empty for no such line. Through a tunnel the proxy's credential goes
    // with the CONNECT (Open), never inside the tunnel to the server.
    std::string BuildRequest(const std::string& strAuth, const std::string& strProxyAuth,
                             const std::string& strMethod = "HEAD",
                             const std::string& strUserAgent = "Linkpeek") const;
    // The exchange ends once the header is in (a GET's body is never read).
    void StopAtHeaderEnd() { m_bStopAtHeaderEnd = true; }
    // Makes the exchange over a transport from the factory and gives it the
    // request; FALSE when the socket cannot be made (Failure() says why).
    BOOL Open(CTransportFactory& factory, std::string strRequest,
              const std::string& strProxyAuth = {});
    // Connects to the route's host and port. TRUE when the exchange goes on (at once
    // or through the notifications); FALSE with WSAGetLastError when the
    // connection failed at once.
    BOOL Connect();
    BOOL ShutDown() { return m_pSocket->ShutDown(2); }
    // Parses what the exchange collected into m_answer, with how it ended.
    void ParseAnswer(CAnswer::End end);
    const std::string& Request() const { return m_pSocket->m_strRequest; }
    // What has arrived so far.
    const std::string& Collected() const { return m_pSocket->m_strResponse; }
    // Why the exchange failed so far; none when nothing failed.
    CNetFailure Failure() const;

    const int m_nId;             // the run's key for it: attempts count up from 1
    const std::string m_strURL;  // the address it goes to
    const CRoute m_route;
    CAnswer m_answer;
    bool m_bConnected = false;  // the connection is made; the request goes

  private:
    void OnSocketConnected() override;
    void OnSocketFinished() override;

    CRetrievalListener& m_listener;
    std::unique_ptr<CWebSocket> m_pSocket;
    bool m_bStopAtHeaderEnd = false;
};
