// CH2Session: the client side of one HTTP/2 connection (nghttp2), over a byte
// pipe that its owner drives. It never touches a socket: the owner feeds it
// what the server sent (Receive), sends what it has for the server (Output,
// then Sent) and closes the connection when the session wants neither.
//
//   CH2Session session(4);                 // at most 4 streams at once
//   int32_t nStream = session.Submit(request);
//   ... write session.Output(), session.Sent(n); on readable, session.Receive(p, n) ...
//   for (CH2Result& result : session.TakeResults()) ...   // each stream once
//
// - Start queues the connection preface and our SETTINGS (no server push, the
//   header list limit); they go with the first Output.
// - Each request is one stream. Submit gives its id, or kNotNow while the
//   streams in flight are at the limit: the owner's, or the server's
//   SETTINGS_MAX_CONCURRENT_STREAMS when that is lower (until the server's
//   SETTINGS come, nghttp2 assumes 100; a server that allows none gives
//   kNotNow with nothing in flight). kNever once the connection takes no new
//   stream (the server's GOAWAY, our Shutdown, a failed or closed
//   connection). kBadRequest for a field that cannot be sent (a control
//   character in a name or value); nothing is sent then.
// - Every submitted stream ends exactly once, as one CH2Result from
//   TakeResults: complete, cut (its body passed the stream's limit: the stream
//   is cancelled, the connection stays), cancelled (Cancel), retry (the server
//   never took it: REFUSED_STREAM, a stream above the GOAWAY's last stream id,
//   or a request that was never sent), reset (by the server, or for an answer
//   nghttp2 finds invalid) or failed (the connection failed or closed first).
//   Results wait for TakeResults: nothing calls back into the owner, which
//   may delete the session between any two calls.
// - The response header comes as the text ParseResponse reads for HTTP/1.x:
//   "HTTP/2 404 Not Found\r\nname: value\r\n...\r\n" (AnswerHeaderText).
//   Interim 1xx answers are passed over; trailers are ignored.
// - Bounds: the header list of one answer (kMaxHeaderList, also announced to
//   the server; past it the stream is cancelled and reset), each stream's body
//   (its limit), the output buffered at once (about kOutputHigh); nghttp2's
//   own guards end a connection that floods control frames or CONTINUATIONs.
// - PING and SETTINGS are answered by nghttp2; a protocol error of the server
//   ends the connection with a GOAWAY of ours, and every open stream fails
//   with the reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// One header field: name (sent in lower case) and value.
using CH2Field = std::pair<std::string, std::string>;

struct CH2Request {
    std::string strMethod = "HEAD";  // HEAD or GET: no request body is sent
    std::string strScheme = "https";
    std::string strAuthority;  // "host" or "host:port", as the Host line would say
    std::string strPath = "/";
    // Further fields (Authorization, Accept, Accept-Encoding, If-None-Match,
    // User-Agent...). Host and the connection's own fields (Connection,
    // Keep-Alive, Proxy-Connection, Transfer-Encoding, Upgrade) have no place
    // in HTTP/2 and are left out.
    std::vector<CH2Field> fields;
    // Bytes of the body kept; one more cuts the stream (0: a GET read for
    // its header only).
    std::size_t nBodyLimit = 0;
};

// How one stream ended.
struct CH2Result {
    enum class End { complete, cut, cancelled, retry, reset, failed };

    std::int32_t nStream = 0;
    End end = End::complete;
    // The final answer's header (AnswerHeaderText); empty when none came.
    // Whatever the end, a header that came is the answer to judge, as a
    // header read before the close is on HTTP/1.x.
    std::string strHeader;
    std::string strBody;           // at most the stream's body limit
    std::uint32_t nErrorCode = 0;  // the RST_STREAM's or GOAWAY's code, for retry, reset, failed
    int nSocketError = 0;          // for failed: what ConnectionClosed was told
    std::string strReason;         // for reset and failed, in the page's words; may be
                                   // empty for failed (then nSocketError says it)
};

class CH2Session {
  public:
    static constexpr std::int32_t kNotNow = 0;
    static constexpr std::int32_t kNever = -1;
    static constexpr std::int32_t kBadRequest = -2;
    static constexpr std::size_t kMaxHeaderList = 64 * 1024;  // RFC 7541 sizes
    static constexpr std::size_t kOutputHigh = 64 * 1024;

    // nMaxStreams: the owner's limit of streams at once (at least 1).
    explicit CH2Session(int nMaxStreams);
    ~CH2Session();
    CH2Session(const CH2Session&) = delete;
    CH2Session& operator=(const CH2Session&) = delete;

    // Queues the preface and SETTINGS; false when nghttp2 could not be set up
    // (the session takes no stream then).
    bool Start();

    // The new stream's id (odd, above 0), or kNotNow, kNever, kBadRequest.
    std::int32_t Submit(const CH2Request& request);
    // Streams that Submit would take now (0 at the limit or when kNever).
    int Room() const;
    // Streams submitted and not yet closed (a cancelled one counts until its
    // reset has gone out).
    int InFlight() const;
    // Ends a stream at once: it is reported as cancelled with what had come,
    // and reset (CANCEL) on the connection. Nothing for a stream already ended.
    void Cancel(std::int32_t nStream);
    // Asks the server to end the connection (GOAWAY, no error): no new
    // streams; the streams in flight finish.
    void Shutdown();

    // Bytes the server sent. False when the connection cannot go on (its
    // open streams have failed; Output may still hold our GOAWAY).
    bool Receive(const void* pData, std::size_t nSize);
    // The connection closed (the server's close: 0; else the socket error):
    // every stream not yet ended fails, or is a retry above a GOAWAY's last id.
    void ConnectionClosed(int nSocketError);

    // What is to be sent to the server, from its first byte.
    std::string_view Output() const;
    // The owner has sent the first nSize bytes of Output.
    void Sent(std::size_t nSize);
    // Output holds bytes to send.
    bool WantWrite() const;
    // More is expected from the server. With neither WantRead nor WantWrite
    // the connection is done: the owner closes it.
    bool WantRead() const;

    // The streams that ended since the last call, in the order they ended.
    std::vector<CH2Result> TakeResults();

    // The server's GOAWAY came: the streams up to nGoawayLastStream finish,
    // no new ones start.
    bool GoawayReceived() const;
    std::int32_t GoawayLastStream() const;
    // The server's SETTINGS_MAX_CONCURRENT_STREAMS (nghttp2's assumption of
    // 100 until its SETTINGS come).
    std::uint32_t ServerMaxStreams() const;
    // Why the connection failed (a protocol error, a flood), or empty.
    const std::string& FailureReason() const;

  private:
    class CImpl;
    std::unique_ptr<CImpl> m_pImpl;
};

// The HTTP/1.x-like header text of an HTTP/2 answer: the status line
// "HTTP/2 <status> <reason>" (the reason is the standard one of RFC 9110
// where the code has one, else none, as HTTP/2 sends none), one line per
// field as received, and the empty line.
std::string AnswerHeaderText(int nStatus, const std::vector<CH2Field>& fields);
