// CResponseReader: answers on a connection that may carry several, fed whole,
// one byte at a time and cut in two at every byte.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "retrieval/response_reader.h"
#include "retrieval/retrieval.h"

namespace {

using Step = CResponseReader::Step;
using Fault = CResponseReader::Fault;
using Framing = CResponseReader::Framing;
using Limits = CResponseReader::CLimits;

// Far more than any body in these tests, so nothing is cut unless a case sets limits of its own.
constexpr Limits kKeepAll{.m_nKeep = 256 * 1024};

// One input, how the reader is set up for it, and the expected outcome. The defaults describe a
// finished 200 answer without a body, on a connection that can't be used again, so a row names
// just what differs. Designated initializers must follow the order of declaration, so moving a
// field here breaks rows that name it.
struct ReaderCase {
    const char* pszName;
    std::string strInput = {};
    // HEAD makes the reader expect no body, whatever Content-Length or Transfer-Encoding says.
    const char* pszMethod = "GET";
    // m_nKeep bounds the body that is kept, m_nDrain what may be read beyond it to reach the end
    // of the answer. Ten bytes with 4 kept leave 6 over: a drain of 6 finishes, a drain of 5 stops
    // and leaves "456789". Chunks are judged as their sizes come in: with 3 kept, two chunks of 4
    // run over by 1 and then 5, so a drain of 4 stops before the data of the second.
    Limits limits = kKeepAll;
    bool bEnd = false;  // the connection ends after the input
    // expected
    Step step = Step::done;
    // Goes with Step::failed; Step::stop is no fault, as the limits and not the answer ended the
    // reading.
    Fault fault = Fault::none;
    // Stays 0 where no final header could be read: nothing came, the header was cut or too long,
    // or the status line was not HTTP/1.x.
    int nStatus = 200;
    // None stands for an answer without a body, as for HEAD, 204 and 304, and also for a header
    // that failed before its framing was settled.
    Framing framing = Framing::none;
    // The body without its chunk framing, up to the keep limit. On a fault it holds what came
    // before, such as "hello" ahead of a bad chunk size.
    std::string strBody = {};
    bool bCut = false;
    // True needs an answer read to its own end and a connection that stays open. HTTP/1.1 stays
    // open unless a Connection field says close, and HTTP/1.0 needs keep-alive. A body framed by
    // close rules it out, and so do status 101 and Content-Length beside chunked.
    bool bReusable = false;
    std::string strRest = {};  // what was not taken
};

// The status line alone; a row adds its fields and the blank line. It must stay above kChunked,
// which is built from it at start-up in order of definition.
const std::string k11 = "HTTP/1.1 200 OK\r\n";
const std::string kChunked = k11 + "Transfer-Encoding: chunked\r\n\r\n";

// Two rows depend on exact counts. With a header bound of 48, the status line takes 17 bytes and
// "X-Long: " 8, so 23 of the 40 x's are taken and 17 are left. In the oversized chunk size, the
// digit that would bring the value to 2^63 is refused, so it and the zero after it stay behind as
// "00".
std::vector<ReaderCase> Cases() {
    return {
        {.pszName = "HEAD: a Content-Length but no body",
         .strInput = k11 + "Content-Length: 1000\r\n\r\n",
         .pszMethod = "HEAD",
         .bReusable = true},
        {.pszName = "HEAD: nor with chunked",
         .strInput = kChunked,
         .pszMethod = "HEAD",
         .bReusable = true},
        {.pszName = "GET with Content-Length",
         .strInput = k11 + "Content-Length: 5\r\n\r\nhello",
         .framing = Framing::length,
         .strBody = "hello",
         .bReusable = true},
        {.pszName = "bare LF header",
         .strInput = "HTTP/1.1 200 OK\nContent-Length: 2\n\nok",
         .framing = Framing::length,
         .strBody = "ok",
         .bReusable = true},
        {.pszName = "equal Content-Length values count as one",
         .strInput = k11 + "Content-Length: 2, 2\r\nContent-Length: 2\r\n\r\nok",
         .framing = Framing::length,
         .strBody = "ok",
         .bReusable = true},
        {.pszName = "Content-Length 0",
         .strInput = k11 + "Content-Length: 0\r\n\r\n",
         .framing = Framing::length,
         .bReusable = true},
        {.pszName = "chunked with extensions and trailers",
         .strInput = kChunked + "5;name=\"v\"\r\nhello\r\n6 ; x\r\n world\r\n000\r\n"
                                "Expires: never\r\nX-Sum: 1\r\n\r\n",
         .framing = Framing::chunked,
         .strBody = "hello world",
         .bReusable = true},
        {.pszName = "chunked with bare LF and upper-case hex",
         .strInput = k11 + "Transfer-Encoding: chunked\n\nA\n0123456789\n0\n\n",
         .framing = Framing::chunked,
         .strBody = "0123456789",
         .bReusable = true},
        {.pszName = "two answers in one read: the second is not taken",
         .strInput = k11 + "Content-Length: 2\r\n\r\nab" + "HTTP/1.1 404 Not Found\r\n\r\n",
         .framing = Framing::length,
         .strBody = "ab",
         .bReusable = true,
         .strRest = "HTTP/1.1 404 Not Found\r\n\r\n"},
        {.pszName = "100 Continue, then the answer",
         .strInput = "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </s>\r\n\r\n" +
                     k11 + "Content-Length: 2\r\n\r\nok",
         .framing = Framing::length,
         .strBody = "ok",
         .bReusable = true},
        {.pszName = "101 is final, and the connection is no longer HTTP",
         .strInput = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\n\r\nbinary",
         .nStatus = 101,
         .strRest = "binary"},
        {.pszName = "204 has no body",
         .strInput = "HTTP/1.1 204 No Content\r\n\r\n",
         .nStatus = 204,
         .bReusable = true},
        {.pszName = "304 has no body, whatever its Content-Length",
         .strInput = "HTTP/1.1 304 Not Modified\r\nContent-Length: 99\r\n\r\n",
         .nStatus = 304,
         .bReusable = true},
        {.pszName = "HTTP/1.0 without keep-alive",
         .strInput = "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok",
         .framing = Framing::length,
         .strBody = "ok"},
        {.pszName = "HTTP/1.0 with keep-alive",
         .strInput = "HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: 2\r\n\r\nok",
         .framing = Framing::length,
         .strBody = "ok",
         .bReusable = true},
        {.pszName = "Connection: close among other tokens",
         .strInput = k11 + "Connection: keep-alive, Close\r\nContent-Length: 2\r\n\r\nok",
         .framing = Framing::length,
         .strBody = "ok"},
        {.pszName = "body by close",
         .strInput = k11 + "\r\nall of it",
         .bEnd = true,
         .framing = Framing::close,
         .strBody = "all of it"},
        {.pszName = "HTTP/1.0 with chunked: framed by close",
         .strInput = "HTTP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n",
         .bEnd = true,
         .framing = Framing::close,
         .strBody = "2\r\nok\r\n0\r\n\r\n"},
        {.pszName = "a coding after chunked: framed by close",
         .strInput = k11 + "Transfer-Encoding: chunked, gzip\r\n\r\nxyz",
         .bEnd = true,
         .framing = Framing::close,
         .strBody = "xyz"},
        {.pszName = "over the keep limit, drained within bound",
         .strInput = k11 + "Content-Length: 10\r\n\r\n0123456789",
         .limits = {.m_nKeep = 4, .m_nDrain = 6},
         .framing = Framing::length,
         .strBody = "0123",
         .bCut = true,
         .bReusable = true},
        {.pszName = "over the keep limit and the drain bound: stop",
         .strInput = k11 + "Content-Length: 10\r\n\r\n0123456789",
         .limits = {.m_nKeep = 4, .m_nDrain = 5},
         .step = Step::stop,
         .framing = Framing::length,
         .strBody = "0123",
         .bCut = true,
         .strRest = "456789"},
        {.pszName = "a GET that keeps nothing stops at the header",
         .strInput = k11 + "Content-Length: 10\r\n\r\n0123456789",
         .limits = {},
         .step = Step::stop,
         .framing = Framing::length,
         .bCut = true,
         .strRest = "0123456789"},
        {.pszName = "chunked over the keep limit, drained within bound",
         .strInput = kChunked + "4\r\nabcd\r\n4\r\nefgh\r\n0\r\n\r\n",
         .limits = {.m_nKeep = 3, .m_nDrain = 5},
         .framing = Framing::chunked,
         .strBody = "abc",
         .bCut = true,
         .bReusable = true},
        {.pszName = "chunked over the drain bound: stop at the chunk that passes it",
         .strInput = kChunked + "4\r\nabcd\r\n4\r\nefgh\r\n0\r\n\r\n",
         .limits = {.m_nKeep = 3, .m_nDrain = 4},
         .step = Step::stop,
         .framing = Framing::chunked,
         .strBody = "abc",
         .bCut = true,
         .strRest = "efgh\r\n0\r\n\r\n"},
        {.pszName = "body by close over the keep limit: stop",
         .strInput = k11 + "\r\n0123456789",
         .limits = {.m_nKeep = 4, .m_nDrain = 100},
         .step = Step::stop,
         .framing = Framing::close,
         .strBody = "0123",
         .bCut = true,
         .strRest = "456789"},
        {.pszName = "Content-Length beside chunked: chunked frames it, not reused",
         .strInput = k11 + "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n"
                           "5\r\nhello\r\n0\r\n\r\n",
         .framing = Framing::chunked,
         .strBody = "hello"},
        {.pszName = "bad chunk size",
         .strInput = kChunked + "5\r\nhello\r\nzz\r\n",
         .step = Step::failed,
         .fault = Fault::badChunk,
         .framing = Framing::chunked,
         .strBody = "hello",
         .strRest = "zz\r\n"},
        {.pszName = "chunk size past 63 bits",
         .strInput = kChunked + "80000000000000000\r\n",
         .step = Step::failed,
         .fault = Fault::badChunk,
         .framing = Framing::chunked,
         .strRest = "00\r\n"},
        {.pszName = "chunk data not ended by a line break",
         .strInput = kChunked + "2\r\nokX\r\n0\r\n\r\n",
         .step = Step::failed,
         .fault = Fault::badChunk,
         .framing = Framing::chunked,
         .strBody = "ok",
         .strRest = "X\r\n0\r\n\r\n"},
        {.pszName = "chunked applied twice",
         .strInput = k11 + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n",
         .step = Step::failed,
         .fault = Fault::badTransferCoding},
        {.pszName = "Content-Length values that differ",
         .strInput = k11 + "Content-Length: 5\r\nContent-Length: 6\r\n\r\nhello!",
         .step = Step::failed,
         .fault = Fault::badLength,
         .strRest = "hello!"},
        {.pszName = "Content-Length not a number",
         .strInput = k11 + "Content-Length: +5\r\n\r\nhello",
         .step = Step::failed,
         .fault = Fault::badLength,
         .strRest = "hello"},
        {.pszName = "closed before any answer",
         .bEnd = true,
         .step = Step::failed,
         .fault = Fault::nothing,
         .nStatus = 0},
        {.pszName = "closed inside the header",
         .strInput = "HTTP/1.1 200 OK\r\nContent-Le",
         .bEnd = true,
         .step = Step::failed,
         .fault = Fault::cutHeader,
         .nStatus = 0},
        {.pszName = "closed inside the body",
         .strInput = k11 + "Content-Length: 9\r\n\r\nabc",
         .bEnd = true,
         .step = Step::failed,
         .fault = Fault::cutBody,
         .framing = Framing::length,
         .strBody = "abc"},
        {.pszName = "closed between chunks",
         .strInput = kChunked + "3\r\nabc\r\n",
         .bEnd = true,
         .step = Step::failed,
         .fault = Fault::cutBody,
         .framing = Framing::chunked,
         .strBody = "abc"},
        {.pszName = "header past its bound",
         .strInput = k11 + "X-Long: " + std::string(40, 'x') + "\r\n\r\n",
         .limits = {.m_nMaxHeader = 48},
         .step = Step::failed,
         .fault = Fault::headerTooLong,
         .nStatus = 0,
         .strRest = std::string(17, 'x') + "\r\n\r\n"},
        {.pszName = "not an HTTP/1.x answer",
         .strInput = "ICY 200 OK\r\n\r\n",
         .step = Step::failed,
         .fault = Fault::badStatusLine,
         .nStatus = 0},
    };
}

// What a reader shows after its input. strHeader has no counterpart in ReaderCase, so it is
// checked by comparing the ways of feeding with each other.
struct Outcome {
    Step step;
    Fault fault;
    int nStatus;
    Framing framing;
    std::string strHeader;
    std::string strBody;
    bool bCut;
    bool bReusable;
    std::string strRest;
    // Ties references to the members, so the result must not outlive the Outcome. A member added
    // to the struct has to be added here too, or the comparison passes over it.
    auto Tie() const {
        return std::tie(step, fault, nStatus, framing, strHeader, strBody, bCut, bReusable,
                        strRest);
    }
    bool operator==(const Outcome& other) const { return Tie() == other.Tie(); }
};

// Feeds the pieces while the reader takes them; what it did not take is the rest.
Outcome Read(const ReaderCase& c, const std::vector<std::string>& pieces) {
    // A new reader for each way of feeding, so that no state carries over from one cut to the
    // next.
    CResponseReader reader(c.pszMethod, c.limits);
    // The loop doesn't look at the step, so pieces are still offered after done, stop or failed.
    // The reader has to leave them untaken, or the rest would come out shorter than with the input
    // fed whole.
    for (const std::string& strPiece : pieces)
        reader.Feed(strPiece);
    // Told just while the reader still wants more: a body framed by close becomes done here, an
    // answer cut short becomes failed. After done, End() would clear Reusable().
    if (c.bEnd && reader.CurrentStep() == Step::more) reader.End();
    // A reason must be given exactly when there is a fault; this runs for every way of feeding.
    EXPECT_EQ(reader.Reason().empty(), reader.GetFault() == Fault::none);
    // Taken() counts over all pieces, so it is an offset into the whole input. When everything was
    // taken, substr at the very end gives an empty string.
    return {reader.CurrentStep(), reader.GetFault(), reader.Status(),
            reader.GetFraming(),  reader.Header(),   reader.Body(),
            reader.BodyCut(),     reader.Reusable(), c.strInput.substr(reader.Taken())};
}

// Feeding the input whole is held against the row, and the other ways against that outcome. A
// wrong rule therefore shows in the field checks, and state lost between two Feed calls in the
// comparisons after them.
TEST(ResponseReaderTest, AnswersWholeByteByByteAndCutAnywhere) {
    for (const ReaderCase& c : Cases()) {
        SCOPED_TRACE(c.pszName);
        const Outcome whole = Read(c, {c.strInput});
        EXPECT_EQ(whole.step, c.step);
        EXPECT_EQ(whole.fault, c.fault);
        EXPECT_EQ(whole.nStatus, c.nStatus);
        EXPECT_EQ(whole.framing, c.framing);
        EXPECT_EQ(whole.strBody, c.strBody);
        EXPECT_EQ(whole.bCut, c.bCut);
        EXPECT_EQ(whole.bReusable, c.bReusable);
        EXPECT_EQ(whole.strRest, c.strRest);

        // For the row with no input this stays empty and Feed isn't called at all, while the whole
        // read feeds an empty string. Both must end alike.
        std::vector<std::string> bytes;
        for (char ch : c.strInput)
            bytes.emplace_back(1, ch);
        EXPECT_EQ(Read(c, bytes), whole) << "one byte at a time";
        // Both ends are included, so an empty piece also comes first and last: an input of 10
        // bytes is cut in 11 ways.
        for (std::size_t n = 0; n <= c.strInput.size(); ++n) {
            EXPECT_EQ(Read(c, {c.strInput.substr(0, n), c.strInput.substr(n)}), whole)
                << "cut at " << n;
        }
    }
}

using Fields = std::tuple<std::string, int, std::string, std::string, std::string, std::string,
                          std::int64_t, std::string>;

// Takes the text by value because ParseResponse gets a pointer to writable characters; whatever it
// does to them stays in this copy. The order of the results must match Fields, as a test below
// picks the status by its index.
Fields ParsedFields(std::string strText) {
    CAnswer answer;
    ParseResponse(strText.data(), FALSE, &answer);
    return {answer.m_strVersion,     answer.m_nStatus,      answer.m_strStatus,
            answer.m_strModified,    answer.m_strLocation,  answer.m_strETag,
            answer.m_nContentLength, answer.m_strRetryAfter};
}

// The header the reader hands over is judged as the whole answer would be.
TEST(ResponseReaderTest, HeaderParsesAsTheWholeAnswer) {
    // The answers differ in their line ends. The third mixes a bare LF with CRLF around its blank
    // line, where the reader and ParseResponse must still come to the same fields.
    const std::string astrAnswers[] = {
        "HTTP/1.1 301 Moved\r\nLocation: http://h/new\r\nETag: \"x\"\r\nContent-Length: "
        "3\r\n\r\nabc",
        "HTTP/1.0 200 OK\nLast-Modified: Thu, 17 Aug 1995 12:30:45 GMT\n\nbody",
        "HTTP/1.1 200 OK\r\nContent-Length: 3\n\r\n\r\nabc",
        "HTTP/1.1 503 Busy\r\nRetry-After: 5\r\nConnection: close\r\n\r\n",
    };
    for (const std::string& strAnswer : astrAnswers) {
        SCOPED_TRACE(strAnswer);
        CResponseReader reader("GET", kKeepAll);
        reader.Feed(strAnswer);
        // The second and fourth answers give no length, so their bodies run until the connection
        // closes.
        reader.End();
        // Stops the test when the header is incomplete, since comparing fields of a partial header
        // would say nothing.
        ASSERT_TRUE(reader.HeaderComplete());
        // The right side still has the body behind the blank line, which must not change any of
        // the fields.
        EXPECT_EQ(ParsedFields(reader.Header()), ParsedFields(strAnswer));
    }
    // After interim answers, the final one's header.
    CResponseReader reader("HEAD");
    // HEAD lets the answer end with its header, so the limits can be left at their defaults.
    reader.Feed("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 404 Gone\r\nETag: e\r\n\r\n");
    // The status line and fields of the 100 answer are gone: the header starts at the final
    // answer.
    EXPECT_EQ(reader.Header(), "HTTP/1.1 404 Gone\r\nETag: e\r\n\r\n");
    EXPECT_EQ(std::get<1>(ParsedFields(reader.Header())), 404);
}

// What a next request's reader makes of the bytes the first did not take.
TEST(ResponseReaderTest, SecondAnswerReadFromTheRest) {
    const std::string strBoth =
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
        "3\r\nabc\r\n0\r\n\r\n"
        "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\nnope";
    CResponseReader first("GET", kKeepAll);
    std::size_t nTaken = 0;
    // nTaken receives how much of this call's input was used: 47 bytes of header, 8 for the chunk
    // and 5 for the last one, 60 in all. The next answer starts right there.
    EXPECT_EQ(first.Feed(strBoth, &nTaken), Step::done);
    EXPECT_EQ(first.Body(), "abc");
    CResponseReader second("GET", kKeepAll);
    // The view points into strBoth without copying it, so strBoth has to outlive the call.
    EXPECT_EQ(second.Feed(std::string_view(strBoth).substr(nTaken)), Step::done);
    EXPECT_EQ(second.Status(), 404);
    EXPECT_EQ(second.Body(), "nope");
    EXPECT_TRUE(second.Reusable());
    // The count starts anew with each reader: here it is the 49 bytes of the second answer, not a
    // position in strBoth.
    EXPECT_EQ(second.Taken(), strBoth.size() - nTaken);
}

TEST(ResponseReaderTest, FieldValuesAndTheEnd) {
    CResponseReader reader("GET", kKeepAll);
    // Vary comes twice, in different case, and its second value goes on in a line that starts with
    // a blank. The lines are joined to "b, c", and the two fields to "a, b, c".
    reader.Feed(
        "HTTP/1.1 200 OK\r\ncontent-encoding: gzip\r\nVary: a\r\nVARY: b,\r\n c\r\n"
        "Content-Length: 1\r\n\r\nx");
    EXPECT_EQ(reader.FieldValue("Content-Encoding"), "gzip");
    EXPECT_EQ(reader.FieldValue("Vary"), "a, b, c");
    EXPECT_EQ(reader.FieldValue("Content-Type"), "");
    EXPECT_EQ(reader.ContentLength(), 1);
    EXPECT_TRUE(reader.Reusable());
    // The server closing it afterwards: the answer stands, the connection does not.
    EXPECT_EQ(reader.End(), Step::done);
    // Reuse depends on the connection as well as on the answer, so it has to be asked again after
    // End().
    EXPECT_FALSE(reader.Reusable());
    // Taken body handed over; the limit still counts it.
    CResponseReader limited("GET", {.m_nKeep = 3, .m_nDrain = 10});
    // The body has 5 bytes, 3 of which may be kept. These first two fit.
    limited.Feed("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nab");
    EXPECT_EQ(limited.TakeBody(), "ab");
    limited.Feed("cde");
    // The 2 bytes handed over still count, so there is room for 1 more: "c" is kept and "de" is
    // drained. Body() holds just what came after TakeBody().
    EXPECT_EQ(limited.Body(), "c");
    // Counts the whole body, whether handed over, still held or drained: 2 + 1 + 2.
    EXPECT_EQ(limited.BodyRead(), 5u);
    // Draining 2 bytes is within the bound of 10, so the answer was read to its end and the
    // connection can carry another.
    EXPECT_TRUE(limited.Reusable());
}

}  // namespace
