/*
 * Checks the asynchronous socket from its owner's side: which notifications come, in what order
 * and how often, and what calls return in between. A typical test creates a CTestSocket, sets its
 * handlers, calls Connect and runs the event loop until the socket's log shows the awaited entry,
 * then runs it a little longer so that a surplus notification would show up. The far end is a
 * scripted server or a plain POSIX socket, and names are answered by a scripted resolver where a
 * test needs control over lookups. Loop, resolver and helper-thread setting are process-wide, so
 * the fixture resets them around each parameterized test.
 */
#include "platform/async_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "platform/loop_helpers.h"
#include "platform/resolver.h"
#include "platform/socket_layer.h"
#include "support/scripted_resolver.h"
#include "support/scripted_server.h"

namespace {

using namespace std::chrono_literals;

// Compared byte for byte with what the server received, so a lost, doubled or reordered send
// shows. The empty line at the end closes the HTTP header block.
const std::string kRequest = "HEAD /page.htm HTTP/1.0\r\nAccept: */*\r\n\r\n";
const std::string kAnswer = "HTTP/1.0 200 OK\r\nLast-Modified: x\r\n\r\n";

// Every case with the calls on the loop, and again with connect and end
// handed to helper threads (as a run with many connections does).
class AsyncSocketTest : public testing::TestWithParam<bool> {
  protected:
    // A new loop for each test, so no watch or idle handler of an earlier one is carried over. The
    // parameter picks the mode before any socket exists.
    void SetUp() override {
        CEventLoop::Install(CEventLoop::CreatePollLoop());
        CAsyncSocket::UseHelperThreads(GetParam());
    }
    void TearDown() override {
        // Runs after the test's own locals are gone, so a resolver a test had installed no longer
        // exists by now; the installed pointer is cleared before the next test can look up a name.
        CAsyncSocket::UseHelperThreads(false);
        CResolver::Install(nullptr);
        CEventLoop::Install(CEventLoop::CreatePollLoop());
    }
};

// A listener on [::1]; Open is false when the machine has no IPv6 loopback.
class CLoopbackV6Listener {
  public:
    ~CLoopbackV6Listener() {
        if (m_fd >= 0) close(m_fd);
    }
    bool Open() {
        m_fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The zeroed address leaves the port at 0, which lets the kernel pick a free one;
        // getsockname reads it back for Port().
        sockaddr_in6 addr{};
        addr.sin6_family = AF_INET6;
        addr.sin6_addr = in6addr_loopback;
        socklen_t nLen = sizeof addr;
        // Stops at the first step that fails. The descriptor, if there is one, is left to the
        // destructor, and the port stays 0.
        if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            listen(m_fd, 8) != 0 ||
            getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &nLen) != 0)
            return false;
        m_nPort = ntohs(addr.sin6_port);
        return true;
    }
    std::uint16_t Port() const { return m_nPort; }
    // Takes the connection waiting, answers it with the text and closes it.
    bool AnswerOne(const std::string& strText) {
        // This accept blocks, and the loop doesn't run meanwhile, so call it only once the client
        // is known to be connected.
        int fd = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return false;
        // Only a send of the whole text counts as success. MSG_NOSIGNAL turns a vanished peer into
        // an error return instead of a SIGPIPE that would end the test program.
        bool bSent = send(fd, strText.data(), strText.size(), MSG_NOSIGNAL) ==
                     static_cast<ssize_t>(strText.size());
        close(fd);
        return bSent;
    }

  private:
    int m_fd = -1;
    std::uint16_t m_nPort = 0;
};

// The web socket's way: send on connect, read everything, stop at the close.
void ActLikeAClient(CTestSocket& sock) {
    sock.onConnect = [](CTestSocket& s, int nError) {
        if (nError == 0) s.Send(kRequest.data(), static_cast<int>(kRequest.size()));
    };
    sock.onReceive = [](CTestSocket& s, int) { s.ReadAvailable(); };
}

TEST_P(AsyncSocketTest, ConnectsByAddressAndByName) {
    // The same run for a literal address and for a name that has to be looked up; the owner must
    // not notice a difference.
    for (const char* pszHost : {"127.0.0.1", "localhost"}) {
        SCOPED_TRACE(pszHost);
        CScriptedServer server;
        server.Push(CScript::Reply(kAnswer));
        CTestSocket sock;
        ActLikeAClient(sock);
        ASSERT_TRUE(sock.Create());
        EXPECT_GE(sock.m_hSocket, 0);
        // False with WSAEWOULDBLOCK is the normal start: the attempt is under way and its result
        // comes through the connect notification.
        EXPECT_FALSE(sock.Connect(pszHost, server.Port()));
        EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
        ASSERT_TRUE(RunUntil([&] { return sock.Count("close 0") > 0; }));
        // The extra time gives a second close or a late notification the chance to reach the log
        // before it is counted.
        RunFor(30ms);
        EXPECT_EQ(sock.strData, kAnswer);
        EXPECT_EQ(server.Requests(), std::vector<std::string>{kRequest});
        // Connect, then the write notification that follows it; the close comes once.
        ASSERT_GE(sock.log.size(), 3u);
        EXPECT_EQ(sock.log[0], "connect 0");
        EXPECT_EQ(sock.log[1], "send 0");
        EXPECT_EQ(sock.Count("close 0"), 1);
        // Together with the count of one, this shows that nothing is told after the close.
        EXPECT_EQ(sock.log.back(), "close 0");
    }
}

