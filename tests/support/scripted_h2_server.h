// A scripted HTTP/2 server for tests of CH2Session: nghttp2's server side
// over an in-memory byte pipe (no TLS: the framing is the same). It answers
// each request by its path and keeps every request it took.
//
//   CScriptedH2Server server;
//   server.m_nMaxStreams = 2;                       // its SETTINGS, before Start
//   server.Answer("/a", {.fields = {{"etag", "\"x\""}}});
//   server.Answer("/slow", {.bHold = true});        // answered on Release("/slow")
//   server.Start();
//   ... client.Submit(...) ...
//   Exchange(client, server);                       // until neither has more to say
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "retrieval/h2_session.h"

struct nghttp2_session;

struct CH2Reply {
    int nStatus = 200;
    std::vector<CH2Field> fields = {};
    std::string strBody = {};
    std::vector<int> interim = {};  // 1xx answers sent before the final one
    std::uint32_t nResetCode = 0;   // not 0: RST_STREAM with this code instead of an answer
    bool bHold = false;             // answered only on Release
    // The header without END_STREAM, then bytes that break the framing (a
    // DATA frame on stream 0): a connection error in the middle of a stream.
    bool bBreakAfterHeader = false;
};

class CScriptedH2Server {
  public:
    CScriptedH2Server();
    ~CScriptedH2Server();
    CScriptedH2Server(const CScriptedH2Server&) = delete;
    CScriptedH2Server& operator=(const CScriptedH2Server&) = delete;

    // The answer for a path; a path without one gets 404.
    void Answer(const std::string& strPath, CH2Reply reply);
    // Queues its SETTINGS (with m_nMaxStreams); false when nghttp2 failed.
    bool Start();

    // Bytes from the client.
    void Receive(std::string_view bytes);
    // What it has for the client, and how much of it was taken.
    std::string_view Output();
    void Sent(std::size_t nSize);

    // Answers the held requests for strPath.
    void Release(const std::string& strPath);
    void SendGoaway(std::int32_t nLastStream, std::uint32_t nCode);
    void SendPing();

    struct CRequest {
        std::int32_t nStream = 0;
        std::string strMethod, strScheme, strAuthority, strPath;
        std::vector<CH2Field> fields;  // the regular fields, as received
    };

    // Set before Start.
    std::uint32_t m_nMaxStreams = 100;
    // After taking this many requests: GOAWAY (m_nGoawayCode) with the last
    // one's id; later requests are left unanswered. 0: never.
    int m_nGoawayAfter = 0;
    std::uint32_t m_nGoawayCode = 0;

    std::vector<CRequest> m_requests;
    int m_nOpen = 0;      // streams open now
    int m_nMostOpen = 0;  // the most open at once
    int m_nPingAcks = 0;  // PING answers received
    bool m_bGoawayReceived = false;
    bool m_bBroken = false;  // nghttp2 gave up on the client's bytes

  private:
    struct CStream {
        CRequest request;
        std::string strBody;
        std::size_t nSent = 0;
    };
    void Respond(std::int32_t nStream, const CH2Reply& reply);
    void Pump();

    struct CCallbacks;
    nghttp2_session* m_pSession = nullptr;
    std::map<std::string, CH2Reply> m_replies;
    std::map<std::int32_t, CStream> m_streams;
    std::vector<std::int32_t> m_held;
    std::string m_strOutput;
    std::string m_strRaw;  // bytes to go out after the frames queued now
    int m_nTaken = 0;
};

// Moves bytes between a client session and the server, at most nChunk at a
// time each way (so reads and writes come in pieces), until neither has any.
void Exchange(CH2Session& client, CScriptedH2Server& server,
              std::size_t nChunk = std::numeric_limits<std::size_t>::max());
