/*
 * Plays the server side of an HTTP/2 connection in memory on top of nghttp2, with no socket. Bytes
 * fed to Receive run the callbacks, which collect each request in m_streams and, once it is whole,
 * look up its reply by path and either queue it with Respond or park it for Release. Output pulls
 * the queued frames out of the session, and Sent drops what the caller has taken. Start must come
 * before any traffic, as it makes the session. Exchange drives a client and this server against
 * each other until nothing moves.
 */
#include "support/scripted_h2_server.h"

#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <cstring>

namespace {

// Holds pointers, not copies; with this flag nghttp2 copies both strings when the header block is
// submitted.
nghttp2_nv Nv(const std::string& strName, const std::string& strValue) {
    return {reinterpret_cast<std::uint8_t*>(const_cast<char*>(strName.data())),
            reinterpret_cast<std::uint8_t*>(const_cast<char*>(strValue.data())), strName.size(),
            strValue.size(), NGHTTP2_NV_FLAG_NONE};
}

// The answer's header block: :status first, then the fields. It points into
// its arguments, which must outlive the submit.
std::vector<nghttp2_nv> HeaderBlock(const std::string& strStatus,
                                    const std::vector<CH2Field>& fields) {
    // Static because the returned entry still points to it after this function ends.
    static const std::string strStatusName = ":status";
    std::vector<nghttp2_nv> nva = {Nv(strStatusName, strStatus)};
    for (const auto& [strName, strValue] : fields)
        nva.push_back(Nv(strName, strValue));
    return nva;
}

}  // namespace

struct CScriptedH2Server::CCallbacks {
    static CScriptedH2Server& Of(void* pUser) { return *static_cast<CScriptedH2Server*>(pUser); }

    // Only a request's opening header block counts as a new stream; trailers come in another
    // category and leave the counts alone.
    static int OnBeginHeaders(nghttp2_session*, const nghttp2_frame* pFrame, void* pUser) {
        if (pFrame->hd.type != NGHTTP2_HEADERS || pFrame->headers.cat != NGHTTP2_HCAT_REQUEST)
            return 0;
        CScriptedH2Server& server = Of(pUser);
        server.m_streams[pFrame->hd.stream_id].request.nStream = pFrame->hd.stream_id;
        server.m_nOpen++;
        server.m_nMostOpen = std::max(server.m_nMostOpen, server.m_nOpen);
        return 0;
    }

    static int OnHeader(nghttp2_session*, const nghttp2_frame* pFrame, const std::uint8_t* pName,
                        std::size_t nName, const std::uint8_t* pValue, std::size_t nValue,
                        std::uint8_t, void* pUser) {
        auto it = Of(pUser).m_streams.find(pFrame->hd.stream_id);
        if (it == Of(pUser).m_streams.end()) return 0;
        std::string strName(reinterpret_cast<const char*>(pName), nName);
        std::string strValue(reinterpret_cast<const char*>(pValue), nValue);
        CRequest& request = it->second.request;
        if (strName == ":method") {
            request.strMethod = strValue;
        } else if (strName == ":scheme") {
            request.strScheme = strValue;
        } else if (strName == ":authority") {
            request.strAuthority = strValue;
        } else if (strName == ":path") {
            request.strPath = strValue;
        } else {
            // Repeated names stay separate entries in order of arrival, and trailer fields end up
            // here too.
            request.fields.emplace_back(strName, strValue);
        }
        return 0;
    }

    static int OnFrameRecv(nghttp2_session* pSession, const nghttp2_frame* pFrame, void* pUser) {
        CScriptedH2Server& server = Of(pUser);
        if (pFrame->hd.type == NGHTTP2_PING && (pFrame->hd.flags & NGHTTP2_FLAG_ACK) != 0)
            server.m_nPingAcks++;
        if (pFrame->hd.type == NGHTTP2_GOAWAY) server.m_bGoawayReceived = true;
        if ((pFrame->hd.type != NGHTTP2_HEADERS && pFrame->hd.type != NGHTTP2_DATA) ||
            (pFrame->hd.flags & NGHTTP2_FLAG_END_STREAM) == 0)
            return 0;
        auto it = server.m_streams.find(pFrame->hd.stream_id);
        if (it == server.m_streams.end()) return 0;
        // The request is whole: answer it by its path.
        const std::int32_t nStream = pFrame->hd.stream_id;
        server.m_requests.push_back(it->second.request);
        ++server.m_nTaken;
        // With m_nGoawayAfter at 2, the first two requests are handled and the second is followed
        // by a GOAWAY naming its stream; a third that still gets here is recorded but not
        // answered. 0 turns this off, as m_nTaken is at least 1 by now.
        if (server.m_nGoawayAfter > 0 && server.m_nTaken > server.m_nGoawayAfter) return 0;
        // The whole :path must match, query included.
        auto itReply = server.m_replies.find(it->second.request.strPath);
        CH2Reply reply = itReply != server.m_replies.end() ? itReply->second : CH2Reply{404};
        if (reply.bHold) {
            server.m_held.push_back(nStream);
        } else {
            server.Respond(nStream, reply);
        }
        if (server.m_nTaken == server.m_nGoawayAfter) {
            nghttp2_submit_goaway(pSession, NGHTTP2_FLAG_NONE, nStream, server.m_nGoawayCode,
                                  nullptr, 0);
        }
        return 0;
    }

