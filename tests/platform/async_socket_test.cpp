#include "platform/async_socket.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cerrno>
#include <memory>

#include <gtest/gtest.h>

#include "platform/loop_helpers.h"
#include "support/scripted_server.h"

namespace {

using namespace std::chrono_literals;

const std::string kRequest = "HEAD /page.htm HTTP/1.0\r\nAccept: */*\r\n\r\n";
const std::string kAnswer = "HTTP/1.0 200 OK\r\nLast-Modified: x\r\n\r\n";

class AsyncSocketTest : public testing::Test {
  protected:
    void SetUp() override { CEventLoop::Install(CEventLoop::CreatePollLoop()); }
    void TearDown() override {
        CResolver::Install(nullptr);
        CEventLoop::Install(CEventLoop::CreatePollLoop());
    }
};

class CFixedResolver : public CResolver {
  public:
    explicit CFixedResolver(bool bFound) : m_bFound(bFound) {}
    bool Resolve(const std::string&, std::uint32_t* pAddr) override {
        *pAddr = htonl(INADDR_LOOPBACK);
        return m_bFound;
    }

  private:
    bool m_bFound;
};

// The web socket's way: send on connect, read everything, stop at the close.
void ActLikeAClient(CTestSocket& sock) {
    sock.onConnect = [](CTestSocket& s, int nError) {
        if (nError == 0) s.Send(kRequest.data(), static_cast<int>(kRequest.size()));
    };
    sock.onReceive = [](CTestSocket& s, int) { s.ReadAvailable(); };
}

TEST_F(AsyncSocketTest, ConnectsByAddressAndByName) {
    for (const char* pszHost : {"127.0.0.1", "localhost"}) {
        SCOPED_TRACE(pszHost);
        CScriptedServer server;
        server.Push(CScript::Reply(kAnswer));
        CTestSocket sock;
        ActLikeAClient(sock);
        ASSERT_TRUE(sock.Create());
        EXPECT_GE(sock.m_hSocket, 0);
        EXPECT_FALSE(sock.Connect(pszHost, server.Port()));
        EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
        ASSERT_TRUE(RunUntil([&] { return sock.Count("close 0") > 0; }));
        RunFor(30ms);
        EXPECT_EQ(sock.strData, kAnswer);
        EXPECT_EQ(server.Requests(), std::vector<std::string>{kRequest});
        // Connect, then the write notification that follows it; the close comes once.
        ASSERT_GE(sock.log.size(), 3u);
        EXPECT_EQ(sock.log[0], "connect 0");
        EXPECT_EQ(sock.log[1], "send 0");
        EXPECT_EQ(sock.Count("close 0"), 1);
        EXPECT_EQ(sock.log.back(), "close 0");
    }
}

TEST_F(AsyncSocketTest, RefusedConnectionAndFailedLookup) {
    struct Case {
        const char* pszHost;
        bool bLookupFinds;
        int nError;
    };
    const Case cases[] = {
        {"127.0.0.1", true, WSAECONNREFUSED},
        {"refusing.example", true, WSAECONNREFUSED},
        {"nowhere.example", false, WSAEINVAL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszHost);
        CResolver::Install(std::make_unique<CFixedResolver>(c.bLookupFinds));
        CTestSocket sock;
        ASSERT_TRUE(sock.Create());
        if (sock.Connect(c.pszHost, RefusedPort()) || WSAGetLastError() != WSAEWOULDBLOCK) {
            EXPECT_EQ(WSAGetLastError(), c.nError);  // refused at once
            continue;
        }
        ASSERT_TRUE(RunUntil([&] { return !sock.log.empty(); }));
        RunFor(20ms);
        EXPECT_EQ(sock.log, std::vector<std::string>{"connect " + std::to_string(c.nError)});
        EXPECT_FALSE(sock.ShutDown(2));  // what the controller does next: no harm
        EXPECT_EQ(WSAGetLastError(), WSAENOTCONN);
    }
}

TEST_F(AsyncSocketTest, ReadNotificationComesAgainOnlyAfterReceive) {
    CScriptedServer server;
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
    EXPECT_EQ(sock.Receive(buf, 3, MSG_PEEK_FLAG), 3);
    EXPECT_EQ(sock.Receive(buf, 3, MSG_PEEK_FLAG), 3);
    EXPECT_EQ(std::string(buf, 3), "012");
    ASSERT_TRUE(RunUntil([&] { return sock.Count("receive 0") == 2; }));
    EXPECT_EQ(sock.Receive(buf, 4), 4);
    EXPECT_EQ(std::string(buf, 4), "0123");
    ASSERT_TRUE(RunUntil([&] { return sock.Count("receive 0") == 3; }));
    EXPECT_EQ(sock.Receive(buf, sizeof buf), 6);
    EXPECT_EQ(std::string(buf, 6), "456789");
    EXPECT_EQ(sock.Receive(buf, sizeof buf), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    RunFor(30ms);
    EXPECT_EQ(sock.Count("receive 0"), 3);
    EXPECT_EQ(sock.Count("close 0"), 0);  // the server holds the connection open
}

TEST_F(AsyncSocketTest, PeerCloseAfterDataIsToldOnceWhenAllIsRead) {
    CScriptedServer server;
    CScript script;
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
    EXPECT_LE(sock.Count("receive 0"), 3);  // no storm of notifications at the end
}

TEST_F(AsyncSocketTest, LargeSendToASlowReaderGoesOnAfterWouldBlock) {
    CScriptedServer server;
    CScript script = CScript::Reply("done");
    script.nReadDelayMs = 200;
    server.Push(script);
    const std::string strBig = std::string(8 << 20, 'x') + "\r\n\r\n";
    std::size_t nSent = 0;
    int nWouldBlock = 0;
    CTestSocket sock;
    auto sendMore = [&](CTestSocket& s, int) {
        while (nSent < strBig.size()) {
            int n = s.Send(strBig.data() + nSent, static_cast<int>(strBig.size() - nSent));
            if (n > 0) {
                nSent += static_cast<std::size_t>(n);
                continue;
            }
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
    ASSERT_TRUE(RunUntil([&] { return sock.Count("close 0") > 0; }, 20s));
    EXPECT_EQ(nSent, strBig.size());
    EXPECT_GE(nWouldBlock, 1);
    EXPECT_GE(sock.Count("send 0"), 2);  // after connecting, and after a blocked send
    EXPECT_EQ(sock.strData, "done");
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0], strBig);
}

TEST_F(AsyncSocketTest, DeletingASocketInsideItsHandlerIsSafe) {
    for (const char* pszWhen : {"connect", "send", "receive", "close"}) {
        SCOPED_TRACE(pszWhen);
        CScriptedServer server;
        server.Push(CScript::Reply(kAnswer));
        int nNotes = 0;
        bool bDeleted = false;
        auto* pSock = new CTestSocket;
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
        if (std::string(pszWhen) == "close") {
            // The close is told once all is read.
            pSock->onReceive = [&](CTestSocket& s, int) {
                ++nNotes;
                s.ReadAvailable();
            };
        }
        ASSERT_TRUE(RunUntil([&] { return bDeleted; }));
        int nAtDelete = nNotes;
        RunFor(50ms);
        EXPECT_EQ(nNotes, nAtDelete);
        EXPECT_TRUE(CEventLoop::Current().IsIdle());
    }
}

TEST_F(AsyncSocketTest, LookupResultForASocketGoneMeanwhileIsDropped) {
    CScriptedServer server;
    CResolver::Install(std::make_unique<CFixedResolver>(true));
    for (bool bDelete : {true, false}) {
        SCOPED_TRACE(bDelete ? "deleted" : "closed");
        auto pSock = std::make_unique<CTestSocket>();
        ASSERT_TRUE(pSock->Create());
        EXPECT_FALSE(pSock->Connect("somewhere.example", server.Port()));
        if (bDelete) {
            pSock.reset();
        } else {
            pSock->Close();
            EXPECT_EQ(pSock->m_hSocket, INVALID_SOCKET);
        }
        // The loop waits for the outstanding lookup, then is idle.
        bool bIdle = false;
        CEventLoop::Current().SetIdleHandler([&] {
            bIdle = true;
            CEventLoop::Current().Quit(0);
        });
        CEventLoop::Current().Run();
        CEventLoop::Current().SetIdleHandler({});
        EXPECT_TRUE(bIdle);
        if (pSock) {
            EXPECT_TRUE(pSock->log.empty());
        }
        EXPECT_EQ(server.Connections(), 0);
    }
}

TEST_F(AsyncSocketTest, CallsOutOfTurnFailWithTheirCodes) {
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

TEST(WSAErrorFromErrno, MapsTheCodesTheProgramSees) {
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
        {0, 0},
    };
    for (auto [err, nCode] : cases) {
        SCOPED_TRACE(err);
        EXPECT_EQ(WSAErrorFromErrno(err), nCode);
    }
}

}  // namespace
