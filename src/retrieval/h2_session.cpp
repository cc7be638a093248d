// CH2Session over nghttp2's client session: nghttp2 frames and checks, this
// class keeps each stream's answer and decides how it ended.
#include "retrieval/h2_session.h"

#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <array>
#include <limits>
#include <map>

namespace {

struct CReason {
    int nStatus;
    const char* pszText;
};

// The standard reason phrases (RFC 9110, and RFC 6585's and 7725's codes), so
// that a page shows "404 Not Found" whichever protocol carried the answer.
constexpr CReason g_aReasons[] = {
    {100, "Continue"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Content Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Content"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {511, "Network Authentication Required"},
};

// Null for a code not in the table; AnswerHeaderText then ends the status line after the digits.
const char* ReasonOf(int nStatus) {
    for (const CReason& reason : g_aReasons) {
        if (reason.nStatus == nStatus) return reason.pszText;
    }
    return nullptr;
}

char LowerAscii(char c) {
    // ASCII letters only, whatever the locale; other bytes pass through unchanged.
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Fields of an HTTP/1.1 connection that HTTP/2 forbids; Host is :authority.
bool IsLeftOut(const std::string& strLowerName) {
    // Compared byte for byte, so the caller lowers the name first, as Submit does.
    static const std::array<const char*, 6> apszNames = {
        "connection", "keep-alive", "proxy-connection", "transfer-encoding", "upgrade", "host"};
    return std::find(apszNames.begin(), apszNames.end(), strLowerName) != apszNames.end();
}

// A received value goes into a line of its own: nghttp2 refuses CR, LF and
// NUL in values already; this keeps the text's lines whole regardless.
void AppendLineSafe(std::string& strText, std::string_view value) {
    for (char c : value)
        strText += c == '\r' || c == '\n' || c == '\0' ? ' ' : c;
}

std::string ErrorName(std::uint32_t nCode) {
    return nghttp2_http2_strerror(nCode);
}

// No copy is made: the pointer holds only while the string lives unchanged.
const std::uint8_t* Bytes(const std::string& str) {
    return reinterpret_cast<const std::uint8_t*>(str.data());
}

}  // namespace

// Writes the answer in the shape of an HTTP/1 header: 404 with one field gives "HTTP/2 404 Not
// Found", then "content-type: text/html", then an empty line. Interim answers and trailers do not
// get here, since OnFrameRecv calls this for the final header only.
std::string AnswerHeaderText(int nStatus, const std::vector<CH2Field>& fields) {
    // Three digits as they came (nghttp2 takes "003" for a :status).
    std::string strCode = std::to_string(nStatus);
    // A status of 3 becomes "003".
    if (strCode.size() < 3) strCode.insert(0, 3 - strCode.size(), '0');
    std::string strText = "HTTP/2 " + strCode;
    if (const char* pszReason = ReasonOf(nStatus)) {
        strText += ' ';
        strText += pszReason;
    }
    strText += "\r\n";
    for (const auto& [strName, strValue] : fields) {
        AppendLineSafe(strText, strName);
        strText += ": ";
        AppendLineSafe(strText, strValue);
        strText += "\r\n";
    }
    strText += "\r\n";
    return strText;
}

// Owns the nghttp2 session and the record of each stream. The callbacks run inside nghttp2's
// receive and send calls; they note state on the streams, and reports gather in m_results until
// the owner takes them. A call that gives nghttp2 something to do is followed by Pump, which moves
// the resulting frames to m_strOutput, and then, once streams can exist, by Settle, which ends the
// streams if the connection is finished.
class CH2Session::CImpl {
  public:
    // At least 1, so Room can turn it into an unsigned number without a negative becoming a huge
    // limit.
    explicit CImpl(int nMaxStreams) : m_nMaxStreams(std::max(nMaxStreams, 1)) {}
    ~CImpl() {
        // Every callback tests this flag before touching a stream, so one made during the deletion
        // does nothing.
        m_bDeleting = true;
        if (m_pSession != nullptr) nghttp2_session_del(m_pSession);
    }

    bool Start();
    std::int32_t Submit(const CH2Request& request);
    int Room() const;
    void Cancel(std::int32_t nStream);
    void Shutdown();
    bool Receive(const void* pData, std::size_t nSize);
    void ConnectionClosed(int nSocketError);
    void Sent(std::size_t nSize);
    bool WantRead() const;
    std::uint32_t ServerMaxStreams() const;

    // One submitted stream, until it is closed and reported.
    struct CStream {
        // The most bytes strBody may hold; a body of exactly this size is not cut.
        std::size_t nBodyLimit = 0;
        // While this is false, EndAll can report the stream as retry, because the server has not
        // seen the request.
        bool bOpened = false;      // its HEADERS went out
        bool bHeaderDone = false;  // the final answer's header came
        int nStatus = -1;          // of the header block being read; -1: none yet
        std::vector<CH2Field> fields;
        // Counts the current header block only; OnBeginHeaders sets it back to zero.
        std::size_t nHeaderBytes = 0;
        std::string strHeader;
        std::string strBody;
        bool bEndStream = false;  // the server ended it
        bool bCut = false;        // the body passed its limit
        bool bTooLong = false;    // the header list passed its limit
        bool bServerReset = false;
        std::uint32_t nResetCode = 0;
        bool bReported = false;  // cancelled: reported, waiting for its close
    };

    // Closed for new streams, for good.
    bool IsShut() const {
        // Streams already open may still run to their end in some of these states, as after a
        // GOAWAY or Shutdown; only new ones are refused.
        return m_pSession == nullptr || m_bTerminated || m_bClosed || m_bGoaway || m_bShutdown ||
               m_bIdsUsed;
    }
    CStream* Find(std::int32_t nStream) {
        auto it = m_streams.find(nStream);
        return it == m_streams.end() ? nullptr : &it->second;
    }
    void Report(std::int32_t nStream, CStream& stream, CH2Result::End end, std::uint32_t nCode = 0,
                std::string strReason = {}) {
        // Moves the texts out of the stream, which is left without them, and marks it so that no
        // second result is made. The entry stays in m_streams; removing it is the caller's part.
        // The socket error goes with failed results only.
        CH2Result result;
        result.nStream = nStream;
        result.end = end;
        result.strHeader = std::move(stream.strHeader);
        result.strBody = std::move(stream.strBody);
        result.nErrorCode = nCode;
        result.strReason = std::move(strReason);
        if (end == CH2Result::End::failed) result.nSocketError = m_nSocketError;
        m_results.push_back(std::move(result));
        stream.bReported = true;
    }
    // How a stream that nghttp2 has closed ended.
    void Closed(std::int32_t nStream, CStream& stream, std::uint32_t nCode);
    // The connection is over: every stream not yet reported ends now.
    void EndAll();
    std::string ConnectionReason() const;
    // Moves what nghttp2 has to send into the output, up to its bound.
    void Pump();
    void Fatal(int nError);
    // Ends the streams when the connection can do no more.
    void Settle();

    // pUser is the object given to nghttp2 in Start.
    static CImpl& ImplOf(void* pUser) { return *static_cast<CImpl*>(pUser); }
    static int OnBeginHeaders(nghttp2_session*, const nghttp2_frame* pFrame, void* pUser);
    static int OnHeader(nghttp2_session* pSession, const nghttp2_frame* pFrame,
                        const std::uint8_t* pName, std::size_t nName, const std::uint8_t* pValue,
                        std::size_t nValue, std::uint8_t, void* pUser);
    static int OnFrameRecv(nghttp2_session*, const nghttp2_frame* pFrame, void* pUser);
    static int OnDataChunk(nghttp2_session* pSession, std::uint8_t, std::int32_t nStream,
                           const std::uint8_t* pData, std::size_t nSize, void* pUser);
    static int OnStreamClose(nghttp2_session*, std::int32_t nStream, std::uint32_t nCode,
                             void* pUser);
    static int OnFrameSend(nghttp2_session*, const nghttp2_frame* pFrame, void* pUser);
    static int OnFrameNotSend(nghttp2_session*, const nghttp2_frame* pFrame, int nError,
                              void* pUser);
    static int OnError(nghttp2_session*, int, const char* pszMessage, std::size_t nSize,
                       void* pUser);

    const int m_nMaxStreams;
    nghttp2_session* m_pSession = nullptr;
    // Holds cancelled streams too until nghttp2 closes them, so they still count against Room.
    std::map<std::int32_t, CStream> m_streams;
    std::vector<CH2Result> m_results;
    // Bytes waiting for the owner to write; Sent takes them off the front.
    std::string m_strOutput;
    std::string m_strFailure;
    std::string m_strLastError;  // nghttp2's latest message, for the failure's reason
    bool m_bGoaway = false;
    // At the maximum until a GOAWAY comes, so no stream lies above it.
    std::int32_t m_nGoawayLast = std::numeric_limits<std::int32_t>::max();
    std::uint32_t m_nGoawayCode = NGHTTP2_NO_ERROR;
    bool m_bTerminated = false;  // failed: a GOAWAY of ours with an error, or nghttp2 gave up
    bool m_bClosed = false;      // the owner's connection is gone
    bool m_bShutdown = false;
    // The connection has run out of stream numbers, which HTTP/2 never uses twice.
    bool m_bIdsUsed = false;
    bool m_bDeleting = false;
    int m_nSocketError = 0;
};

bool CH2Session::CImpl::Start() {
    // A second call does nothing and does not look at whether the session has failed since.
    if (m_pSession != nullptr) return true;
    nghttp2_session_callbacks* pCallbacks = nullptr;
    if (nghttp2_session_callbacks_new(&pCallbacks) != 0) return false;
    nghttp2_session_callbacks_set_on_begin_headers_callback(pCallbacks, OnBeginHeaders);
    nghttp2_session_callbacks_set_on_header_callback(pCallbacks, OnHeader);
    nghttp2_session_callbacks_set_on_frame_recv_callback(pCallbacks, OnFrameRecv);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(pCallbacks, OnDataChunk);
    nghttp2_session_callbacks_set_on_stream_close_callback(pCallbacks, OnStreamClose);
    nghttp2_session_callbacks_set_on_frame_send_callback(pCallbacks, OnFrameSend);
    nghttp2_session_callbacks_set_on_frame_not_send_callback(pCallbacks, OnFrameNotSend);
    nghttp2_session_callbacks_set_error_callback2(pCallbacks, OnError);
    nghttp2_option* pOption = nullptr;
    if (nghttp2_option_new(&pOption) != 0) {
        nghttp2_session_callbacks_del(pCallbacks);
        return false;
    }
    // Until the server's SETTINGS say otherwise.
    nghttp2_option_set_peer_max_concurrent_streams(pOption, 100);
    // nghttp2 keeps its own copy of the callbacks and options, so both are freed right after,
    // whether or not the call succeeded.
    int nResult = nghttp2_session_client_new2(&m_pSession, pCallbacks, this, pOption);
    nghttp2_option_del(pOption);
    nghttp2_session_callbacks_del(pCallbacks);
    if (nResult != 0) {
        m_pSession = nullptr;
        return false;
    }
    // The header list size is only advice to the server, so OnHeader enforces the same
    // kMaxHeaderList itself.
    const nghttp2_settings_entry aSettings[] = {
        {NGHTTP2_SETTINGS_ENABLE_PUSH, 0},
        {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, static_cast<std::uint32_t>(kMaxHeaderList)},
    };
    if (nghttp2_submit_settings(m_pSession, NGHTTP2_FLAG_NONE, aSettings, std::size(aSettings)) !=
        0) {
        nghttp2_session_del(m_pSession);
        // Back to null, so IsShut holds, the destructor does not free the session again, and Start
        // may be tried once more.
        m_pSession = nullptr;
        return false;
    }
    // Puts the connection preface and the SETTINGS into the output before any request can be
    // queued.
    Pump();
    return !m_bTerminated;
}

std::int32_t CH2Session::CImpl::Submit(const CH2Request& request) {
    // Tested before Room, which is 0 for a shut session too: the caller must learn that waiting
    // will not help.
    if (IsShut()) return kNever;
    if (Room() == 0) return kNotNow;

    // Names in lower case; every name and value checked before anything is sent.
    std::vector<CH2Field> fields = {{":method", request.strMethod},
                                    {":scheme", request.strScheme},
                                    {":authority", request.strAuthority},
                                    {":path", request.strPath}};
    for (const auto& [strName, strValue] : request.fields) {
        std::string strLower;
        for (char c : strName)
            strLower += LowerAscii(c);
        // Such fields are dropped quietly, not refused, so a field list written for HTTP/1.1 can
        // be passed as it is.
        if (IsLeftOut(strLower)) continue;
        // nghttp2 takes upper-case letters in a name as an error, hence the lowering first.
        if (strLower.empty() || nghttp2_check_header_name(Bytes(strLower), strLower.size()) == 0)
            return kBadRequest;
        fields.emplace_back(std::move(strLower), strValue);
    }
    // Covers the four pseudo-header values at the front as well as the caller's fields.
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const std::string& strValue = fields[i].second;
        if (nghttp2_check_header_value(Bytes(strValue), strValue.size()) == 0) return kBadRequest;
    }
    if (nghttp2_check_method(Bytes(request.strMethod), request.strMethod.size()) == 0 ||
        request.strAuthority.empty() ||
        nghttp2_check_authority(Bytes(request.strAuthority), request.strAuthority.size()) == 0 ||
        nghttp2_check_path(Bytes(request.strPath), request.strPath.size()) == 0 ||
        request.strPath.empty() || request.strScheme.empty())
        return kBadRequest;

    std::vector<nghttp2_nv> nva;
    nva.reserve(fields.size());
    for (auto& [strName, strValue] : fields) {
        // nghttp2_nv wants non-const pointers but does not write through them. Without the no-copy
        // flags nghttp2 copies names and values, so fields may go away when this method returns.
        nva.push_back({const_cast<std::uint8_t*>(Bytes(strName)),
                       const_cast<std::uint8_t*>(Bytes(strValue)), strName.size(), strValue.size(),
                       NGHTTP2_NV_FLAG_NONE});
    }
    // No data provider means no body: the HEADERS frame itself ends our side of the stream.
    std::int32_t nStream =
        nghttp2_submit_request(m_pSession, nullptr, nva.data(), nva.size(), nullptr, nullptr);
    if (nStream < 0) {
        if (nStream == NGHTTP2_ERR_STREAM_ID_NOT_AVAILABLE) m_bIdsUsed = true;
        return kNever;
    }
    // The entry must exist before Pump, because OnFrameSend and OnFrameNotSend look the stream up
    // while its HEADERS are being sent.
    m_streams[nStream].nBodyLimit = request.nBodyLimit;
    Pump();
    // This may already end the new stream. Its number is returned all the same, and the result
    // waits in m_results.
    Settle();
    return nStream;
}

std::uint32_t CH2Session::CImpl::ServerMaxStreams() const {
    if (m_pSession == nullptr) return 0;
    // Until the server's SETTINGS arrive this is the 100 set in Start.
    return nghttp2_session_get_remote_settings(m_pSession, NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS);
}

int CH2Session::CImpl::Room() const {
    if (IsShut()) return 0;
    std::uint32_t nLimit = std::min(static_cast<std::uint32_t>(m_nMaxStreams), ServerMaxStreams());
    std::size_t nOpen = m_streams.size();
    // With a limit of 10 and 3 streams open, 7 are left. The server may lower its limit below what
    // is open; the comparison then gives 0 where the unsigned subtraction would wrap.
    return nOpen >= nLimit ? 0 : static_cast<int>(nLimit - nOpen);
}

void CH2Session::CImpl::Cancel(std::int32_t nStream) {
    CStream* pStream = Find(nStream);
    if (pStream == nullptr || pStream->bReported) return;
    // Reported before the reset is sent, so that the close it causes finds bReported set and makes
    // no second result. The result carries whatever header and body had come by then.
    Report(nStream, *pStream, CH2Result::End::cancelled);
    bool bAlive = !m_bTerminated && !m_bClosed && m_pSession != nullptr;
    if (bAlive) nghttp2_submit_rst_stream(m_pSession, NGHTTP2_FLAG_NONE, nStream, NGHTTP2_CANCEL);
    // A request still queued is dropped by nghttp2 without a close to wait for.
    if (!bAlive || !pStream->bOpened) m_streams.erase(nStream);
    if (bAlive) {
        Pump();
        Settle();
    }
}

void CH2Session::CImpl::Shutdown() {
    if (m_pSession == nullptr || m_bShutdown || m_bTerminated || m_bClosed) return;
    m_bShutdown = true;
    // With NO_ERROR, OnFrameSend does not take this GOAWAY for a failure, and the streams in
    // flight may finish. The last stream is 0 because no stream started by the server was handled.
    nghttp2_submit_goaway(m_pSession, NGHTTP2_FLAG_NONE, 0, NGHTTP2_NO_ERROR, nullptr, 0);
    Pump();
    Settle();
}

bool CH2Session::CImpl::Receive(const void* pData, std::size_t nSize) {
    if (m_pSession == nullptr || m_bTerminated || m_bClosed) return false;
    m_strLastError.clear();  // a message of an earlier read is no reason for this one
    // The callbacks run in here. None of them asks nghttp2 to pause, so a result that is not
    // negative means that the whole piece was taken.
    ssize_t nResult =
        nghttp2_session_mem_recv(m_pSession, static_cast<const std::uint8_t*>(pData), nSize);
    if (nResult < 0) {
        Fatal(static_cast<int>(nResult));
        return false;
    }
    // A server's breach of protocol often shows only here: nghttp2 queues a GOAWAY instead of
    // returning an error, Pump sends it, and OnFrameSend then sets m_bTerminated for the two steps
    // below.
    Pump();
    Settle();
    return !m_bTerminated;
}

void CH2Session::CImpl::ConnectionClosed(int nSocketError) {
    if (m_bClosed) return;
    m_bClosed = true;
    // Set before EndAll, because Report copies it into the failed results.
    m_nSocketError = nSocketError;
    m_strOutput.clear();
    EndAll();
}

void CH2Session::CImpl::Sent(std::size_t nSize) {
    // A size beyond what is held empties the output and does no more.
    m_strOutput.erase(0, std::min(nSize, m_strOutput.size()));
    if (m_pSession == nullptr || m_bClosed) return;
    // Refills the space just freed with frames that Pump had left in nghttp2. This goes on after a
    // failure too, so that a closing GOAWAY can still get out.
    Pump();
    Settle();
}

bool CH2Session::CImpl::WantRead() const {
    return m_pSession != nullptr && !m_bTerminated && !m_bClosed &&
           nghttp2_session_want_read(m_pSession) != 0;
}

void CH2Session::CImpl::Pump() {
    if (m_pSession == nullptr || m_bClosed) return;
    // The bound is tested before each block, so the output can pass kOutputHigh by part of one
    // block. What is left stays queued in nghttp2 until Sent makes room.
    while (m_strOutput.size() < kOutputHigh) {
        const std::uint8_t* pData = nullptr;
        ssize_t nSize = nghttp2_session_mem_send(m_pSession, &pData);
        if (nSize < 0) {
            Fatal(static_cast<int>(nSize));
            return;
        }
        if (nSize == 0) return;
        // Copied at once, because nghttp2's pointer is good only until the next send call.
        m_strOutput.append(reinterpret_cast<const char*>(pData), static_cast<std::size_t>(nSize));
    }
}

void CH2Session::CImpl::Fatal(int nError) {
    // The first reason is kept; one set by OnFrameSend says more than the general error that may
    // follow it.
    if (m_strFailure.empty())
        m_strFailure = std::string("HTTP/2 connection failed (") + nghttp2_strerror(nError) + ")";
    m_bTerminated = true;
    EndAll();
}

void CH2Session::CImpl::Settle() {
    if (m_pSession == nullptr || m_bClosed) return;
    // When nghttp2 wants neither to read nor to write, for example after a GOAWAY with no active
    // streams left, no more callbacks will come to end the remaining entries. The output is left
    // alone, so the last frames can still be written.
    if (m_bTerminated ||
        (nghttp2_session_want_read(m_pSession) == 0 && nghttp2_session_want_write(m_pSession) == 0))
        EndAll();
}

std::string CH2Session::CImpl::ConnectionReason() const {
    // A failure found on our side goes before the server's GOAWAY. The text is empty when the
    // connection just closed.
    if (!m_strFailure.empty()) return m_strFailure;
    if (m_bGoaway && m_nGoawayCode != NGHTTP2_NO_ERROR)
        return "HTTP/2 connection ended by the server (" + ErrorName(m_nGoawayCode) + ")";
    return {};
}

void CH2Session::CImpl::EndAll() {
    const std::string strReason = ConnectionReason();
    for (auto& [nStream, stream] : m_streams) {
        if (stream.bReported) continue;
        // The order decides: a cut body stays cut, and an answer the server had ended is complete
        // even if the connection broke before the close.
        if (stream.bCut) {
            Report(nStream, stream, CH2Result::End::cut, NGHTTP2_CANCEL);
        } else if (stream.bEndStream) {
            // Retry is left for requests the server cannot have acted on. After a GOAWAY naming
            // stream 5, stream 7 without a header is retried, while stream 5 fails, since it may
            // have been processed.
            Report(nStream, stream, CH2Result::End::complete);
        } else if (!stream.bHeaderDone &&
                   (!stream.bOpened || (m_bGoaway && nStream > m_nGoawayLast))) {
            Report(nStream, stream, CH2Result::End::retry, m_bGoaway ? m_nGoawayCode : 0);
        } else {
            Report(nStream, stream, CH2Result::End::failed, m_bGoaway ? m_nGoawayCode : 0,
                   strReason);
        }
    }
    // Cleared only after the loop: Report leaves the map as it is, so the iteration stays valid.
    m_streams.clear();
}

void CH2Session::CImpl::Closed(std::int32_t nStream, CStream& stream, std::uint32_t nCode) {
    using End = CH2Result::End;
    if (stream.bReported) return;
    // The cut and too-long cases come first, because there the close code comes from our own reset
    // and says nothing about the server.
    if (stream.bCut) {
        Report(nStream, stream, End::cut, NGHTTP2_CANCEL);
    } else if (stream.bTooLong) {
        // The partial header was never made into text, so this result has an empty header.
        Report(nStream, stream, End::reset, NGHTTP2_CANCEL, "Answer header too long");
    } else if (stream.bEndStream && nCode == NGHTTP2_NO_ERROR) {
        Report(nStream, stream, End::complete);
    } else if (!stream.bHeaderDone &&
               ((m_bGoaway && nStream > m_nGoawayLast) || nCode == NGHTTP2_REFUSED_STREAM)) {
        Report(nStream, stream, End::retry, nCode);
    } else if (stream.bServerReset) {
        Report(nStream, stream, End::reset, stream.nResetCode,
               "HTTP/2 stream reset by the server (" + ErrorName(stream.nResetCode) + ")");
    } else if (nCode != NGHTTP2_NO_ERROR) {
        // nghttp2 reset it: the answer broke the protocol's rules.
        Report(nStream, stream, End::reset, nCode,
               "Invalid HTTP/2 answer (" + ErrorName(nCode) + ")");
    } else {
        // Closed without an error, yet neither ended nor reset by the server: the connection went
        // from under it.
        Report(nStream, stream, End::failed, m_nGoawayCode, ConnectionReason());
    }
}

int CH2Session::CImpl::OnBeginHeaders(nghttp2_session*, const nghttp2_frame* pFrame, void* pUser) {
    CImpl& impl = ImplOf(pUser);
    if (impl.m_bDeleting || pFrame->hd.type != NGHTTP2_HEADERS) return 0;
    CStream* pStream = impl.Find(pFrame->hd.stream_id);
    // With the final header done, this block is trailers and must not disturb what is kept.
    if (pStream == nullptr || pStream->bHeaderDone) return 0;
    // Each block starts afresh: after a 103, nothing of it is left when the 200 begins.
    pStream->nStatus = -1;
    pStream->fields.clear();
    pStream->nHeaderBytes = 0;
    return 0;
}

int CH2Session::CImpl::OnHeader(nghttp2_session* pSession, const nghttp2_frame* pFrame,
                                const std::uint8_t* pName, std::size_t nName,
                                const std::uint8_t* pValue, std::size_t nValue, std::uint8_t,
                                void* pUser) {
    CImpl& impl = ImplOf(pUser);
    if (impl.m_bDeleting || pFrame->hd.type != NGHTTP2_HEADERS) return 0;
    CStream* pStream = impl.Find(pFrame->hd.stream_id);
    // Trailers and the fields of a stream already reported are not kept.
    if (pStream == nullptr || pStream->bHeaderDone || pStream->bReported || pStream->bTooLong)
        return 0;
    // HTTP/2 counts 32 bytes on top of each field's name and value: ":status" with "200" counts as
    // 7 + 3 + 32 = 42.
    pStream->nHeaderBytes += nName + nValue + 32;
    if (pStream->nHeaderBytes > kMaxHeaderList) {
        pStream->bTooLong = true;
        pStream->fields.clear();
        nghttp2_submit_rst_stream(pSession, NGHTTP2_FLAG_NONE, pFrame->hd.stream_id,
                                  NGHTTP2_CANCEL);
        // Fails this stream alone, so the others on the connection go on. Closed looks at bTooLong
        // before the code, so the result is the same whichever reset closes the stream.
        return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
    }
    std::string_view name(reinterpret_cast<const char*>(pName), nName);
    std::string_view value(reinterpret_cast<const char*>(pValue), nValue);
    if (name == ":status") {
        int nStatus = 0;
        // "200" is read as 2, 20, 200; reading stops at the first byte that is not a digit.
        for (char c : value.substr(0, 3)) {
            if (c < '0' || c > '9') break;
            nStatus = nStatus * 10 + (c - '0');
        }
        pStream->nStatus = nStatus;
    } else if (!name.empty() && name.front() != ':') {
        pStream->fields.emplace_back(std::string(name), std::string(value));
    }
    return 0;
}

int CH2Session::CImpl::OnFrameRecv(nghttp2_session*, const nghttp2_frame* pFrame, void* pUser) {
    CImpl& impl = ImplOf(pUser);
    if (impl.m_bDeleting) return 0;
    switch (pFrame->hd.type) {
        case NGHTTP2_GOAWAY:
            impl.m_bGoaway = true;
            // A server may send several GOAWAYs, often a first one with the highest number and
            // then the real one. The minimum keeps a later, larger number from taking back a
            // retry.
            impl.m_nGoawayLast = std::min(impl.m_nGoawayLast, pFrame->goaway.last_stream_id);
            impl.m_nGoawayCode = pFrame->goaway.error_code;
            return 0;
        case NGHTTP2_HEADERS:
        case NGHTTP2_DATA:
        case NGHTTP2_RST_STREAM:
            break;
        default:
            return 0;
    }
    CStream* pStream = impl.Find(pFrame->hd.stream_id);
    if (pStream == nullptr) return 0;
    if (pFrame->hd.type == NGHTTP2_RST_STREAM) {
        // Only noted here; the close that follows makes the result in Closed.
        pStream->bServerReset = true;
        pStream->nResetCode = pFrame->rst_stream.error_code;
        return 0;
    }
    if (pFrame->hd.type == NGHTTP2_HEADERS && !pStream->bHeaderDone && !pStream->bTooLong) {
        // bHeaderDone stays false after an interim answer, so the next block is read as a header
        // and not as trailers.
        if (pStream->nStatus >= 100 && pStream->nStatus < 200) {
            pStream->fields.clear();  // an interim answer: the final one follows
        } else if (pStream->nStatus >= 0) {
            pStream->bHeaderDone = true;
            pStream->strHeader = AnswerHeaderText(pStream->nStatus, pStream->fields);
            pStream->fields.clear();
            pStream->fields.shrink_to_fit();
        }
    }
    // Either HEADERS or DATA can carry the flag: an answer without a body ends with its header,
    // one with trailers ends with those.
    if ((pFrame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0) pStream->bEndStream = true;
    return 0;
}

int CH2Session::CImpl::OnDataChunk(nghttp2_session* pSession, std::uint8_t, std::int32_t nStream,
                                   const std::uint8_t* pData, std::size_t nSize, void* pUser) {
    CImpl& impl = ImplOf(pUser);
    if (impl.m_bDeleting) return 0;
    CStream* pStream = impl.Find(nStream);
    if (pStream == nullptr || pStream->bCut || pStream->bReported) return 0;
    // Cannot wrap, because the append below never takes strBody past the limit. With a limit of 10
    // and 8 bytes held, a chunk of 5 adds 2 and cuts; a chunk of 2 fills the body exactly and does
    // not.
    std::size_t nRoom = pStream->nBodyLimit - pStream->strBody.size();
    pStream->strBody.append(reinterpret_cast<const char*>(pData), std::min(nSize, nRoom));
    if (nSize > nRoom) {
        pStream->bCut = true;
        nghttp2_submit_rst_stream(pSession, NGHTTP2_FLAG_NONE, nStream, NGHTTP2_CANCEL);
    }
    return 0;
}

int CH2Session::CImpl::OnStreamClose(nghttp2_session*, std::int32_t nStream, std::uint32_t nCode,
                                     void* pUser) {
    CImpl& impl = ImplOf(pUser);
    if (impl.m_bDeleting) return 0;
    auto it = impl.m_streams.find(nStream);
    if (it == impl.m_streams.end()) return 0;
    // Reported before the erase, since Closed works on the entry itself. A stream cancelled
    // earlier makes no result here and is only removed.
    impl.Closed(nStream, it->second, nCode);
    impl.m_streams.erase(it);
    return 0;
}

int CH2Session::CImpl::OnFrameSend(nghttp2_session*, const nghttp2_frame* pFrame, void* pUser) {
    CImpl& impl = ImplOf(pUser);
    if (impl.m_bDeleting) return 0;
    if (pFrame->hd.type == NGHTTP2_HEADERS) {
        // Means that the frame was handed to the output, not that the socket took it; from here on
        // a lost connection no longer gives retry on this ground.
        if (CStream* pStream = impl.Find(pFrame->hd.stream_id)) pStream->bOpened = true;
    } else if (pFrame->hd.type == NGHTTP2_GOAWAY && pFrame->goaway.error_code != NGHTTP2_NO_ERROR) {
        // Ours, for the server's fault: the connection is over.
        impl.m_bTerminated = true;
        if (impl.m_strFailure.empty()) {
            impl.m_strFailure = "HTTP/2 protocol error (" +
                                (impl.m_strLastError.empty() ? ErrorName(pFrame->goaway.error_code)
                                                             : impl.m_strLastError) +
                                ")";
        }
    }
    return 0;
}

int CH2Session::CImpl::OnFrameNotSend(nghttp2_session*, const nghttp2_frame* pFrame, int,
                                      void* pUser) {
    CImpl& impl = ImplOf(pUser);
    if (impl.m_bDeleting || pFrame->hd.type != NGHTTP2_HEADERS) return 0;
    // A request that never went out (a GOAWAY came first) may go elsewhere.
    auto it = impl.m_streams.find(pFrame->hd.stream_id);
    if (it == impl.m_streams.end()) return 0;
    // A stream already reported is only removed, so its owner gets no second result.
    if (!it->second.bReported) impl.Report(it->first, it->second, CH2Result::End::retry);
    impl.m_streams.erase(it);
    return 0;
}

int CH2Session::CImpl::OnError(nghttp2_session*, int, const char* pszMessage, std::size_t nSize,
                               void* pUser) {
    CImpl& impl = ImplOf(pUser);
    if (impl.m_bDeleting) return 0;
    // Bounded to 200 bytes, since the message may end up in m_strFailure, which the owner can
    // show.
    impl.m_strLastError.assign(pszMessage, std::min<std::size_t>(nSize, 200));
    return 0;
}

CH2Session::CH2Session(int nMaxStreams) : m_pImpl(std::make_unique<CImpl>(nMaxStreams)) {}

CH2Session::~CH2Session() = default;

bool CH2Session::Start() {
    return m_pImpl->Start();
}

std::int32_t CH2Session::Submit(const CH2Request& request) {
    return m_pImpl->Submit(request);
}

int CH2Session::Room() const {
    return m_pImpl->Room();
}

int CH2Session::InFlight() const {
    // Includes cancelled streams whose close has not come yet, though their results may already
    // have been taken.
    return static_cast<int>(m_pImpl->m_streams.size());
}

void CH2Session::Cancel(std::int32_t nStream) {
    m_pImpl->Cancel(nStream);
}

void CH2Session::Shutdown() {
    m_pImpl->Shutdown();
}

bool CH2Session::Receive(const void* pData, std::size_t nSize) {
    return m_pImpl->Receive(pData, nSize);
}

void CH2Session::ConnectionClosed(int nSocketError) {
    m_pImpl->ConnectionClosed(nSocketError);
}

std::string_view CH2Session::Output() const {
    // A view into the buffer, not a copy: a call that adds or removes output, such as Sent, Submit
    // or Receive, can make it invalid.
    return m_pImpl->m_strOutput;
}

void CH2Session::Sent(std::size_t nSize) {
    m_pImpl->Sent(nSize);
}

bool CH2Session::WantWrite() const {
    // Stays true after a failure while bytes are left, so the owner can still send the closing
    // GOAWAY.
    return !m_pImpl->m_strOutput.empty();
}

bool CH2Session::WantRead() const {
    return m_pImpl->WantRead();
}

std::vector<CH2Result> CH2Session::TakeResults() {
    std::vector<CH2Result> results;
    // The swap leaves the list empty, so each result is handed over once.
    results.swap(m_pImpl->m_results);
    return results;
}

bool CH2Session::GoawayReceived() const {
    return m_pImpl->m_bGoaway;
}

std::int32_t CH2Session::GoawayLastStream() const {
    // The largest 32-bit number as long as no GOAWAY has come.
    return m_pImpl->m_nGoawayLast;
}

std::uint32_t CH2Session::ServerMaxStreams() const {
    return m_pImpl->ServerMaxStreams();
}

const std::string& CH2Session::FailureReason() const {
    // Empty unless the session itself failed; a GOAWAY from the server does not set it.
    return m_pImpl->m_strFailure;
}
