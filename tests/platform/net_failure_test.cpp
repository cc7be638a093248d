#include "platform/net_failure.h"

#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

#include "platform/async_socket.h"

namespace {

using Code = CNetFailure::Code;

// What a failed call becomes: the program's own code, the system's words and
// number kept (a broken pipe is not told as a reset), and the WinSock-style
// code the socket's callers get from it.
TEST(NetFailure, AFailedCallKeepsWhatTheSystemSaid) {
    struct Case {
        int err;
        Code code;
        int nWinSock;
    };
    const Case cases[] = {
        {ECONNREFUSED, Code::refused, WSAECONNREFUSED},
        {ECONNRESET, Code::reset, WSAECONNRESET},
        {EPIPE, Code::reset, WSAECONNRESET},
        {ETIMEDOUT, Code::timedOut, WSAETIMEDOUT},
        {EHOSTUNREACH, Code::hostUnreachable, WSAEHOSTUNREACH},
        {ENETDOWN, Code::networkUnreachable, WSAENETDOWN},
        {EMFILE, Code::noDescriptors, WSAEMFILE},
        {ENOBUFS, Code::noMemory, WSAENOBUFS},
        {EPERM, Code::accessDenied, WSAEACCES},
        {EAFNOSUPPORT, Code::familyNotSupported, WSAEAFNOSUPPORT},
        {ENOTCONN, Code::other, WSAENOTCONN},
        {ENOTSUP, Code::other, WSAEINVAL},  // no WinSock code of its own
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::strerror(c.err));
        const CNetFailure failure = CNetFailure::FromErrno(c.err);
        EXPECT_TRUE(failure);
        EXPECT_EQ(failure.code, c.code);
        EXPECT_EQ(failure.nErrno, c.err);
        EXPECT_EQ(failure.strReason, std::strerror(c.err));
        EXPECT_EQ(WinSockCode(failure), c.nWinSock);
    }
    EXPECT_FALSE(CNetFailure{});
    EXPECT_EQ(WinSockCode(CNetFailure{}), 0);
    EXPECT_EQ(WinSockCode(CNetFailure::HostNotFound("nowhere.example")), WSAHOST_NOT_FOUND);
    EXPECT_EQ(CNetFailure::Tls("Certificate expired").strReason, "Certificate expired");
}

}  // namespace
