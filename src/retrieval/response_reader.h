// CResponseReader: one HTTP/1.x answer read off a connection that may carry
// several, fed the bytes as they arrive in pieces of any size (one byte at a
// time gives the same result as all at once).
//
// - The header ends at the first empty line, "\r\n\r\n" or "\n\n", whichever
//   begins first: the same place ParseResponse cuts it, so Header() parsed
//   there gives the answer fields a whole-text parse gives. Interim answers
//   (1xx but 101) before the final one are passed over.
// - Whether a body follows and how it is framed (RFC 9112, 6.3): none for an
//   answer to HEAD or with status 1xx, 204 or 304; else a final "chunked"
//   transfer coding (decoded here, chunk extensions and trailers dropped),
//   else Content-Length (a list of equal values counts as one), else the
//   connection's end. Transfer-Encoding beside Content-Length: the chunked
//   coding frames it and the connection is not used again; in an HTTP/1.0
//   answer, Transfer-Encoding makes the connection's end frame it.
// - Bounded: the header (and the interim answers before it) by m_nMaxHeader,
//   chunk lines by kMaxChunkLine, trailers by m_nMaxHeader. Of the body at
//   most m_nKeep bytes are kept (Body()), at most m_nDrain more are read and
//   dropped, so that the connection can carry the next request; a body
//   longer than both together is not read further: the answer stops
//   (Step::stop), its header and kept body usable, and the owner closes the
//   connection.
// - Reusable() says whether the connection may carry another request: the
//   answer is done, HTTP/1.1 without "Connection: close" or HTTP/1.0 with
//   "Connection: keep-alive", its body not framed by the connection's end,
//   no doubt about its framing.
//
// The owner feeds what it receives and keeps what Feed did not take: after
// the answer is done nothing more is taken. A second answer in the same read
// is the answer to a next request only when that request was sent before
// (pipelined); on a connection without pipelining such bytes, and bytes that
// arrive while a connection waits idle, are the server's fault (often a body
// sent to HEAD, or an extra line end): the owner closes the connection
// instead of keeping it, and never hands them to the next request's reader.
//
// Malformed answers give Step::failed with a Fault and a reason text; the
// header read so far stays readable, so the owner may still judge it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class CResponseReader {
  public:
    static constexpr std::size_t kMaxHeader = 64 * 1024;  // the answer cap of a HEAD
    static constexpr std::size_t kMaxChunkLine = 4 * 1024;

    struct CLimits {
        std::size_t m_nMaxHeader = kMaxHeader;  // the header, interim answers included
        std::size_t m_nKeep = 0;                // body bytes kept
        std::size_t m_nDrain = 0;               // body bytes read and dropped past those
    };

    enum class Step {
        more,    // feed more, or End() when the connection ended
        done,    // the answer is complete (see Reusable)
        stop,    // enough read: the body goes on past the limits; close the connection
        failed,  // see GetFault and Reason; close the connection
    };
    enum class Fault {
        none,
        nothing,            // the connection ended before any byte came (on a kept
                            // connection: the server closed it as the request went)
        cutHeader,          // it ended inside a header
        headerTooLong,      // no header end within m_nMaxHeader
        badStatusLine,      // the header is not an HTTP/1.x answer's
        badLength,          // Content-Length not a number, or values that differ
        badTransferCoding,  // chunked applied more than once
        badChunk,           // a chunk's size line or end
        trailersTooLong,    // past m_nMaxHeader
        cutBody,            // the connection ended inside the body
    };
    enum class Framing { none, length, chunked, close };

    // strMethod: the request's method ("HEAD" has no body in its answer).
    explicit CResponseReader(std::string_view strMethod, CLimits limits);
    explicit CResponseReader(std::string_view strMethod) : CResponseReader(strMethod, CLimits()) {}

    // Takes bytes of the answer; *pnTaken (when given) is how many. Once the
    // step is no longer more, nothing is taken.
    Step Feed(std::string_view bytes, std::size_t* pnTaken = nullptr);
    // The connection ended (the server closed it, or the owner saw its end).
    Step End();

    Step CurrentStep() const { return m_step; }
    Fault GetFault() const { return m_fault; }
    const std::string& Reason() const { return m_strReason; }  // empty without a fault
    bool Reusable() const;

    // The final answer's header as received, with the empty line that ends
    // it (for ParseResponse); while it is incomplete, what came of it.
    const std::string& Header() const { return m_strHeader; }
    bool HeaderComplete() const { return m_bHeaderDone; }
    int Status() const { return m_nStatus; }   // 0 until a status line is read
    bool Http11() const { return m_bHttp11; }  // HTTP/1.1 (or a later 1.x)
    // The value of a header field, repeated lines joined by ", "; empty for
    // none. Matched by name at the start of a line, in any letter case.
    std::string FieldValue(std::string_view strName) const;

    Framing GetFraming() const { return m_framing; }
    std::int64_t ContentLength() const { return m_nLength; }  // -1: not framed by length
    // Transfer codings other than a final chunked (their body is still coded), in order.
    const std::string& TransferCodings() const { return m_strCodings; }
    // The body kept so far, framing removed (still in its content coding).
    const std::string& Body() const { return m_strBody; }
    // Hands over what is kept so far; the keep limit still counts it.
    std::string TakeBody();
    std::uint64_t BodyRead() const { return m_nBodyRead; }  // kept and dropped
    // More body than was kept: read and dropped, or left unread (stop).
    bool BodyCut() const { return m_bBodyCut; }
    std::uint64_t Taken() const { return m_nTaken; }  // bytes taken by Feed in all

  private:
    enum class Phase {
        header,
        length,
        chunkSize,
        chunkAfterSize,
        chunkExtension,
        chunkSizeLf,
        chunkData,
        chunkDataEnd,
        chunkDataLf,
        trailerStart,
        trailerEndLf,
        trailerLine,
        close,
        over,
    };

    // Each takes bytes from the front of *pBytes for one phase.
    void ReadHeader(std::string_view* pBytes);
    void ReadLength(std::string_view* pBytes);
    void ReadChunkLine(std::string_view* pBytes);
    void ReadChunkData(std::string_view* pBytes);
    void ReadTrailers(std::string_view* pBytes);
    void ReadToClose(std::string_view* pBytes);
    // A header is complete: an interim one is dropped, the final one framed.
    void OnHeaderEnd();
    void FrameBody();
    // Keeps or drops n body bytes.
    void TakeBodyBytes(std::string_view bytes);
    // Entering a chunk's data (or going on after the keep limit is reached):
    // stops when what is left of the chunk would pass the drain limit.
    void CheckChunkRoom();
    void Finish(Step step);
    void Fail(Fault fault, const char* pszReason);

    const bool m_bHead;
    const CLimits m_limits;
    Step m_step = Step::more;
    Fault m_fault = Fault::none;
    std::string m_strReason;
    Phase m_phase = Phase::header;

    std::string m_strHeader;
    std::size_t m_nHeaderBytes = 0;  // of interim answers and the header so far
    bool m_bHeaderDone = false;
    int m_nStatus = 0;
    bool m_bHttp11 = false;
    bool m_bKeepAlive = false;     // the header allows another request
    bool m_bFramingDoubt = false;  // Transfer-Encoding beside Content-Length, or in HTTP/1.0
    bool m_bEnded = false;         // the connection's end was seen

    Framing m_framing = Framing::none;
    std::int64_t m_nLength = -1;
    std::string m_strCodings;
    std::uint64_t m_nLeft = 0;     // of the Content-Length, or of the current chunk
    bool m_bStopWhenKept = false;  // the Content-Length is past both limits
    std::size_t m_nLineBytes = 0;  // of the current chunk size line
    std::size_t m_nTrailerBytes = 0;

    std::string m_strBody;
    std::uint64_t m_nKept = 0;
    std::uint64_t m_nBodyRead = 0;
    bool m_bBodyCut = false;
    std::uint64_t m_nTaken = 0;
};