TEST_P(AsyncSocketTest, RefusedConnectionAndFailedLookup) {
    using Code = CNetFailure::Code;
    struct Case {
        const char* pszHost;
        int nError;
        Code code;  // of the socket's failure
    };
    // A refusal at a literal address, the same after a successful lookup, and a name the resolver
    // has no entry for.
    const Case cases[] = {
        {"127.0.0.1", WSAECONNREFUSED, Code::refused},
        {"refusing.example", WSAECONNREFUSED, Code::refused},
        {"nowhere.example", WSAHOST_NOT_FOUND, Code::hostNotFound},
    };
    CScriptedResolver resolver;
    resolver.Map("refusing.example", {"127.0.0.1"}).Install();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszHost);
        CTestSocket sock;
        ASSERT_TRUE(sock.Create());
        EXPECT_FALSE(sock.Failure());
        // A refusal may be told by Connect itself or later by notification, and both are accepted.
        // Only false with WSAEWOULDBLOCK goes on to wait; otherwise the code is checked at once,
        // before another call can replace the last error.
        if (sock.Connect(c.pszHost, RefusedPort()) || WSAGetLastError() != WSAEWOULDBLOCK) {
            EXPECT_EQ(WSAGetLastError(), c.nError);  // refused at once
            EXPECT_EQ(sock.Failure().code, c.code);
            continue;
        }
        ASSERT_TRUE(RunUntil([&] { return !sock.log.empty(); }));
        RunFor(20ms);
        // The whole log is compared: a failed connect is the only entry, with no send or close
        // notification after it.
        EXPECT_EQ(sock.log, std::vector<std::string>{"connect " + std::to_string(c.nError)});
        EXPECT_EQ(sock.Failure().code, c.code);
        EXPECT_FALSE(sock.ShutDown(2));  // what the controller does next: no harm
        EXPECT_EQ(WSAGetLastError(), WSAENOTCONN);
    }
}

