// CH2Session against the scripted HTTP/2 server: streams within the limits,
// answers read as HTTP/1.1 answers are, GOAWAY, RST_STREAM, bodies over
// their limit, connection errors.
#include "retrieval/h2_session.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "retrieval/retrieval.h"
#include "support/scripted_h2_server.h"

namespace {

using End = CH2Result::End;

// These two are answered on a single stream: a refused stream was not processed by the server, so
// ResetStreams expects a retry for it, while an internal error ends the stream for good.
constexpr std::uint32_t kRefusedStream = 0x7;
constexpr std::uint32_t kInternalError = 0x2;
constexpr std::uint32_t kEnhanceYourCalm = 0xb;

// Turns an end into a word, so that a failed EXPECT_STREQ prints "cut" against "complete" rather
// than bare enum values. The switch has no default, which lets a compiler warn when a new End is
// not named here; a value outside the enum gives "?".
const char* EndName(End end) {
    switch (end) {
        case End::complete:
            return "complete";
        case End::cut:
            return "cut";
        case End::cancelled:
            return "cancelled";
        case End::retry:
            return "retry";
        case End::reset:
            return "reset";
        case End::failed:
            return "failed";
    }
    return "?";
}

// The defaults suit tests that care only about the header: a HEAD answer carries no body, so a
// limit of 0 cuts nothing off. A GET needs a limit of its own, since with 0 any body ends the
// stream as cut.
CH2Request Request(const std::string& strPath, const std::string& strMethod = "HEAD",
                   std::size_t nBodyLimit = 0) {
    CH2Request request;
    request.strMethod = strMethod;
    request.strAuthority = "h.test";
    request.strPath = strPath;
    request.nBodyLimit = nBodyLimit;
    return request;
}

// A client and a server that have exchanged their SETTINGS.
struct Pair {
    // Each side gets its own stream limit. The server's has to be in place before Start(), where
    // the SETTINGS are exchanged; tests that change other server members or add answers also do so
    // before they call Start().
    explicit Pair(int nMaxStreams, std::uint32_t nServerMax = 100) : client(nMaxStreams) {
        server.m_nMaxStreams = nServerMax;
    }
    // The ASSERT macros need a void function and return from this one only, so after a failure
    // here the calling test still runs on.
    void Start() {
        ASSERT_TRUE(server.Start());
        ASSERT_TRUE(client.Start());
        Exchange(client, server);
    }
    // Every result so far, by stream.
    std::map<std::int32_t, CH2Result>& Results() {
        // Takes what has ended since the last call and adds it to the member map. The same map is
        // returned each time, so a reference held by a test also shows what later calls add.
        for (CH2Result& result : client.TakeResults()) {
            // A stream has one end. The check comes before the assignment below, which would
            // silently replace the earlier result.
            EXPECT_EQ(results.count(result.nStream), 0u) << "stream " << result.nStream << " twice";
            results[result.nStream] = std::move(result);
        }
        return results;
    }
    CH2Session client;
    CScriptedH2Server server;
    std::map<std::int32_t, CH2Result> results;
};

using Fields = std::tuple<int, std::string, std::string, time64, std::string, BOOL, std::string,
                          BOOL, std::string, std::string, std::int64_t>;

// Packs the parsed parts of an answer into a tuple, so that one EXPECT_EQ compares them all. The
// version is left out because it must differ between the two protocols; the test checks it
// separately.
Fields FieldsOf(const CAnswer& a) {
    return {a.m_nStatus,       a.m_strStatus,  a.m_strModified,   a.m_tModified,
            a.m_strLocation,   a.m_bChallenge, a.m_strRealm,      a.m_bProxyChallenge,
            a.m_strProxyRealm, a.m_strETag,    a.m_nContentLength};
}

// The text is taken by value because the parser wants a writable buffer; whatever it does there
// leaves the caller's string alone.
CAnswer Parse(std::string strText) {
    CAnswer answer;
    ParseResponse(strText.data(), FALSE, &answer);
    return answer;
}

// Pins the exact text built from a status and its fields. A code without a reason ends right after
// its digits, with no space, and an empty value keeps the space after its colon. CR and LF each
// become one space, so "/a\r\nlocation: /b" comes out with two spaces in the middle.
TEST(H2SessionTest, AnswerHeaderText) {
    struct Case {
        int nStatus;
        std::vector<CH2Field> fields;
        const char* pszText;
    };
    const std::vector<Case> cases = {
        {200, {{"etag", "\"a\""}, {"x", ""}}, "HTTP/2 200 OK\r\netag: \"a\"\r\nx: \r\n\r\n"},
        {418, {}, "HTTP/2 418\r\n\r\n"},
        // A code as nghttp2 lets it through (":status: 003"), three digits still.
        {3, {}, "HTTP/2 003\r\n\r\n"},
        // A line break in a value never makes a line of its own.
        {200,
         {{"location", "/a\r\nlocation: /b"}},
         "HTTP/2 200 OK\r\nlocation: /a  location: /b\r\n\r\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AnswerHeaderText(c.nStatus, c.fields), c.pszText);
}

TEST(H2SessionTest, AnswersReadAsTheSameAnswerOverHttp11) {
    // Fixes the time zone, so that results that go through the C library's local time do not
    // depend on the machine. tzset() makes the library read the changed variable; the setting
    // stays for the rest of the process.
    setenv("TZ", "UTC", 1);
    tzset();
    const std::string strDate = "Thu, 17 Aug 1995 12:30:45 GMT";
    struct Case {
        const char* pszPath;
        CH2Reply reply;
        std::string strHttp11;  // the same answer as an HTTP/1.1 server sends it
    };
    const std::vector<Case> cases = {
        {"/modified",
         {.fields = {{"last-modified", strDate}, {"etag", "\"abc\""}, {"content-length", "1234"}}},
         "HTTP/1.1 200 OK\r\nLast-Modified: " + strDate +
             "\r\nETag: \"abc\"\r\nContent-Length: 1234\r\n\r\n"},
        {"/moved",
         {.nStatus = 301, .fields = {{"location", "https://h.test/new"}}},
         "HTTP/1.1 301 Moved Permanently\r\nLocation: https://h.test/new\r\n\r\n"},
        {"/private",
         {.nStatus = 401, .fields = {{"www-authenticate", "Basic realm=\"Two Words\""}}},
         "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"Two Words\"\r\n\r\n"},
        {"/early-hints",
         {.fields = {{"etag", "W/\"1\""}}, .interim = {103}},
         "HTTP/1.1 200 OK\r\nETag: W/\"1\"\r\n\r\n"},
        {"/gone", {.nStatus = 404}, "HTTP/1.1 404 Not Found\r\n\r\n"},
        // No standard reason: none, as an HTTP/1.1 server without one.
        {"/odd", {.nStatus = 599, .fields = {{"x", "y"}}}, "HTTP/1.1 599\r\nX: y\r\n\r\n"},
    };
    // Whole, and in pieces of 7 bytes each way.
    for (std::size_t nChunk : {std::size_t(1) << 20, std::size_t(7)}) {
        // Each chunk size gets a fresh connection, and eight streams leave room for the six cases
        // at once. Pieces of 7 bytes are shorter than the 9-byte header of an HTTP/2 frame, so
        // even frame headers arrive split.
        Pair pair(8);
        for (const Case& c : cases)
            pair.server.Answer(c.pszPath, c.reply);
        pair.Start();
        // Results are known by stream id only, so this leads back to the case. The pointers stay
        // good because cases is const and outlives the loop.
        std::map<std::int32_t, const Case*> byStream;
        for (const Case& c : cases) {
            std::int32_t nStream = pair.client.Submit(Request(c.pszPath));
            ASSERT_GT(nStream, 0) << c.pszPath;
            byStream[nStream] = &c;
        }
        Exchange(pair.client, pair.server, nChunk);
        // This call also moves the results into pair.results, which the loop below reads directly.
        ASSERT_EQ(pair.Results().size(), cases.size());
        for (const auto& [nStream, result] : pair.results) {
            const Case& c = *byStream[nStream];
            SCOPED_TRACE(c.pszPath);
            EXPECT_STREQ(EndName(result.end), "complete");
            CAnswer h2 = Parse(result.strHeader);
            EXPECT_EQ(h2.m_strVersion, "HTTP/2");
            EXPECT_EQ(FieldsOf(h2), FieldsOf(Parse(c.strHttp11)));
        }
    }
}

TEST(H2SessionTest, RequestAsTheServerSeesIt) {
    Pair pair(1);
    pair.Start();
    CH2Request request = Request("/a?q=1", "GET");
    request.fields = {{"Authorization", "Basic dTpw"},
                      {"Host", "h.test"},
                      {"Connection", "close"},
                      {"If-None-Match", "\"x\""}};
    ASSERT_GT(pair.client.Submit(request), 0);
    Exchange(pair.client, pair.server);
    ASSERT_EQ(pair.server.m_requests.size(), 1u);
    const CScriptedH2Server::CRequest& seen = pair.server.m_requests[0];
    EXPECT_EQ(seen.strMethod, "GET");
    EXPECT_EQ(seen.strScheme, "https");
    EXPECT_EQ(seen.strAuthority, "h.test");
    EXPECT_EQ(seen.strPath, "/a?q=1");
    // Names in lower case; Host and the connection's own fields left out.
    const std::vector<CH2Field> expected = {{"authorization", "Basic dTpw"},
                                            {"if-none-match", "\"x\""}};
    // Compares whole vectors, so the order of the fields counts as well as their names and values.
    EXPECT_EQ(seen.fields, expected);

    // A line break in a value is never sent.
    CH2Request bad = Request("/b");
    // Were this value sent as it is, it would read as two fields in HTTP/1.1 text. Submit turns
    // the whole request down instead of mending it, and the authority below is held to the same
    // rule.
    bad.fields = {{"Authorization", "Basic x\r\nX-Injected: 1"}};
    EXPECT_EQ(pair.client.Submit(bad), CH2Session::kBadRequest);
    bad = Request("/b");
    bad.strAuthority = "h.test\r\nx";
    EXPECT_EQ(pair.client.Submit(bad), CH2Session::kBadRequest);
    // Gives anything wrongly queued the chance to reach the server; the count of requests must
    // still be 1.
    Exchange(pair.client, pair.server);
    EXPECT_EQ(pair.server.m_requests.size(), 1u);

    // PING is answered without the owner.
    pair.server.SendPing();
    Exchange(pair.client, pair.server);
    EXPECT_EQ(pair.server.m_nPingAcks, 1);
}

// The smaller of the two limits holds: owner 4 and server 2 give 2, owner 3 and server 100 give 3,
// owner 1 and server 10 give 1.
TEST(H2SessionTest, StreamsLimitedByOwnerAndServer) {
    struct Case {
        int nOwner;
        std::uint32_t nServer;
        int nExpected;
    };
    for (const Case& c : {Case{4, 2, 2}, Case{3, 100, 3}, Case{1, 10, 1}}) {
        SCOPED_TRACE(testing::Message() << "owner " << c.nOwner << ", server " << c.nServer);
        Pair pair(c.nOwner, c.nServer);
        // Held answers keep the streams open, so the limit is really reached rather than freed by
        // quick replies.
        pair.server.Answer("/slow", {.bHold = true});
        pair.Start();
        EXPECT_EQ(pair.client.ServerMaxStreams(), c.nServer);
        EXPECT_EQ(pair.client.Room(), c.nExpected);
        int nSubmitted = 0;
        // Nothing is exchanged during this loop, so a stream must count against the limit from its
        // Submit on, not from when its bytes go out.
        while (pair.client.Submit(Request("/slow")) > 0)
            ++nSubmitted;
        EXPECT_EQ(nSubmitted, c.nExpected);
        // Being full is only for now, hence kNotNow; kNever is for a connection that takes no more
        // streams at all.
        EXPECT_EQ(pair.client.Submit(Request("/slow")), CH2Session::kNotNow);
        Exchange(pair.client, pair.server);
        EXPECT_EQ(pair.server.m_nMostOpen, c.nExpected);

        // Each answer makes room for one more.
        pair.server.Release("/slow");
        Exchange(pair.client, pair.server);
        EXPECT_EQ(pair.Results().size(), static_cast<std::size_t>(c.nExpected));
        EXPECT_EQ(pair.client.Room(), c.nExpected);
        EXPECT_GT(pair.client.Submit(Request("/slow")), 0);
        Exchange(pair.client, pair.server);
        pair.server.Release("/slow");
        Exchange(pair.client, pair.server);
        for (const auto& [nStream, result] : pair.Results())
            EXPECT_STREQ(EndName(result.end), "complete") << nStream;
        // With a limit of 2 this makes 3 results in all, while the server's high mark below stays
        // at 2: the extra stream took a freed place.
        EXPECT_EQ(pair.results.size(), static_cast<std::size_t>(c.nExpected + 1));
        EXPECT_EQ(pair.server.m_nMostOpen, c.nExpected);
        EXPECT_EQ(pair.client.InFlight(), 0);
    }
}

// The server sends GOAWAY after two requests, naming stream 3 as the last. Streams 1 and 3 get
// their answers; 5 and 7 lie above that id, were not processed, and so can be sent again on
// another connection.
TEST(H2SessionTest, GoawayFinishesStreamsUpToItsLastIdAndRetriesTheOthers) {
    Pair pair(4);
    pair.server.m_nGoawayAfter = 2;
    pair.Start();
    std::vector<std::int32_t> streams;
    for (int i = 0; i < 4; ++i)
        streams.push_back(pair.client.Submit(Request("/p" + std::to_string(i))));
    // Streams opened by a client have odd ids that rise by two, in the order of the Submit calls.
    // The other tests count on this when they expect 1 and then 3.
    EXPECT_EQ(streams, (std::vector<std::int32_t>{1, 3, 5, 7}));
    Exchange(pair.client, pair.server);

    EXPECT_TRUE(pair.client.GoawayReceived());
    EXPECT_EQ(pair.client.GoawayLastStream(), 3);
    auto& results = pair.Results();
    ASSERT_EQ(results.size(), 4u);
    EXPECT_STREQ(EndName(results[1].end), "complete");
    EXPECT_STREQ(EndName(results[3].end), "complete");
    // No answer was scripted for these paths, and the scripted server then replies 404. That is
    // still a complete answer to the session.
    EXPECT_EQ(Parse(results[3].strHeader).m_nStatus, 404);
    for (std::int32_t nStream : {5, 7}) {
        EXPECT_STREQ(EndName(results[nStream].end), "retry") << nStream;
        EXPECT_TRUE(results[nStream].strHeader.empty());
    }
    // No new stream on this connection, and nothing more to wait for.
    EXPECT_EQ(pair.client.Submit(Request("/more")), CH2Session::kNever);
    EXPECT_EQ(pair.client.Room(), 0);
    // Wanting neither to read nor to write is how the session shows its owner that the connection
    // is done.
    EXPECT_FALSE(pair.client.WantRead());
    EXPECT_FALSE(pair.client.WantWrite());
}

TEST(H2SessionTest, GoawayWithAnErrorThenTheClose) {
    Pair pair(4);
    pair.server.Answer("/slow", {.bHold = true});
    pair.Start();
    ASSERT_EQ(pair.client.Submit(Request("/slow")), 1);
    ASSERT_EQ(pair.client.Submit(Request("/slow")), 3);
    Exchange(pair.client, pair.server);
    // Last id 1 with an error code: stream 3 may be retried, stream 1 may still be answered.
    pair.server.SendGoaway(1, kEnhanceYourCalm);
    Exchange(pair.client, pair.server);
    // Above the last id at once; below it the stream waits for its answer.
    auto& results = pair.Results();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_STREQ(EndName(results[3].end), "retry");
    EXPECT_TRUE(pair.client.WantRead());

    // 0 means there is no socket error to report, so the reason is made from the error code the
    // GOAWAY brought. The results reference taken above sees the new entry once Results() is
    // called again.
    pair.client.ConnectionClosed(0);
    ASSERT_EQ(pair.Results().size(), 2u);
    EXPECT_STREQ(EndName(results[1].end), "failed");
    EXPECT_EQ(results[1].strReason, "HTTP/2 connection ended by the server (ENHANCE_YOUR_CALM)");
    EXPECT_FALSE(pair.client.WantRead());
}

// The code decides the end: a refused stream becomes a retry with no reason to show, another error
// a reset with its name spelled out. In both cases the code itself is kept in nErrorCode, and the
// neighbouring stream is untouched.
TEST(H2SessionTest, ResetStreams) {
    struct Case {
        std::uint32_t nCode;
        End end;
        std::string strReason;
    };
    for (const Case& c :
         {Case{kRefusedStream, End::retry, ""},
          Case{kInternalError, End::reset, "HTTP/2 stream reset by the server (INTERNAL_ERROR)"}}) {
        SCOPED_TRACE(c.nCode);
        Pair pair(2);
        pair.server.Answer("/reset", {.nResetCode = c.nCode});
        pair.server.Answer("/fine", {});
        pair.Start();
        ASSERT_EQ(pair.client.Submit(Request("/reset")), 1);
        ASSERT_EQ(pair.client.Submit(Request("/fine")), 3);
        Exchange(pair.client, pair.server);
        auto& results = pair.Results();
        ASSERT_EQ(results.size(), 2u);
        EXPECT_STREQ(EndName(results[1].end), EndName(c.end));
        EXPECT_EQ(results[1].nErrorCode, c.nCode);
        EXPECT_EQ(results[1].strReason, c.strReason);
        // The connection stays.
        EXPECT_STREQ(EndName(results[3].end), "complete");
        EXPECT_GT(pair.client.Submit(Request("/fine")), 0);
    }
}

TEST(H2SessionTest, BodyKeptUpToItsLimit) {
    // More than a stream's and the connection's first window (64 KiB): cut
    // bodies must not hold up the ones that follow.
    const std::size_t nSize = 100000;
    const std::string strBody(nSize, 'b');
    struct Case {
        const char* pszMethod;
        std::size_t nLimit;
        End end;
        std::size_t nKept;
    };
    // With room for one stream only, every case also proves that the one before it was closed, cut
    // or not; otherwise its Submit would not give an id.
    Pair pair(1);
    pair.server.Answer("/body",
                       {.fields = {{"content-length", std::to_string(nSize)}}, .strBody = strBody});
    pair.Start();
    // The limit itself is still allowed: 100000 bytes under a limit of 100000 are complete, under
    // 99999 they are cut. A limit of 0 cuts a GET at once, but a HEAD is complete, since no body
    // follows although content-length names one.
    for (const Case& c :
         {Case{"GET", 10, End::cut, 10}, Case{"GET", 0, End::cut, 0},
          Case{"GET", nSize, End::complete, nSize}, Case{"HEAD", 0, End::complete, 0},
          Case{"GET", nSize - 1, End::cut, nSize - 1}}) {
        SCOPED_TRACE(testing::Message() << c.pszMethod << " limit " << c.nLimit);
        std::int32_t nStream = pair.client.Submit(Request("/body", c.pszMethod, c.nLimit));
        ASSERT_GT(nStream, 0);
        Exchange(pair.client, pair.server);
        CH2Result& result = pair.Results()[nStream];
        EXPECT_STREQ(EndName(result.end), EndName(c.end));
        EXPECT_EQ(result.strBody.size(), c.nKept);
        EXPECT_EQ(result.strBody, strBody.substr(0, c.nKept));
        // The header is whole whatever became of the body.
        EXPECT_EQ(Parse(result.strHeader).m_nContentLength, static_cast<std::int64_t>(nSize));
    }
    // One connection throughout, and nothing left open.
    EXPECT_EQ(pair.server.m_requests.size(), 5u);
    EXPECT_EQ(pair.server.m_nOpen, 0);
    EXPECT_EQ(pair.client.InFlight(), 0);
}

TEST(H2SessionTest, HeaderListOverItsLimitResetsTheStream) {
    // Many copies of one field: a few bytes each on the wire (HPACK), a big list.
    CH2Reply reply;
    // HTTP/2 counts a field as name, value and 32 bytes more, so this list comes to 100 * (8 +
    // 1000 + 32) = 104000 bytes.
    for (int i = 0; i < 100; ++i)
        reply.fields.emplace_back("x-filler", std::string(1000, 'f'));
    Pair pair(2);
    pair.server.Answer("/big", reply);
    pair.server.Answer("/fine", {});
    pair.Start();
    ASSERT_EQ(pair.client.Submit(Request("/big")), 1);
    Exchange(pair.client, pair.server);
    // Sent only after the big answer was refused, to show that just the stream was given up and
    // the connection still carries answers.
    ASSERT_EQ(pair.client.Submit(Request("/fine")), 3);
    Exchange(pair.client, pair.server);
    auto& results = pair.Results();
    ASSERT_EQ(results.size(), 2u);
    EXPECT_STREQ(EndName(results[1].end), "reset");
    EXPECT_EQ(results[1].strReason, "Answer header too long");
    // An oversized header is dropped whole; no part of it is handed on.
    EXPECT_TRUE(results[1].strHeader.empty());
    EXPECT_STREQ(EndName(results[3].end), "complete");
}

TEST(H2SessionTest, ConnectionErrorMidStreamFailsEveryOpenStream) {
    Pair pair(3);
    // The server sends this header and then breaks the protocol. Such an error belongs to the
    // connection, so the waiting stream 1 fails along with stream 3.
    pair.server.Answer("/broken", {.fields = {{"etag", "\"e\""}}, .bBreakAfterHeader = true});
    pair.server.Answer("/slow", {.bHold = true});
    pair.Start();
    ASSERT_EQ(pair.client.Submit(Request("/slow")), 1);
    ASSERT_EQ(pair.client.Submit(Request("/broken")), 3);
    Exchange(pair.client, pair.server);

    auto& results = pair.Results();
    ASSERT_EQ(results.size(), 2u);
    for (const auto& [nStream, result] : results) {
        SCOPED_TRACE(nStream);
        EXPECT_STREQ(EndName(result.end), "failed");
        // rfind from position 0 can match at the start only, so this checks the prefix and leaves
        // the detail in the brackets open.
        EXPECT_EQ(result.strReason.rfind("HTTP/2 protocol error (", 0), 0u) << result.strReason;
    }
    // The header that came before the error is there to judge.
    EXPECT_EQ(Parse(results[3].strHeader).m_strETag, "\"e\"");
    EXPECT_TRUE(results[1].strHeader.empty());
    // The session keeps the same reason that it gave to the streams.
    EXPECT_EQ(pair.client.FailureReason(), results[1].strReason);
    // Our GOAWAY told the server; the connection takes nothing more.
    EXPECT_TRUE(pair.server.m_bGoawayReceived);
    EXPECT_FALSE(pair.client.WantRead());
    EXPECT_FALSE(pair.client.WantWrite());
    EXPECT_EQ(pair.client.Submit(Request("/slow")), CH2Session::kNever);
    // After a failure further bytes are turned down, whatever they are.
    EXPECT_FALSE(pair.client.Receive("x", 1));
}

// The client faces a peer that answers in HTTP/1.1. It needs no server object: its output is
// simply marked as sent, and the bytes are fed in by hand. The request goes in before any SETTINGS
// from the server and must still get a result.
TEST(H2SessionTest, GarbageFromTheStartFailsTheConnection) {
    CH2Session client(2);
    ASSERT_TRUE(client.Start());
    ASSERT_EQ(client.Submit(Request("/a")), 1);
    client.Sent(client.Output().size());
    const std::string strGarbage = "HTTP/1.1 200 OK\r\n\r\n";
    EXPECT_FALSE(client.Receive(strGarbage.data(), strGarbage.size()));
    auto results = client.TakeResults();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_STREQ(EndName(results[0].end), "failed");
    EXPECT_FALSE(results[0].strReason.empty());
}

TEST(H2SessionTest, CancelAndClose) {
    Pair pair(2);
    pair.server.Answer("/slow", {.bHold = true});
    pair.Start();
    ASSERT_EQ(pair.client.Submit(Request("/slow")), 1);
    ASSERT_EQ(pair.client.Submit(Request("/slow")), 3);
    Exchange(pair.client, pair.server);

    // Reported at once; the stream's room comes back once the reset went out.
    pair.client.Cancel(1);
    auto& results = pair.Results();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_STREQ(EndName(results[1].end), "cancelled");
    Exchange(pair.client, pair.server);
    // The server saw the reset for stream 1, so only stream 3 is open on either side.
    EXPECT_EQ(pair.server.m_nOpen, 1);
    EXPECT_EQ(pair.client.InFlight(), 1);
    pair.client.Cancel(1);  // ended already: nothing
    EXPECT_EQ(pair.Results().size(), 1u);

    // The connection breaks: what is open fails with the socket's error.
    pair.client.ConnectionClosed(10054);
    // The socket's error number is passed on unchanged in nSocketError, and strReason stays empty;
    // compare the close with 0 after a GOAWAY, where the session supplies the words.
    ASSERT_EQ(pair.Results().size(), 2u);
    EXPECT_STREQ(EndName(results[3].end), "failed");
    EXPECT_EQ(results[3].nSocketError, 10054);
    EXPECT_TRUE(results[3].strReason.empty());
    EXPECT_EQ(pair.client.Submit(Request("/slow")), CH2Session::kNever);
}

// Shutdown sends GOAWAY at once and refuses new streams, but the session goes on reading for the
// stream already open. Only when that answer is in does it want neither to read nor to write.
TEST(H2SessionTest, ShutdownEndsTheConnectionOnceStreamsFinish) {
    Pair pair(2);
    pair.server.Answer("/slow", {.bHold = true});
    pair.Start();
    ASSERT_EQ(pair.client.Submit(Request("/slow")), 1);
    pair.client.Shutdown();
    Exchange(pair.client, pair.server);
    EXPECT_TRUE(pair.server.m_bGoawayReceived);
    EXPECT_EQ(pair.client.Submit(Request("/slow")), CH2Session::kNever);
    EXPECT_TRUE(pair.client.WantRead());
    pair.server.Release("/slow");
    Exchange(pair.client, pair.server);
    EXPECT_STREQ(EndName(pair.Results()[1].end), "complete");
    EXPECT_FALSE(pair.client.WantRead());
    EXPECT_FALSE(pair.client.WantWrite());
}

}  // namespace