    static int OnStreamClose(nghttp2_session*, std::int32_t nStream, std::uint32_t, void* pUser) {
        CScriptedH2Server& server = Of(pUser);
        // Lowers m_nOpen only for streams that OnBeginHeaders counted.
        if (server.m_streams.erase(nStream) > 0) server.m_nOpen--;
        return 0;
    }

    // Called while Pump sends. A body of 20000 bytes asked for 16384 at a time goes out as 16384
    // and then 3616; the second call sets EOF, so the stream ends together with its last bytes.
    static ssize_t ReadBody(nghttp2_session*, std::int32_t nStream, std::uint8_t* pBuf,
                            std::size_t nLength, std::uint32_t* pFlags, nghttp2_data_source*,
                            void* pUser) {
        auto it = Of(pUser).m_streams.find(nStream);
        if (it == Of(pUser).m_streams.end()) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
        CStream& stream = it->second;
        std::size_t nCopy = std::min(nLength, stream.strBody.size() - stream.nSent);
        std::memcpy(pBuf, stream.strBody.data() + stream.nSent, nCopy);
        stream.nSent += nCopy;
        if (stream.nSent == stream.strBody.size()) *pFlags |= NGHTTP2_DATA_FLAG_EOF;
        return static_cast<ssize_t>(nCopy);
    }
};

CScriptedH2Server::CScriptedH2Server() = default;

CScriptedH2Server::~CScriptedH2Server() {
    if (m_pSession != nullptr) nghttp2_session_del(m_pSession);
}

void CScriptedH2Server::Answer(const std::string& strPath, CH2Reply reply) {
    m_replies[strPath] = std::move(reply);
}

// m_nMaxStreams is read here, so a change after this call has no effect. The SETTINGS frame is
// only queued and leaves with Output. A second call after success changes nothing.
bool CScriptedH2Server::Start() {
    if (m_pSession != nullptr) return true;
    nghttp2_session_callbacks* pCallbacks = nullptr;
    if (nghttp2_session_callbacks_new(&pCallbacks) != 0) return false;
    nghttp2_session_callbacks_set_on_begin_headers_callback(pCallbacks, CCallbacks::OnBeginHeaders);
    nghttp2_session_callbacks_set_on_header_callback(pCallbacks, CCallbacks::OnHeader);
    nghttp2_session_callbacks_set_on_frame_recv_callback(pCallbacks, CCallbacks::OnFrameRecv);
    nghttp2_session_callbacks_set_on_stream_close_callback(pCallbacks, CCallbacks::OnStreamClose);
    // Room for the header lists that tests of the client's limit send.
    nghttp2_option* pOption = nullptr;
    nghttp2_option_new(&pOption);
    nghttp2_option_set_max_send_header_block_length(pOption, 1 << 20);
    int nResult = nghttp2_session_server_new2(&m_pSession, pCallbacks, this, pOption);
    nghttp2_option_del(pOption);
    nghttp2_session_callbacks_del(pCallbacks);
    if (nResult != 0) return false;
    const nghttp2_settings_entry aSettings[] = {
        {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, m_nMaxStreams}};
    return nghttp2_submit_settings(m_pSession, NGHTTP2_FLAG_NONE, aSettings, 1) == 0;
}