TEST_P(AsyncSocketTest, ReadNotificationComesAgainOnlyAfterReceive) {
    CScriptedServer server;
    // The server talks first, without waiting for a request, and then holds the connection open,
    // so the only notifications to expect besides the connect and send ones are those for these
    // ten bytes.
    CScript script = CScript::Reply("0123456789");
    script.bReadRequest = false;
    script.bCloseAfter = false;
    server.Push(script);
    CTestSocket sock;
    ASSERT_TRUE(sock.Create());
    sock.Connect("127.0.0.1", server.Port());
    ASSERT_TRUE(RunUntil([&] { return sock.Count("receive 0") == 1; }));
    RunFor(50ms);  // data waits, but nobody has called Receive
    EXPECT_EQ(sock.Count("receive 0"), 1);

    // A peek shows without taking, and lets the next notification come.
    char buf[16] = {};
    // Any Receive, a peek too, allows the next notification. The two peeks run before the loop
    // does, so they bring one more notification between them, not two.
    EXPECT_EQ(sock.Receive(buf, 3, MSG_PEEK_FLAG), 3);
    EXPECT_EQ(sock.Receive(buf, 3, MSG_PEEK_FLAG), 3);
    EXPECT_EQ(std::string(buf, 3), "012");
    ASSERT_TRUE(RunUntil([&] { return sock.Count("receive 0") == 2; }));
    EXPECT_EQ(sock.Receive(buf, 4), 4);
    EXPECT_EQ(std::string(buf, 4), "0123");
    ASSERT_TRUE(RunUntil([&] { return sock.Count("receive 0") == 3; }));
    // Of the ten bytes four are gone, so a buffer of 16 gets the remaining six.
    EXPECT_EQ(sock.Receive(buf, sizeof buf), 6);
    EXPECT_EQ(std::string(buf, 6), "456789");
    // Nothing left on an open connection is an error with WSAEWOULDBLOCK; 0 is kept for the peer's
    // end. The call allows another notification, but as no data follows the count must stay at
    // three.
    EXPECT_EQ(sock.Receive(buf, sizeof buf), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    RunFor(30ms);
    EXPECT_EQ(sock.Count("receive 0"), 3);
    EXPECT_EQ(sock.Count("close 0"), 0);  // the server holds the connection open
}

TEST_P(AsyncSocketTest, PeerCloseAfterDataIsToldOnceWhenAllIsRead) {
    CScriptedServer server;
    CScript script;
    // The text comes in two pieces, so the reader finds the buffer empty in between and must not
    // take that for the end.
    script.pieces = {{"first,", 0}, {"second", 30}};
    server.Push(script);
    CTestSocket sock;
    ActLikeAClient(sock);
    ASSERT_TRUE(sock.Create());
    sock.Connect("127.0.0.1", server.Port());
    ASSERT_TRUE(RunUntil([&] { return sock.Count("close 0") == 1; }));
    RunFor(50ms);
    EXPECT_EQ(sock.strData, "first,second");
    EXPECT_EQ(sock.Count("close 0"), 1);
    // One notification for each of the two pieces and one to spare for the end of the stream.
    EXPECT_LE(sock.Count("receive 0"), 3);  // no storm of notifications at the end
}

// Once the peer has closed and all it sent is read, reads give 0 (again and
// again), a shutdown of both ways succeeds, a send after it is refused, and
// the peer sees a clean end (a FIN, no reset) when the socket is closed.
TEST_P(AsyncSocketTest, AfterThePeerHasEndedReadsGiveZeroAndTheEndIsClean) {
    // A plain listener instead of the scripted server, because the test has to end only the
    // sending side of the peer and later read for itself how the stream ends.
    int fdListen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fdListen, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t nLen = sizeof addr;
    ASSERT_EQ(bind(fdListen, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(fdListen, 4), 0);
    ASSERT_EQ(getsockname(fdListen, reinterpret_cast<sockaddr*>(&addr), &nLen), 0);

    CTestSocket sock;
    ActLikeAClient(sock);
    ASSERT_TRUE(sock.Create());
    sock.Connect("127.0.0.1", ntohs(addr.sin_port));
    // Blocks without the loop running, so it relies on Connect having started the attempt directly
    // or through a helper; the kernel completes the handshake by itself.
    const int fdPeer = accept4(fdListen, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(fdPeer, 0);
    // The answer and the peer's end of sending come together; it still reads.
    ASSERT_EQ(send(fdPeer, kAnswer.data(), kAnswer.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(kAnswer.size()));
    // Sends the FIN but leaves the peer able to read, which is how the request and the socket's
    // own end can still be checked below.
    ASSERT_EQ(shutdown(fdPeer, SHUT_WR), 0);
    ASSERT_TRUE(RunUntil([&] { return sock.bEof; }));
    EXPECT_EQ(sock.strData, kAnswer);
    char buf[16];
    // The end is a lasting state: each further read gives 0, a peek as well, and not
    // WSAEWOULDBLOCK.
    EXPECT_EQ(sock.Receive(buf, sizeof buf), 0);
    EXPECT_EQ(sock.Receive(buf, sizeof buf, MSG_PEEK_FLAG), 0);
    EXPECT_TRUE(sock.ShutDown(2));
    // The handle still exists after the shutdown, hence WSAESHUTDOWN and not WSAENOTSOCK. The
    // failed send must not disturb reading, which goes on giving 0.
    EXPECT_EQ(sock.Send("x", 1), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAESHUTDOWN);
    EXPECT_EQ(sock.Receive(buf, sizeof buf), 0);
    sock.Close();

    // The request, then a clean end of the stream.
    std::string strGot;
    // Bounds each recv to five seconds: if the end never came, the loop would leave with -1 and a
    // failed check instead of hanging the test.
    timeval tv{5, 0};
    setsockopt(fdPeer, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    for (;;) {
        ssize_t n = recv(fdPeer, buf, sizeof buf, 0);
        // 0 is the orderly end; -1 is a reset or the timeout, and the message then names the
        // errno.
        if (n <= 0) {
            EXPECT_EQ(n, 0) << std::strerror(errno);
            break;
        }
        strGot.append(buf, static_cast<std::size_t>(n));
    }
    // The request was sent before the shutdown and must still arrive whole.
    EXPECT_EQ(strGot, kRequest);
    close(fdPeer);
    close(fdListen);
}

// A handler that takes a little each time is told again while anything is
// left, what came in one piece or in several, also while the server holds the
// connection open; nothing is lost or doubled, and a close comes once, after
// the last byte.
TEST_P(AsyncSocketTest, AHandlerThatTakesALittleAtATimeIsToldAgainForTheRest) {
    std::string strBig;
    // Counting numbers make every stretch of the text different, so a lost or doubled piece can't
    // go unnoticed. "0," to "999," take 3890 bytes and 222 numbers of five bytes follow, which
    // makes exactly 5000.
    for (int i = 0; strBig.size() < 5000; ++i)
        strBig += std::to_string(i) + ",";
    for (bool bClose : {true, false}) {
        // From a few bytes, which need hundreds of reads, up to a size where the last read of the
        // text comes up short.
        for (std::size_t nPiece : {std::size_t{7}, std::size_t{100}, std::size_t{2000}}) {
            SCOPED_TRACE(std::to_string(nPiece) + (bClose ? " closed" : " held open"));
            CScriptedServer server;
            CScript script;
            script.pieces = {{strBig.substr(0, 3000), 0}, {strBig.substr(3000), 20}};
            script.bCloseAfter = bClose;
            server.Push(script);
            CTestSocket sock;
            sock.onConnect = [](CTestSocket& s, int) {
                s.Send(kRequest.data(), static_cast<int>(kRequest.size()));
            };
            // Exactly one Receive for each notification, so the rest can only arrive if the socket
            // tells again by itself. The size is captured by value, as the handler runs later from
            // the loop.
            sock.onReceive = [nPiece](CTestSocket& s, int) {
                std::string strBuf(nPiece, '\0');
                int n = s.Receive(strBuf.data(), static_cast<int>(nPiece));
                if (n > 0) s.strData.append(strBuf, 0, static_cast<std::size_t>(n));
            };
            ASSERT_TRUE(sock.Create());
            sock.Connect("127.0.0.1", server.Port());
            // With a closing server the wait includes the close, since all bytes may be read
            // before it is told. With the connection held open there is no close to wait for.
            ASSERT_TRUE(RunUntil([&] {
                return sock.strData.size() >= strBig.size() && (!bClose || sock.Count("close 0"));
            }));
            RunFor(30ms);
            // Compares inside EXPECT_TRUE so that a failure prints two sizes and not two texts of
            // 5000 bytes.
            EXPECT_TRUE(sock.strData == strBig) << sock.strData.size() << " of " << strBig.size();
            EXPECT_EQ(sock.Count("close 0"), bClose ? 1 : 0);
            // A notification takes at most nPiece bytes, so 5000 bytes need at least 5000 / 7 =
            // 714 of them, or 50 or 2 for the larger sizes.
            EXPECT_GE(sock.Count("receive 0"), static_cast<int>(strBig.size() / nPiece));
        }
    }
}

TEST_P(AsyncSocketTest, LargeSendToASlowReaderGoesOnAfterWouldBlock) {
    CScriptedServer server;
    CScript script = CScript::Reply("done");
    // The server is slow to read, so the 8 MiB fill the buffers on the way and a send has to block
    // at least once, which is checked below.
    script.nReadDelayMs = 200;
    server.Push(script);
    const std::string strBig = std::string(8 << 20, 'x') + "\r\n\r\n";
    std::size_t nSent = 0;
    int nWouldBlock = 0;
    CTestSocket sock;
    // Serves both onConnect and onSend. The position is kept in nSent outside the handler, so each
    // call goes on where the last one stopped, after a partial send too.
    auto sendMore = [&](CTestSocket& s, int) {
        while (nSent < strBig.size()) {
            int n = s.Send(strBig.data() + nSent, static_cast<int>(strBig.size() - nSent));
            if (n > 0) {
                nSent += static_cast<std::size_t>(n);
                continue;
            }
            // A send that takes nothing must say WSAEWOULDBLOCK. The handler then returns, and the
            // next send notification brings it back.
            EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
            ++nWouldBlock;
            return;
        }
    };
    sock.onConnect = sendMore;
    sock.onSend = sendMore;
    sock.onReceive = [](CTestSocket& s, int) { s.ReadAvailable(); };
    ASSERT_TRUE(sock.Create());
    sock.Connect("127.0.0.1", server.Port());
    // Allows more time than the default wait, as megabytes have to pass a reader that starts late.
    ASSERT_TRUE(RunUntil([&] { return sock.Count("close 0") > 0; }, 20s));
    EXPECT_EQ(nSent, strBig.size());
    EXPECT_GE(nWouldBlock, 1);
    EXPECT_GE(sock.Count("send 0"), 2);  // after connecting, and after a blocked send
    EXPECT_EQ(sock.strData, "done");
    // Asserted before the element is used: with no request recorded, the index below would be out
    // of range.
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0], strBig);
}

// Sends that follow the first one keep their order on the wire, also while
// a helper still has the first one (they would block, and OnSend tells when
// to go on).
TEST_P(AsyncSocketTest, SendsAfterTheFirstKeepTheirOrder) {
    // Joined in this order the four pieces are exactly kRequest, which is what the server is asked
    // for at the end.
    const std::vector<std::string> pieces = {"HEAD /page.htm", " HTTP/1.0\r\n", "Accept: */*\r\n",
                                             "\r\n"};
    CScriptedServer server;
    server.Push(CScript::Reply(kAnswer));
    std::size_t nNext = 0;
    CTestSocket sock;
    auto sendMore = [&](CTestSocket& s, int nError) {
        if (nError != 0) return;
        while (nNext < pieces.size()) {
            const std::string& strPiece = pieces[nNext];
            // A piece counts only when it is taken whole. Otherwise nNext stays where it is and
            // the same piece is offered again at the next send notification, so none is skipped
            // and none goes out twice.
            if (s.Send(strPiece.data(), static_cast<int>(strPiece.size())) !=
                static_cast<int>(strPiece.size())) {
                EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
                return;
            }
            ++nNext;
        }
    };
    sock.onConnect = sendMore;
    sock.onSend = sendMore;
    sock.onReceive = [](CTestSocket& s, int) { s.ReadAvailable(); };
    ASSERT_TRUE(sock.Create());
    sock.Connect("127.0.0.1", server.Port());
    ASSERT_TRUE(RunUntil([&] { return sock.Count("close 0") > 0; }));
    EXPECT_EQ(nNext, pieces.size());
    EXPECT_EQ(sock.strData, kAnswer);
    // One request made of all the pieces: a later piece that overtook the first would change the
    // text.
    EXPECT_EQ(server.Requests(), std::vector<std::string>{kRequest});
}

TEST_P(AsyncSocketTest, DeletingASocketInsideItsHandlerIsSafe) {
    // One round for each kind of notification; the socket is deleted inside the handler of that
    // kind.
    for (const char* pszWhen : {"connect", "send", "receive", "close"}) {
        SCOPED_TRACE(pszWhen);
        CScriptedServer server;
        server.Push(CScript::Reply(kAnswer));
        int nNotes = 0;
        bool bDeleted = false;
        // A raw pointer, because the handler does the deleting; an owning pointer here would
        // delete the socket a second time.
        auto* pSock = new CTestSocket;
        // Builds one handler for each notification name. The two names are copied into it, while
        // the counter and the flag are shared by reference with the test. Every handler counts,
        // the connect one also sends the request, and the one whose name matches deletes.
        auto note = [&, when = std::string(pszWhen)](const char* pszName) {
            return [&, when, strName = std::string(pszName)](CTestSocket& s, int nError) {
                ++nNotes;
                if (strName == "connect" && nError == 0)
                    s.Send(kRequest.data(), static_cast<int>(kRequest.size()));
                if (strName == when) {
                    delete &s;
                    bDeleted = true;
                }
            };
        };
        pSock->onConnect = note("connect");
        pSock->onSend = note("send");
        pSock->onReceive = note("receive");
        pSock->onClose = note("close");
        ASSERT_TRUE(pSock->Create());
        pSock->Connect("127.0.0.1", server.Port());
        // The counting handler reads nothing, and an unread answer would hold the close back for
        // good, so this round gets a handler that reads. Handlers run from the loop, which has not
        // run yet, so setting it after Connect is early enough.
        if (std::string(pszWhen) == "close") {
            // The close is told once all is read.
            pSock->onReceive = [&](CTestSocket& s, int) {
                ++nNotes;
                s.ReadAvailable();
            };
        }
        ASSERT_TRUE(RunUntil([&] { return bDeleted; }));
        int nAtDelete = nNotes;
        // Runs the loop on after the deletion: the count must not move, and an idle loop shows
        // that the socket left no watch or pending work behind.
        RunFor(50ms);
        EXPECT_EQ(nNotes, nAtDelete);
        EXPECT_TRUE(CEventLoop::Current().IsIdle());
    }
}

TEST_P(AsyncSocketTest, AddressesAreTriedInOrderUntilOneConnects) {
    struct Case {
        const char* pszName;
        std::vector<std::string> addrs;
        int nError;  // of the connect notification
    };
    // 127.0.0.2 is loopback too, but the server listens on 127.0.0.1 only.
    const Case cases[] = {
        {"second.example", {"127.0.0.2", "127.0.0.1"}, 0},
        {"family.example", {"::1", "127.0.0.1"}, 0},  // another family on the way
        {"junk.example", {"not-an-address", "127.0.0.1"}, 0},
        {"refusing.example", {"127.0.0.2", "127.0.0.3"}, WSAECONNREFUSED},
        {"empty.example", {}, WSAHOST_NOT_FOUND},
    };
    CScriptedResolver resolver;
    for (const auto& c : cases)
        resolver.Map(c.pszName, c.addrs);
    resolver.Install();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        CScriptedServer server;
        server.Push(CScript::Reply(kAnswer));
        CTestSocket sock;
        ActLikeAClient(sock);
        ASSERT_TRUE(sock.Create());
        // Taken before Connect, to compare with the handle seen in the notification and after the
        // close.
        SOCKET hSocket = sock.m_hSocket;
        std::vector<SOCKET> handlesSeen;
        // Replaces the handler from ActLikeAClient, so it has to send the request itself.
        sock.onConnect = [&](CTestSocket& s, int nError) {
            handlesSeen.push_back(s.m_hSocket);
            if (nError == 0) s.Send(kRequest.data(), static_cast<int>(kRequest.size()));
        };
        EXPECT_FALSE(sock.Connect(c.pszName, server.Port()));
        ASSERT_TRUE(RunUntil([&] { return !sock.log.empty(); }));
        EXPECT_EQ(sock.log[0], "connect " + std::to_string(c.nError));
        EXPECT_EQ(handlesSeen, std::vector<SOCKET>{hSocket});  // one number all along
        // Nothing was sent in the failing cases, so there is no answer or close to wait for.
        if (c.nError != 0) continue;
        ASSERT_TRUE(RunUntil([&] { return sock.Count("close 0") > 0; }));
        EXPECT_EQ(sock.strData, kAnswer);
        EXPECT_EQ(server.Requests(), std::vector<std::string>{kRequest});
        EXPECT_EQ(sock.m_hSocket, hSocket);
    }
}

TEST_P(AsyncSocketTest, ConnectsOverIPv6Loopback) {
    CLoopbackV6Listener listener;
    if (!listener.Open()) GTEST_SKIP() << "no IPv6 loopback (::1) on this machine";
    CScriptedResolver resolver;
    resolver.Map("six.example", {"::1"}).Install();
    // The plain address, the bracketed form used in URLs, and a name that resolves to it.
    for (const char* pszHost : {"::1", "[::1]", "six.example"}) {
        SCOPED_TRACE(pszHost);
        CTestSocket sock;
        sock.onReceive = [](CTestSocket& s, int) { s.ReadAvailable(); };
        ASSERT_TRUE(sock.Create());
        SOCKET hSocket = sock.m_hSocket;
        // A connection made at once is allowed and returns true; only a false has to be the usual
        // WSAEWOULDBLOCK.
        if (!sock.Connect(pszHost, listener.Port())) {
            ASSERT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
        }
        // The write notification follows the connection, told or made at once.
        ASSERT_TRUE(RunUntil([&] { return sock.Count("send 0") > 0; }));
        // If Connect succeeded at once there may be no connect notification at all; if one comes,
        // it has to be the first entry, and the only one of its kind. The wait above guarantees
        // that the log has an entry.
        EXPECT_EQ(sock.Count("connect 0"), sock.log[0] == "connect 0" ? 1 : 0);
        EXPECT_EQ(sock.m_hSocket, hSocket);
        // The connection is known to be up by now, so the blocking accept returns. The client sent
        // nothing, so no unread bytes can turn the listener's close into a reset.
        ASSERT_TRUE(listener.AnswerOne("over six"));
        ASSERT_TRUE(RunUntil([&] { return sock.Count("close 0") > 0; }));
        EXPECT_EQ(sock.strData, "over six");
    }
}

TEST_P(AsyncSocketTest, StalledLookupDoesNotHoldUpOthers) {
    CScriptedServer server;
    server.Push(CScript::Reply(kAnswer));
    CScriptedResolver resolver;
    resolver.Map("stalled.example", {"127.0.0.1"}).Stall("stalled.example");
    for (int i = 0; i < 4; ++i)
        resolver.Map("healthy" + std::to_string(i) + ".example", {"127.0.0.1"});
    resolver.Install();
    CTestSocket stalled;
    ASSERT_TRUE(stalled.Create());
    stalled.Connect("stalled.example", server.Port());
    // Goes on only when the lookup is really held inside the resolver; otherwise the healthy ones
    // might finish before it had begun.
    ASSERT_TRUE(RunUntil([&] { return resolver.Waiting() == 1; }));

    std::vector<std::unique_ptr<CTestSocket>> healthy;
    for (int i = 0; i < 4; ++i) {
        healthy.push_back(std::make_unique<CTestSocket>());
        ActLikeAClient(*healthy.back());
        ASSERT_TRUE(healthy.back()->Create());
        healthy.back()->Connect(("healthy" + std::to_string(i) + ".example").c_str(),
                                server.Port());
    }
    // An EXPECT and not an ASSERT, so that a failure here still reaches the Release below and the
    // stalled lookup is let go.
    EXPECT_TRUE(RunUntil([&] {
        return std::all_of(healthy.begin(), healthy.end(),
                           [](const auto& p) { return p->Count("close 0") == 1; });
    }));
    for (const auto& p : healthy)
        EXPECT_EQ(p->strData, kAnswer);
    // The held lookup has produced neither a result nor an error so far; its connect is told only
    // after the release.
    EXPECT_TRUE(stalled.log.empty());
    resolver.Release();
    ASSERT_TRUE(RunUntil([&] { return !stalled.log.empty(); }));
    EXPECT_EQ(stalled.log[0], "connect 0");
}

TEST_P(AsyncSocketTest, LookupOfASocketClosedBeforeItStartedIsNeverMade) {
    CScriptedResolver resolver;
    resolver.Map("stalled.example", {"127.0.0.1"}).Stall("stalled.example");
    resolver.Map("dropped.example", {"127.0.0.1"}).Map("later.example", {"127.0.0.1"});
    resolver.Install();
    // Every helper thread waits at the stalled name.
    std::vector<std::unique_ptr<CTestSocket>> stalled;
    // As many lookups as there are threads, so whatever is asked for next has to wait in the
    // queue.
    for (int i = 0; i < kLookupThreads; ++i) {
        stalled.push_back(std::make_unique<CTestSocket>());
        ASSERT_TRUE(stalled.back()->Create());
        // Nothing listens on the refused port: the connects here end by themselves and no server
        // is needed.
        stalled.back()->Connect("stalled.example", RefusedPort());
    }
    ASSERT_TRUE(RunUntil([&] { return resolver.Waiting() == kLookupThreads; }));
    auto pDropped = std::make_unique<CTestSocket>();
    ASSERT_TRUE(pDropped->Create());
    pDropped->Connect("dropped.example", RefusedPort());
    pDropped.reset();  // its lookup still waits for a thread
    // Queued behind the dropped lookup, as a marker: once its result is in, the turn of the
    // dropped one has passed, and the list of names asked can be judged.
    CTestSocket later;
    ASSERT_TRUE(later.Create());
    later.Connect("later.example", RefusedPort());
    resolver.Release();
    ASSERT_TRUE(RunUntil([&] { return !later.log.empty(); }));
    EXPECT_EQ(later.log[0], "connect " + std::to_string(WSAECONNREFUSED));
    std::vector<std::string> asked = resolver.Asked();
    // The stalled name is asked once for each socket, the dropped one not at all, although its
    // socket did call Connect.
    EXPECT_EQ(std::count(asked.begin(), asked.end(), "stalled.example"), kLookupThreads);
    EXPECT_EQ(std::count(asked.begin(), asked.end(), "dropped.example"), 0);
    EXPECT_EQ(std::count(asked.begin(), asked.end(), "later.example"), 1);
}

TEST_P(AsyncSocketTest, LookupResultForASocketGoneMeanwhileIsDropped) {
    CScriptedServer server;
    // The two ways an owner can let go while the lookup runs: the object is gone, or it still
    // exists with its handle closed.
    for (bool bDelete : {true, false}) {
        SCOPED_TRACE(bDelete ? "deleted" : "closed");
        CScriptedResolver resolver;
        resolver.Map("somewhere.example", {"127.0.0.1"}).Stall("somewhere.example").Install();
        auto pSock = std::make_unique<CTestSocket>();
        ASSERT_TRUE(pSock->Create());
        EXPECT_FALSE(pSock->Connect("somewhere.example", server.Port()));
        ASSERT_TRUE(RunUntil([&] { return resolver.Waiting() == 1; }));  // under way
        if (bDelete) {
            pSock.reset();
        } else {
            pSock->Close();
            EXPECT_EQ(pSock->m_hSocket, INVALID_SOCKET);
        }
        resolver.Release();
        // The loop waits for the outstanding lookup, then is idle.
        bool bIdle = false;
        // Being idle is what ends the run, so a lookup that never reported back would keep the
        // loop from returning.
        CEventLoop::Current().SetIdleHandler([&] {
            bIdle = true;
            CEventLoop::Current().Quit(0);
        });
        CEventLoop::Current().Run();
        // The handler refers to a local of this round, so it is taken out before that goes out of
        // scope.
        CEventLoop::Current().SetIdleHandler({});
        EXPECT_TRUE(bIdle);
        if (pSock) {
            EXPECT_TRUE(pSock->log.empty());
        }
        // The result was dropped before anything was done with it: no connection was even tried.
        EXPECT_EQ(server.Connections(), 0);
    }
}

TEST_P(AsyncSocketTest, CallsOutOfTurnFailWithTheirCodes) {
    // Walks through the states in order. Before Create there is no handle, so calls fail with
    // WSAENOTSOCK; after it, sending and receiving without a connection fail with WSAENOTCONN. A
    // second Create is refused with WSAEINVAL.
    CTestSocket sock;
    char buf[4];
    EXPECT_EQ(sock.Send("x", 1), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
    EXPECT_FALSE(sock.Connect("127.0.0.1", 80));
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
    ASSERT_TRUE(sock.Create());
    EXPECT_FALSE(sock.Create());
    EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
    EXPECT_EQ(sock.Send("x", 1), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTCONN);
    EXPECT_EQ(sock.Receive(buf, sizeof buf), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTCONN);

    CTestSocket other;
    ASSERT_TRUE(other.Create());
    EXPECT_NE(other.m_hSocket, sock.m_hSocket);  // handles are unique among live sockets
}

TEST_P(AsyncSocketTest, ClosingWhileConnectingOrAfterShutDownLeavesNoDescriptorBehind) {
    // Counts the entries of /proc/self/fd. The descriptor the listing itself opens is in every
    // count, so it cancels out when two counts are compared.
    auto openDescriptors = [] {
        return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                             std::filesystem::directory_iterator{});
    };
    CScriptedServer server;
    server.Push(CScript::Reply(kAnswer));
    server.Push(CScript::Reply(kAnswer));
    // Taken after the server is set up, so that only what the two sockets below open can make a
    // difference. Each has a block of its own and is destroyed at its end.
    const auto nBefore = openDescriptors();
    {
        CTestSocket sock;  // closed at once, its connect perhaps still with a helper
        ASSERT_TRUE(sock.Create());
        sock.Connect("127.0.0.1", server.Port());
    }
    {
        CTestSocket sock;
        ActLikeAClient(sock);
        // Without a handler nothing reads, but the notification is still logged, and that is how
        // the test knows the answer has arrived.
        sock.onReceive = nullptr;  // the answer stays buffered
        ASSERT_TRUE(sock.Create());
        sock.Connect("127.0.0.1", server.Port());
        ASSERT_TRUE(RunUntil([&] { return sock.Count("receive 0") > 0; }));
        ASSERT_TRUE(sock.ShutDown(2));
        // Nothing goes out or comes in after a shutdown of both ways, not
        // even an answer that came before it.
        EXPECT_EQ(sock.Send("x", 1), SOCKET_ERROR);
        EXPECT_EQ(WSAGetLastError(), WSAESHUTDOWN);
        char c = 0;
        // Gives 0 as at the peer's end, although the answer is there and unread.
        EXPECT_EQ(sock.Receive(&c, 1), 0);
    }
    // Polls instead of comparing once: with helper threads the descriptor may be closed only some
    // time after the socket object is gone.
    EXPECT_TRUE(RunUntil([&] { return openDescriptors() == nBefore; })) << openDescriptors();
}

// A layer for the tests: it greets the peer, opens when the peer answers
// "OK\n", and hands the owner the rest in capitals.
class CGreetingLayer final : public CSocketLayer {
  public:
    // Only stores the greeting; it goes out when the socket fetches it through TakeOut. The empty
    // line ends it as it ends the other requests the scripted server gets.
    void Start() override { m_strOut = "HI\r\n\r\n"; }
    // Collects the bytes in capitals first and then looks for the greeting at the start of all
    // that has come, so one split over several pieces is found too. "ok\nhello, " becomes
    // "OK\nHELLO, ", the layer opens, and "HELLO, " is left for Read. The cast matters, as toupper
    // is undefined for negative values.
    void FromPeer(const char* pData, std::size_t nLen) override {
        for (std::size_t i = 0; i < nLen; ++i)
            m_strIn += static_cast<char>(std::toupper(static_cast<unsigned char>(pData[i])));
        if (m_state == State::opening && m_strIn.rfind("OK\n", 0) == 0) {
            m_state = State::open;
            m_strIn.erase(0, 3);
        }
    }
    // Once open, this only keeps how the stream ended, with an empty failure for an orderly end.
    // Before that, any end means the greeting never came, so the layer fails with its own tunnel
    // failure in place of the one passed in.
    void PeerEnded(const CNetFailure& failure) override {
        m_bEnded = true;
        m_failure = failure;
        if (m_state != State::opening) return;
        m_state = State::failed;
        m_failure = CNetFailure::Tunnel("no greeting");
    }
    void SendFailed(const CNetFailure& failure) override { PeerEnded(failure); }
    // Empties the store as it hands it over, so that the same bytes are not sent twice.
    void TakeOut(std::string* pOut) override { pOut->append(std::exchange(m_strOut, {})); }
    State GetState() const override { return m_state; }
    const CNetFailure& Failure() const override { return m_failure; }
    // Stored bytes come first, even after the peer has ended. With none left, 0 means an orderly
    // end and -1 means nothing yet or a failure; pFailure is filled only for a failure, which is
    // how the caller tells those two apart.
    int Read(void* pBuf, int nLen, bool bPeek, CNetFailure* pFailure) override {
        if (m_strIn.empty()) {
            if (m_bEnded && m_failure) *pFailure = m_failure;
            return m_bEnded && !m_failure ? 0 : -1;
        }
        const auto n = std::min(m_strIn.size(), static_cast<std::size_t>(nLen));
        std::memcpy(pBuf, m_strIn.data(), n);
        if (!bPeek) m_strIn.erase(0, n);
        return static_cast<int>(n);
    }
    // Takes everything and passes nothing on; the test with this layer sends no data of its own.
    int Write(const void*, int nLen, CNetFailure*) override { return nLen; }
    bool Readable() override { return !m_strIn.empty(); }
    // Stays false while bytes are unread, which keeps the owner's close notification behind the
    // last byte.
    bool Ended() const override { return m_bEnded && m_strIn.empty(); }
    void ShutDown() override {}

  private:
    State m_state = State::opening;
    std::string m_strOut, m_strIn;
    bool m_bEnded = false;
    CNetFailure m_failure;
};

// A socket with a layer tells its owner as a plain one does: OnConnect once
// the layer opens (or fails), then OnSend; OnReceive while the layer has
// bytes, again after each Receive that leaves some (here one piece of three
// bytes at a time); OnClose once, after the last.
TEST_P(AsyncSocketTest, ALayerOpensTheConnectionAndCarriesItsBytes) {
    struct Case {
        const char* pszName;
        std::vector<CScript::Piece> pieces;
        std::vector<std::string> steps;
        std::string strData;
    };
    // In the first case the greeting and the first data share a piece, so bytes are waiting the
    // moment the layer opens. In the second the peer sends only "no" and ends: the owner sees one
    // failed connect, and no send, receive or close.
    const Case cases[] = {
        {"opens",
         {{"ok\nhello, ", 0}, {"world", 30}},
         {"connect 0", "send 0", "receive 0", "close 0"},
         "HELLO, WORLD"},
        {"no greeting", {{"no", 0}}, {"connect " + std::to_string(WSAECONNABORTED)}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        CScriptedServer server;
        CScript script;
        script.pieces = c.pieces;
        server.Push(script);
        CTestSocket sock;
        sock.onReceive = [](CTestSocket& s, int) {
            char buf[3];
            const int n = s.Receive(buf, sizeof buf);
            if (n > 0) s.strData.append(buf, static_cast<std::size_t>(n));
        };
        ASSERT_TRUE(sock.Create());
        // The layer goes in after Create and before Connect, and the socket owns it from then on.
        ASSERT_TRUE(sock.SetLayer(std::make_unique<CGreetingLayer>()));
        EXPECT_FALSE(sock.Connect("127.0.0.1", server.Port()));
        EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
        // Ends at the close, or at a first entry other than "connect 0", since the failing case
        // never gets a close.
        ASSERT_TRUE(RunUntil([&] {
            return sock.Count("close 0") > 0 || (!sock.log.empty() && sock.log[0] != "connect 0");
        }));
        RunFor(30ms);
        // Folds repeated entries into one, because the number of receive notifications depends on
        // how the bytes arrive; the order of the steps doesn't.
        std::vector<std::string> steps;
        for (const auto& str : sock.log)
            if (steps.empty() || steps.back() != str) steps.push_back(str);
        EXPECT_EQ(steps, c.steps);
        EXPECT_EQ(sock.strData, c.strData);
        EXPECT_EQ(server.Requests(), std::vector<std::string>{"HI\r\n\r\n"});
        if (!c.strData.empty()) {
            // "HELLO, WORLD" has 12 bytes and each notification takes at most 3, so there must be
            // at least 4.
            EXPECT_GE(sock.Count("receive 0"), static_cast<int>(c.strData.size() / 3));
            EXPECT_FALSE(sock.Failure());
        } else {
            EXPECT_EQ(sock.Failure().code, CNetFailure::Code::tunnel);
            EXPECT_EQ(sock.Failure().strReason, "no greeting");
        }
    }
}

// Every case of the fixture runs twice, and the last part of its name tells which mode failed.
INSTANTIATE_TEST_SUITE_P(Calls, AsyncSocketTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "OnHelperThreads" : "OnTheLoop";
                         });

TEST(ReserveDescriptors, GrowsTheTableOnceAndLeavesNothingOpen) {
    // Reads the FDSize line, the size of the descriptor table the kernel holds for this process.
    // The 7 skips the label, and stol skips the blanks after it. Without such a line the -1 makes
    // the comparison below fail.
    auto tableSize = [] {
        std::ifstream status("/proc/self/status");
        for (std::string strLine; std::getline(status, strLine);)
            if (strLine.rfind("FDSize:", 0) == 0) return std::stol(strLine.substr(7));
        return -1L;
    };
    auto openDescriptors = [] {
        return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                             std::filesystem::directory_iterator{});
    };
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    // Capped by the soft limit: with a limit of 256 only 256 are asked for, with a larger or
    // unlimited one 1024.
    const long nWanted = static_cast<long>(std::min<rlim_t>(limit.rlim_cur, 1024));
    const auto nOpen = openDescriptors();
    CAsyncSocket::ReserveDescriptors();
    EXPECT_GE(tableSize(), nWanted);
    // Growing the table must not leave extra descriptors open.
    EXPECT_EQ(openDescriptors(), nOpen);
    // A table that is large already stays as it is.
    const long nSize = tableSize();
    CAsyncSocket::ReserveDescriptors();
    EXPECT_EQ(tableSize(), nSize);
}

TEST(WSAErrorFromErrno, MapsTheCodesTheProgramSees) {
    // Several system codes may share one result: a broken pipe counts as a reset, and a connect in
    // progress as a call that would block. 0 stays 0, so "no error" passes through unchanged.
    const std::pair<int, int> cases[] = {
        {ECONNREFUSED, WSAECONNREFUSED},
        {ETIMEDOUT, WSAETIMEDOUT},
        {ECONNRESET, WSAECONNRESET},
        {EPIPE, WSAECONNRESET},
        {EWOULDBLOCK, WSAEWOULDBLOCK},
        {EINPROGRESS, WSAEWOULDBLOCK},
        {EINVAL, WSAEINVAL},
        {ENOTCONN, WSAENOTCONN},
        {EHOSTUNREACH, WSAEHOSTUNREACH},
        {ENETUNREACH, WSAENETUNREACH},
        {EMFILE, WSAEMFILE},
        {EBADF, WSAENOTSOCK},
        {EADDRINUSE, WSAEADDRINUSE},
        {EAFNOSUPPORT, WSAEAFNOSUPPORT},
        {0, 0},
    };
    for (auto [err, nCode] : cases) {
        // Puts the errno into the failure message, since the check alone would show only the two
        // mapped codes.
        SCOPED_TRACE(err);
        EXPECT_EQ(WSAErrorFromErrno(err), nCode);
    }
}

}  // namespace
