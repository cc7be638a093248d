// CAsyncSocket: a non-blocking TCP socket whose progress arrives as
// notifications through the event loop, with the behaviour of the old
// asynchronous-select sockets:
// - OnConnect once, when the connection is made or has failed (error code);
// - OnSend after connecting and again after a Send that would have blocked;
// - OnReceive when data (or the peer's close) is waiting, and again only after
//   the handler has called Receive;
// - OnClose once, when the peer has closed and nothing more is to be read, or
//   the connection broke.
// Notifications come one at a time and never reach a deleted socket; deleting
// a socket inside its own handler is safe. Failures set a WinSock-style code
// that GetLastError (or WSAGetLastError) returns.
#pragma once

#include <memory>
#include <string>

#include "platform/types.h"

using SOCKET = int;
constexpr SOCKET INVALID_SOCKET = -1;
constexpr int SOCKET_ERROR = -1;
constexpr int SOCK_STREAM_TYPE = 1;
constexpr int MSG_PEEK_FLAG = 2;

enum : long {
    FD_READ = 0x01,
    FD_WRITE = 0x02,
    FD_OOB = 0x04,
    FD_ACCEPT = 0x08,
    FD_CONNECT = 0x10,
    FD_CLOSE = 0x20,
};

enum : int {
    WSAEINTR = 10004,
    WSAEBADF = 10009,
    WSAEACCES = 10013,
    WSAEFAULT = 10014,
    WSAEINVAL = 10022,
    WSAEMFILE = 10024,
    WSAEWOULDBLOCK = 10035,
    WSAEINPROGRESS = 10036,
    WSAEALREADY = 10037,
    WSAENOTSOCK = 10038,
    WSAEMSGSIZE = 10040,
    WSAEADDRINUSE = 10048,
    WSAEADDRNOTAVAIL = 10049,
    WSAENETDOWN = 10050,
    WSAENETUNREACH = 10051,
    WSAENETRESET = 10052,
    WSAECONNABORTED = 10053,
    WSAECONNRESET = 10054,
    WSAENOBUFS = 10055,
    WSAEISCONN = 10056,
    WSAENOTCONN = 10057,
    WSAESHUTDOWN = 10058,
    WSAETIMEDOUT = 10060,
    WSAECONNREFUSED = 10061,
    WSAEHOSTUNREACH = 10065,
    WSAHOST_NOT_FOUND = 11001,
};

// Brings the socket layer up; FALSE when it cannot be (on this platform only
// when LINKPEEK_TEST_WINSOCK_FAIL=1 asks for that, so the path can be walked).
BOOL AfxSocketInit();

int WSAGetLastError();
void WSASetLastError(int nError);
// errno -> WinSock code.
int WSAErrorFromErrno(int err);

// Name lookup, run on the helper thread. Tests install a slow or failing one.
class CResolver {
  public:
    virtual ~CResolver() = default;
    // Fills the IPv4 address in network byte order; returns false when the
    // name cannot be resolved.
    virtual bool Resolve(const std::string& host, std::uint32_t* pAddr) = 0;
    static CResolver& Current();
    static void Install(std::unique_ptr<CResolver> resolver);  // nullptr: back to the system one
};

class CAsyncSocket {
  public:
    CAsyncSocket();
    virtual ~CAsyncSocket();  // closes the handle if open
    CAsyncSocket(const CAsyncSocket&) = delete;
    CAsyncSocket& operator=(const CAsyncSocket&) = delete;

    // Makes the TCP socket, binds it (port 0 and no address: any) and registers
    // it for the notifications in lEvent. The handle is a small integer unique
    // among live sockets.
    BOOL Create(UINT nSocketPort = 0, int nSocketType = SOCK_STREAM_TYPE,
                long lEvent = FD_READ | FD_WRITE | FD_OOB | FD_ACCEPT | FD_CONNECT | FD_CLOSE,
                const char* lpszSocketAddress = nullptr);
    // A dotted address connects at once (FALSE with WSAEWOULDBLOCK while in
    // progress). A name is resolved on the helper thread: FALSE with
    // WSAEWOULDBLOCK; the outcome arrives as OnConnect (WSAEINVAL when the lookup
    // failed, as the old blocking lookup reported it).
    BOOL Connect(const char* lpszHostAddress, UINT nHostPort);
    int Send(const void* lpBuf, int nBufLen, int nFlags = 0);
    int Receive(void* lpBuf, int nBufLen, int nFlags = 0);  // MSG_PEEK_FLAG reads without removing
    BOOL ShutDown(int nHow = 1);                            // 0 receives, 1 sends, 2 both
    virtual void Close();
    static int GetLastError() { return WSAGetLastError(); }

    SOCKET m_hSocket;

  protected:
    virtual void OnReceive(int nErrorCode);
    virtual void OnSend(int nErrorCode);
    virtual void OnOutOfBandData(int nErrorCode);
    virtual void OnAccept(int nErrorCode);
    virtual void OnConnect(int nErrorCode);
    virtual void OnClose(int nErrorCode);

  private:
    struct State;
    std::shared_ptr<State> m_pState;
    friend struct CAsyncSocketAccess;
};