// Only queues frames, so it can run inside a callback. Interim statuses go first; then a nonzero
// nResetCode replaces the final answer.
void CScriptedH2Server::Respond(std::int32_t nStream, const CH2Reply& reply) {
    for (int nInterim : reply.interim) {
        const std::string strInterim = std::to_string(nInterim);
        std::vector<nghttp2_nv> nva = HeaderBlock(strInterim, {});
        nghttp2_submit_headers(m_pSession, NGHTTP2_FLAG_NONE, nStream, nullptr, nva.data(),
                               nva.size(), nullptr);
    }
    if (reply.nResetCode != 0) {
        nghttp2_submit_rst_stream(m_pSession, NGHTTP2_FLAG_NONE, nStream, reply.nResetCode);
        return;
    }
    const std::string strStatus = std::to_string(reply.nStatus);
    std::vector<nghttp2_nv> nva = HeaderBlock(strStatus, reply.fields);
    // This header does not end the stream, so the client still expects a body when the raw bytes
    // arrive. Their length is given because they contain zeros, where a plain C string would stop.
    if (reply.bBreakAfterHeader) {
        nghttp2_submit_headers(m_pSession, NGHTTP2_FLAG_NONE, nStream, nullptr, nva.data(),
                               nva.size(), nullptr);
        // Output serializes the header first (nghttp2 sends nothing from its callbacks).
        m_strRaw += std::string("\x00\x00\x01\x00\x00\x00\x00\x00\x00x", 10);
        return;
    }
    // An answer to HEAD has no body.
    if (reply.strBody.empty() || m_streams[nStream].request.strMethod == "HEAD") {
        nghttp2_submit_response(m_pSession, nStream, nva.data(), nva.size(), nullptr);
        return;
    }
    // Kept in the stream because ReadBody needs the body after this call has returned and the
    // caller's reply may be gone.
    m_streams[nStream].strBody = reply.strBody;
    nghttp2_data_provider provider{};
    provider.read_callback = CCallbacks::ReadBody;
    nghttp2_submit_response(m_pSession, nStream, nva.data(), nva.size(), &provider);
}

// The callbacks run inside this call, so replies are already queued when it returns. After a
// negative result m_bBroken stops both Receive and Pump.
void CScriptedH2Server::Receive(std::string_view bytes) {
    if (m_pSession == nullptr || m_bBroken) return;
    ssize_t nResult = nghttp2_session_mem_recv(
        m_pSession, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    if (nResult < 0) m_bBroken = true;
}

void CScriptedH2Server::Pump() {
    if (m_pSession == nullptr || m_bBroken) return;
    for (;;) {
        const std::uint8_t* pData = nullptr;
        // The data is good only until the next call into the session, hence the copy. A result of
        // 0 can also mean that a body waits for flow-control window; a later Pump goes on with it.
        ssize_t nSize = nghttp2_session_mem_send(m_pSession, &pData);
        if (nSize <= 0) break;
        m_strOutput.append(reinterpret_cast<const char*>(pData), static_cast<std::size_t>(nSize));
    }
}

// The view lasts until m_strOutput changes, and bytes not reported through Sent come again next
// time.
std::string_view CScriptedH2Server::Output() {
    Pump();
    // Bytes that break the framing go out only after what was queued before.
    m_strOutput += m_strRaw;
    m_strRaw.clear();
    return m_strOutput;
}

void CScriptedH2Server::Sent(std::size_t nSize) {
    m_strOutput.erase(0, std::min(nSize, m_strOutput.size()));
}

void CScriptedH2Server::Release(const std::string& strPath) {
    std::vector<std::int32_t> held;
    // Emptied first so that other streams can be put back during the loop: with 1, 3 and 5 held
    // and only 3 on strPath, 3 is answered and m_held ends as 1, 5. Streams closed meanwhile drop
    // out.
    held.swap(m_held);
    for (std::int32_t nStream : held) {
        auto it = m_streams.find(nStream);
        if (it == m_streams.end()) continue;
        if (it->second.request.strPath == strPath) {
            // Read anew, so an Answer call made while the request was held decides what is sent.
            CH2Reply reply = m_replies[strPath];
            reply.bHold = false;
            Respond(nStream, reply);
        } else {
            m_held.push_back(nStream);
        }
    }
}

void CScriptedH2Server::SendGoaway(std::int32_t nLastStream, std::uint32_t nCode) {
    if (m_pSession == nullptr) return;
    nghttp2_submit_goaway(m_pSession, NGHTTP2_FLAG_NONE, nLastStream, nCode, nullptr, 0);
}

void CScriptedH2Server::SendPing() {
    if (m_pSession == nullptr) return;
    // The client's acknowledgement is counted in m_nPingAcks by OnFrameRecv.
    nghttp2_submit_ping(m_pSession, NGHTTP2_FLAG_NONE, nullptr);
}

// Each round moves at most nChunk bytes each way: 25 waiting bytes with nChunk 10 go as 10, 10 and
// 5, so frames can arrive in pieces. A round that moves nothing ends the loop, so nChunk 0 returns
// at once. Once the client stops wanting to read, the rest stays in the server's output.
void Exchange(CH2Session& client, CScriptedH2Server& server, std::size_t nChunk) {
    for (bool bMoved = true; bMoved;) {
        bMoved = false;
        std::string_view toServer = client.Output().substr(0, nChunk);
        if (!toServer.empty()) {
            server.Receive(toServer);
            client.Sent(toServer.size());
            bMoved = true;
        }
        std::string_view toClient = server.Output().substr(0, nChunk);
        if (!toClient.empty() && client.WantRead()) {
            // The view is only good until the server's next call.
            std::string strBytes(toClient);
            server.Sent(strBytes.size());
            client.Receive(strBytes.data(), strBytes.size());
            bMoved = true;
        }
    }
}
