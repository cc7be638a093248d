/*
 * Runs a scripted server against plain blocking sockets on the loopback address. The client
 * connects, sends a request and collects bytes until the connection closes, so replies, silence
 * and refusal are seen from the peer's side. Each test sets up its own server or port and shares
 * no state.
 */
#include "support/scripted_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include <gtest/gtest.h>

namespace {

// A plain blocking client: connects, sends, reads until the server closes.
int ConnectTo(std::uint16_t nPort) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(nPort);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Ends on a close (0) and on an error (-1) alike, so a broken connection just gives a shorter
// string.
std::string ReadAll(int fd) {
    std::string str;
    char buf[512];
    ssize_t n;
    while ((n = recv(fd, buf, sizeof buf, 0)) > 0)
        str.append(buf, static_cast<std::size_t>(n));
    return str;
}

TEST(ScriptedServer, AnswersInPiecesAndRecordsRequests) {
    CScriptedServer server;
    CScript first;
    first.pieces = {{"HTTP/1.0 200 OK\r\n", 0}, {"\r\n", 50}};
    server.Push(first);
    // Two scripts serve three connections: the last one pushed answers again, so /b and /c both
    // get "second".
    server.Push(CScript::Reply("second"));
    const char* requests[] = {"HEAD /a HTTP/1.0\r\n\r\n", "HEAD /b HTTP/1.0\r\n\r\n",
                              "HEAD /c HTTP/1.0\r\n\r\n"};
    const char* answers[] = {"HTTP/1.0 200 OK\r\n\r\n", "second", "second"};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        int fd = ConnectTo(server.Port());
        ASSERT_GE(fd, 0);
        ASSERT_GT(send(fd, requests[i], strlen(requests[i]), 0), 0);
        EXPECT_EQ(ReadAll(fd), answers[i]);
        close(fd);
    }
    EXPECT_TRUE(server.WaitForConnections(3, std::chrono::seconds(1)));
    EXPECT_EQ(server.Requests(), (std::vector<std::string>{requests[0], requests[1], requests[2]}));
}

TEST(ScriptedServer, NeverAnswerStaysSilentAndStopsOnDestroy) {
    auto server = std::make_unique<CScriptedServer>();
    CScript silent;
    silent.bNeverAnswer = true;
    silent.nHoldOpenMs = 60000;
    server->Push(silent);
    int fd = ConnectTo(server->Port());
    ASSERT_GE(fd, 0);
    // 200000 microseconds, or 0.2 s: without a limit the first recv would block for as long as the
    // server stays silent.
    timeval tv{0, 200000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    send(fd, "GET / HTTP/1.0\r\n\r\n", 18, 0);
    char c;
    EXPECT_EQ(recv(fd, &c, 1, 0), -1);  // timed out: nothing came
    server.reset();                     // must not wait for the hold time
    // 0 means an orderly close: destroying the server ended the connection, where an open one
    // would time out with -1 again.
    EXPECT_EQ(recv(fd, &c, 1, 0), 0);
    close(fd);
}

TEST(ScriptedServer, RefusedPortRefuses) {
    EXPECT_EQ(ConnectTo(RefusedPort()), -1);
    EXPECT_EQ(errno, ECONNREFUSED);
}

}  // namespace
