// CAsyncSocket: a non-blocking TCP socket (IPv4 or IPv6) whose progress
// arrives as notifications through the event loop, with the behaviour of the
// old asynchronous-select sockets:
// - OnConnect once, when the connection is made or has failed (error code);
// - OnSend after connecting and again after a Send that would have blocked;
// - OnReceive when data (or the peer's close) is waiting, and again only after
//   the handler has called Receive;
// - OnClose once, when the peer has closed and nothing more is to be read, or
//   the connection broke.
// Notifications come one at a time and never reach a deleted socket: what the
// loop and the helper threads hold of a socket is a shared state whose owner
// pointer Close (and so the destructor) clears, and a state without an owner
// does nothing. Deleting a socket inside its own handler is safe.
// Failures give WinSock-style codes that GetLastError (or WSAGetLastError)
// returns and the notifications carry; Failure() keeps the failure itself
// (net_failure.h), from which those codes are made.
//
// Connecting:
// - A literal address (dotted IPv4, IPv6 with or without brackets) connects
//   without a lookup. A name is looked up by the installed CResolver on a
//   lookup thread (resolver.h, helper_pool.h), so a name that takes long to
//   fail holds up only its own socket. A lookup whose socket is closed before
//   it started is never performed; one that ends after its socket was closed
//   is dropped. A failed lookup is OnConnect with WSAHOST_NOT_FOUND.
// - The addresses are tried in the order the lookup gave them (connector.h);
//   OnConnect reports the first that connects, or the last one's error. The
//   handle m_hSocket keeps its number from Create to Close, whatever the
//   address family.
#pragma once

#include <memory>

#include "platform/net_failure.h"
#include "platform/types.h"

class CSocketLayer;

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
    WSAEINPROGRESS = 10036,  // never given here: no call blocks
    WSAEALREADY = 10037,
    WSAENOTSOCK = 10038,
    WSAEMSGSIZE = 10040,
    WSAEAFNOSUPPORT = 10047,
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

// The WinSock-style code of a failure, as the socket's callers are told it.
int WinSockCode(const CNetFailure& failure);

class CAsyncSocket {
  public:
    CAsyncSocket();
    virtual ~CAsyncSocket();  // closes the handle if open
    CAsyncSocket(const CAsyncSocket&) = delete;
    CAsyncSocket& operator=(const CAsyncSocket&) = delete;

    // Makes the TCP socket, binds it (port 0 and no address: any; an IPv6
    // address makes an IPv6 socket) and registers it for the notifications in
    // lEvent. The handle is a small integer unique among live sockets.
    BOOL Create(UINT nSocketPort = 0, int nSocketType = SOCK_STREAM_TYPE,
                long lEvent = FD_READ | FD_WRITE | FD_OOB | FD_ACCEPT | FD_CONNECT | FD_CLOSE,
                const char* lpszSocketAddress = nullptr);
    // A literal address connects at once: TRUE when connected, FALSE with
    // WSAEWOULDBLOCK while in progress (OnConnect follows), else FALSE with the
    // error. A name is looked up first: FALSE with WSAEWOULDBLOCK, and the
    // outcome arrives as OnConnect (WSAHOST_NOT_FOUND when the lookup failed).
    BOOL Connect(const char* lpszHostAddress, UINT nHostPort);
    int Send(const void* lpBuf, int nBufLen, int nFlags = 0);
    int Receive(void* lpBuf, int nBufLen, int nFlags = 0);  // MSG_PEEK_FLAG reads without removing
    BOOL ShutDown(int nHow = 1);                            // 0 receives, 1 sends, 2 both
    // After Create, before Connect: the socket's bytes pass through the layer
    // (socket_layer.h) from the connection on, and the connection counts as
    // made once the layer is open.
    BOOL SetLayer(std::unique_ptr<CSocketLayer> pLayer);
    virtual void Close();
    static int GetLastError() { return WSAGetLastError(); }

    // Why the socket failed: the first call (but ShutDown) or notification
    // that ended with an error sets it; none while nothing has failed. Kept
    // after Close, cleared by Create.
    const CNetFailure& Failure() const { return m_failure; }

    // Sockets created from now on make their connect call, their first send
    // (up to 4 KiB) and their end (the shutdown of both ways, the close) on
    // the socket helper threads (helper_pool.h), so that the kernel's work
    // for them runs beside the loop: for many connections at once. Connect
    // then never connects at once (OnConnect tells), that send always takes
    // all it is given (a failure shows in the reads that follow; what the
    // kernel could not take at once the loop sends before anything else), a
    // Send while a helper still has the first one would block (OnSend tells
    // when it is out), and ShutDown(2) of a connected socket is done at its
    // close. Off by default.
    static void UseHelperThreads(bool bUse);
    // Grows the process's descriptor table at once to what the sockets of a
    // run can need (as far as the descriptor limit lets it). Called while the
    // process has one thread: once threads share the table, the kernel waits
    // out a grace period each time it grows it (20-40 ms a run at 128 in
    // flight). Leaves no descriptor open.
    static void ReserveDescriptors();
    // Descriptors the process may still open: its limit less those open now.
    static int SpareDescriptors();

    SOCKET m_hSocket;

  protected:
    virtual void OnReceive(int nErrorCode);
    virtual void OnSend(int nErrorCode);
    virtual void OnOutOfBandData(int nErrorCode);
    virtual void OnAccept(int nErrorCode);
    virtual void OnConnect(int nErrorCode);
    virtual void OnClose(int nErrorCode);

  private:
    // Notes a failure (the first one stands), sets the last error to its
    // code and returns that code.
    int Fail(CNetFailure failure);

    struct State;
    std::shared_ptr<State> m_pState;
    CNetFailure m_failure;
    friend struct CAsyncSocketAccess;
};
