#include "platform/async_socket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/event_loop.h"
#include "platform/trace.h"

namespace {

thread_local int t_nLastError = 0;

class CSystemResolver : public CResolver {
  public:
    bool Resolve(const std::string& host, std::uint32_t* pAddr) override {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* pList = nullptr;
        if (host.empty() || getaddrinfo(host.c_str(), nullptr, &hints, &pList) != 0) return false;
        bool bFound = false;
        for (addrinfo* p = pList; p != nullptr && !bFound; p = p->ai_next) {
            if (p->ai_family != AF_INET) continue;
            *pAddr = reinterpret_cast<sockaddr_in*>(p->ai_addr)->sin_addr.s_addr;
            bFound = true;
        }
        freeaddrinfo(pList);
        return bFound;
    }
};

// The installed resolver, shared with the helper thread: a lookup in progress
// keeps the resolver it started with even when a test installs another.
struct CResolverSlot {
    std::mutex mutex;
    std::shared_ptr<CResolver> pResolver = std::make_shared<CSystemResolver>();
};

CResolverSlot& ResolverSlot() {
    static auto* s_pSlot = new CResolverSlot;  // never freed: the helper may outlive statics
    return *s_pSlot;
}

std::shared_ptr<CResolver> SharedResolver() {
    std::lock_guard lock(ResolverSlot().mutex);
    return ResolverSlot().pResolver;
}

sockaddr_in MakeAddress(std::uint32_t nAddr, UINT nPort) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = nAddr;
    addr.sin_port = htons(static_cast<std::uint16_t>(nPort));
    return addr;
}

}  // namespace

BOOL AfxSocketInit() {
    const char* psz = std::getenv("LINKPEEK_TEST_WINSOCK_FAIL");
    return psz != nullptr && std::strcmp(psz, "1") == 0 ? FALSE : TRUE;
}

int WSAGetLastError() {
    return t_nLastError;
}
void WSASetLastError(int nError) {
    t_nLastError = nError;
}

int WSAErrorFromErrno(int err) {
    switch (err) {
        case 0:
            return 0;
        case EINTR:
            return WSAEINTR;
        case EBADF:
        case ENOTSOCK:
            return WSAENOTSOCK;
        case EACCES:
        case EPERM:
            return WSAEACCES;
        case EFAULT:
            return WSAEFAULT;
        case EINVAL:
            return WSAEINVAL;
        case EMFILE:
        case ENFILE:
            return WSAEMFILE;
        case EWOULDBLOCK:
        case EINPROGRESS:
            return WSAEWOULDBLOCK;
        case EALREADY:
            return WSAEALREADY;
        case EMSGSIZE:
            return WSAEMSGSIZE;
        case EADDRINUSE:
            return WSAEADDRINUSE;
        case EADDRNOTAVAIL:
            return WSAEADDRNOTAVAIL;
        case ENETDOWN:
            return WSAENETDOWN;
        case ENETUNREACH:
            return WSAENETUNREACH;
        case ENETRESET:
            return WSAENETRESET;
        case ECONNABORTED:
            return WSAECONNABORTED;
        case ECONNRESET:
        case EPIPE:
            return WSAECONNRESET;
        case ENOBUFS:
        case ENOMEM:
            return WSAENOBUFS;
        case EISCONN:
            return WSAEISCONN;
        case ENOTCONN:
            return WSAENOTCONN;
        case ESHUTDOWN:
            return WSAESHUTDOWN;
        case ETIMEDOUT:
            return WSAETIMEDOUT;
        case ECONNREFUSED:
            return WSAECONNREFUSED;
        case EHOSTUNREACH:
        case EHOSTDOWN:
            return WSAEHOSTUNREACH;
        default:
            Trace("socket: no WinSock code for errno %d (%s)", err, std::strerror(err));
            return WSAEINVAL;
    }
}

CResolver& CResolver::Current() {
    return *SharedResolver();
}

void CResolver::Install(std::unique_ptr<CResolver> resolver) {
    std::shared_ptr<CResolver> pNew = resolver ? std::shared_ptr<CResolver>(std::move(resolver))
                                               : std::make_shared<CSystemResolver>();
    std::lock_guard lock(ResolverSlot().mutex);
    ResolverSlot().pResolver = std::move(pNew);
}

// What the loop and the helper thread know of one socket. The owner pointer is
// cleared when the socket is closed or deleted; whatever still holds the state
// (a watch being dispatched, a lookup's result) then does nothing.
struct CAsyncSocket::State {
    enum class Phase { created, resolving, connecting, connected, failed };

    CAsyncSocket* pOwner = nullptr;
    int fd = -1;
    long lEvent = 0;
    CEventLoop* pLoop = nullptr;
    CEventLoop::WatchId watch = 0;
    Phase phase = Phase::created;
    bool bReadArmed = true;    // a read notification may be sent
    bool bWriteArmed = false;  // a write notification is owed
    bool bCloseSent = false;
    bool bSendShut = false;
    bool bInHandler = false;  // a handler runs: nothing more until it returns
};

// The loop side of CAsyncSocket: turns readiness into the four notifications.
struct CAsyncSocketAccess {
    using State = CAsyncSocket::State;
    using Phase = State::Phase;
    enum class Note { connect, send, receive, close };

    // The checks Send and Receive share: the state of a connected socket and a
    // usable buffer, or nullptr with the error set.
    static State* Transferable(State* pState, const void* pBuf, int nLen) {
        int nError = 0;
        if (pState == nullptr)
            nError = WSAENOTSOCK;
        else if (nLen < 0 || (nLen > 0 && pBuf == nullptr))
            nError = WSAEFAULT;
        else if (pState->phase != Phase::connected)
            nError = WSAENOTCONN;
        if (nError == 0) return pState;
        WSASetLastError(nError);
        return nullptr;
    }

    static void UpdateWatch(State& st) {
        if (st.watch == 0 || st.pLoop != CEventLoop::Installed()) return;
        unsigned events = 0;
        if (!st.bInHandler) {
            if (st.phase == Phase::connecting) events |= CEventLoop::kWrite;
            if (st.phase == Phase::connected) {
                if (st.bWriteArmed && (st.lEvent & FD_WRITE)) events |= CEventLoop::kWrite;
                if (st.bReadArmed && !st.bCloseSent && (st.lEvent & (FD_READ | FD_CLOSE)))
                    events |= CEventLoop::kRead;
            }
        }
        st.pLoop->SetWatchEvents(st.watch, events);
    }

    // Calls one handler, unless its notification was not asked for. The caller
    // holds pState, so the state outlives a handler that deletes its socket.
    static void Deliver(const std::shared_ptr<State>& pState, Note note, int nError) {
        State& st = *pState;
        static constexpr long kMasks[] = {FD_CONNECT, FD_WRITE, FD_READ, FD_CLOSE};
        if (st.pOwner == nullptr || !(st.lEvent & kMasks[static_cast<int>(note)])) return;
        bool bWasInHandler = st.bInHandler;
        st.bInHandler = true;
        UpdateWatch(st);
        CAsyncSocket& sock = *st.pOwner;
        switch (note) {
            case Note::connect:
                sock.OnConnect(nError);
                break;
            case Note::send:
                sock.OnSend(nError);
                break;
            case Note::receive:
                sock.OnReceive(nError);
                break;
            case Note::close:
                sock.OnClose(nError);
                break;
        }
        if (st.pOwner == nullptr) return;  // closed or deleted by its handler
        st.bInHandler = bWasInHandler;
        UpdateWatch(st);
    }

    static void OnReady(const std::shared_ptr<State>& pState, unsigned events) {
        State& st = *pState;
        if (st.pOwner == nullptr) return;
        if (st.phase == Phase::connecting) {
            int err = 0;
            socklen_t nLen = sizeof err;
            if (getsockopt(st.fd, SOL_SOCKET, SO_ERROR, &err, &nLen) != 0) err = errno;
            if (err == EINPROGRESS || err == EALREADY) return;  // not decided yet
            st.phase = err == 0 ? Phase::connected : Phase::failed;
            st.bWriteArmed = err == 0;  // the write notification that follows a connection
            UpdateWatch(st);
            Deliver(pState, Note::connect, WSAErrorFromErrno(err));
            return;
        }
        if (st.phase != Phase::connected) return;
        if ((events & CEventLoop::kWrite) && st.bWriteArmed) {
            st.bWriteArmed = false;
            UpdateWatch(st);
            Deliver(pState, Note::send, 0);
            if (st.pOwner == nullptr) return;
        }
        if ((events & CEventLoop::kRead) && st.bReadArmed && !st.bCloseSent) {
            char c;
            ssize_t n = recv(st.fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
            if (n > 0) {
                st.bReadArmed = false;  // again only after Receive
                UpdateWatch(st);
                Deliver(pState, Note::receive, 0);
            } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                int nError = n == 0 ? 0 : WSAErrorFromErrno(errno);
                st.bCloseSent = true;
                UpdateWatch(st);
                Deliver(pState, Note::close, nError);
            }
        }
    }

    // 0 when connected at once, WSAEWOULDBLOCK while in progress, else the error.
    static int StartConnect(State& st, std::uint32_t nAddr, UINT nPort) {
        sockaddr_in addr = MakeAddress(nAddr, nPort);
        if (connect(st.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            st.phase = Phase::connected;
            st.bWriteArmed = true;
            UpdateWatch(st);
            return 0;
        }
        int err = errno;
        if (err == EINPROGRESS) {
            st.phase = Phase::connecting;
            UpdateWatch(st);
            return WSAEWOULDBLOCK;
        }
        st.phase = Phase::failed;
        UpdateWatch(st);
        return WSAErrorFromErrno(err);
    }

    // On the loop's thread, when the helper has looked the name up.
    static void OnResolved(const std::shared_ptr<State>& pState, bool bFound, std::uint32_t nAddr,
                           UINT nPort) {
        State& st = *pState;
        if (st.pOwner == nullptr || st.phase != Phase::resolving) return;  // closed meanwhile
        if (!bFound) {
            st.phase = Phase::failed;
            Deliver(pState, Note::connect, WSAEINVAL);
            return;
        }
        int nResult = StartConnect(st, nAddr, nPort);
        if (nResult != WSAEWOULDBLOCK) Deliver(pState, Note::connect, nResult);
    }
};

namespace {

// The one helper thread: looks names up one after another and posts each
// result back to the loop that asked.
class CLookupWorker {
  public:
    struct Job {
        std::shared_ptr<CAsyncSocketAccess::State> pState;
        std::string strHost;
        UINT nPort;
        CEventLoop* pLoop;
    };

    static CLookupWorker& Instance() {
        // Never freed: the thread may be inside a lookup when the program exits.
        static auto* s_pWorker = new CLookupWorker;
        return *s_pWorker;
    }

    void Enqueue(Job job) {
        job.pLoop->BeginThreadWork();
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
        if (!m_thread.joinable()) m_thread = std::thread([this] { Serve(); });
        m_cv.notify_one();
    }

  private:
    void Serve() {
        for (;;) {
            Job job;
            {
                std::unique_lock lock(m_mutex);
                m_cv.wait(lock, [this] { return !m_jobs.empty(); });
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            std::uint32_t nAddr = 0;
            bool bFound = SharedResolver()->Resolve(job.strHost, &nAddr);
            CEventLoop* pLoop = job.pLoop;
            pLoop->PostFromThread(
                [pState = std::move(job.pState), bFound, nAddr, nPort = job.nPort] {
                    CAsyncSocketAccess::OnResolved(pState, bFound, nAddr, nPort);
                });
            pLoop->EndThreadWork();  // the last touch of the loop
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<Job> m_jobs;
    std::thread m_thread;
};

}  // namespace

CAsyncSocket::CAsyncSocket() : m_hSocket(INVALID_SOCKET) {}

CAsyncSocket::~CAsyncSocket() {
    CAsyncSocket::Close();
}

BOOL CAsyncSocket::Create(UINT nSocketPort, int nSocketType, long lEvent,
                          const char* lpszSocketAddress) {
    if (m_hSocket != INVALID_SOCKET || nSocketType != SOCK_STREAM_TYPE) {
        WSASetLastError(WSAEINVAL);
        return FALSE;
    }
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        WSASetLastError(WSAErrorFromErrno(errno));
        return FALSE;
    }
    // Any port on any address needs no bind: connect picks both.
    if (nSocketPort != 0 || lpszSocketAddress != nullptr) {
        std::uint32_t nAddr = htonl(INADDR_ANY);
        if (lpszSocketAddress != nullptr && inet_pton(AF_INET, lpszSocketAddress, &nAddr) != 1) {
            close(fd);
            WSASetLastError(WSAEINVAL);
            return FALSE;
        }
        sockaddr_in addr = MakeAddress(nAddr, nSocketPort);
        if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            WSASetLastError(WSAErrorFromErrno(errno));
            close(fd);
            return FALSE;
        }
    }
    auto pState = std::make_shared<State>();
    pState->pOwner = this;
    pState->fd = fd;
    pState->lEvent = lEvent;
    pState->pLoop = &CEventLoop::Current();
    // Registered with no events: a live socket keeps the loop from counting as idle.
    pState->watch = pState->pLoop->Watch(
        fd, 0, [pState](unsigned events) { CAsyncSocketAccess::OnReady(pState, events); });
    m_pState = std::move(pState);
    m_hSocket = fd;
    return TRUE;
}

BOOL CAsyncSocket::Connect(const char* lpszHostAddress, UINT nHostPort) {
    using Phase = State::Phase;
    if (!m_pState) {
        WSASetLastError(WSAENOTSOCK);
        return FALSE;
    }
    State& st = *m_pState;
    if (st.phase != Phase::created || lpszHostAddress == nullptr) {
        WSASetLastError(st.phase == Phase::connected ? WSAEISCONN
                        : st.phase == Phase::resolving || st.phase == Phase::connecting
                            ? WSAEALREADY
                            : WSAEINVAL);
        return FALSE;
    }
    std::uint32_t nAddr = 0;
    if (inet_pton(AF_INET, lpszHostAddress, &nAddr) == 1) {
        int nResult = CAsyncSocketAccess::StartConnect(st, nAddr, nHostPort);
        if (nResult == 0) return TRUE;
        WSASetLastError(nResult);
        return FALSE;
    }
    st.phase = Phase::resolving;
    CLookupWorker::Instance().Enqueue({m_pState, lpszHostAddress, nHostPort, st.pLoop});
    WSASetLastError(WSAEWOULDBLOCK);
    return FALSE;
}

int CAsyncSocket::Send(const void* lpBuf, int nBufLen, int nFlags) {
    State* pState = CAsyncSocketAccess::Transferable(m_pState.get(), lpBuf, nBufLen);
    if (pState == nullptr) return SOCKET_ERROR;
    State& st = *pState;
    int nSysFlags = MSG_NOSIGNAL | MSG_DONTWAIT | ((nFlags & 1) ? MSG_OOB : 0);
    ssize_t n = send(st.fd, lpBuf, static_cast<std::size_t>(nBufLen), nSysFlags);
    if (n >= 0) return static_cast<int>(n);
    int err = errno;
    if (err == EAGAIN || err == EWOULDBLOCK) {
        st.bWriteArmed = true;  // OnSend follows when there is room again
        CAsyncSocketAccess::UpdateWatch(st);
        WSASetLastError(WSAEWOULDBLOCK);
    } else if (err == EPIPE && st.bSendShut) {
        WSASetLastError(WSAESHUTDOWN);
    } else {
        WSASetLastError(WSAErrorFromErrno(err));
    }
    return SOCKET_ERROR;
}

int CAsyncSocket::Receive(void* lpBuf, int nBufLen, int nFlags) {
    State* pState = CAsyncSocketAccess::Transferable(m_pState.get(), lpBuf, nBufLen);
    if (pState == nullptr) return SOCKET_ERROR;
    State& st = *pState;
    // Any call to Receive, a peek included, lets the next read notification come.
    st.bReadArmed = true;
    CAsyncSocketAccess::UpdateWatch(st);
    int nSysFlags =
        MSG_DONTWAIT | ((nFlags & MSG_PEEK_FLAG) ? MSG_PEEK : 0) | ((nFlags & 1) ? MSG_OOB : 0);
    ssize_t n = recv(st.fd, lpBuf, static_cast<std::size_t>(nBufLen), nSysFlags);
    if (n >= 0) return static_cast<int>(n);
    WSASetLastError(WSAErrorFromErrno(errno));
    return SOCKET_ERROR;
}

BOOL CAsyncSocket::ShutDown(int nHow) {
    if (!m_pState) {
        WSASetLastError(WSAENOTSOCK);
        return FALSE;
    }
    static constexpr int kHows[] = {SHUT_RD, SHUT_WR, SHUT_RDWR};
    if (nHow < 0 || nHow > 2) {
        WSASetLastError(WSAEINVAL);
        return FALSE;
    }
    if (shutdown(m_pState->fd, kHows[nHow]) != 0) {
        WSASetLastError(WSAErrorFromErrno(errno));
        return FALSE;
    }
    if (nHow != 0) m_pState->bSendShut = true;
    return TRUE;
}

void CAsyncSocket::Close() {
    if (m_pState) {
        State& st = *m_pState;
        st.pOwner = nullptr;
        if (st.watch != 0 && st.pLoop == CEventLoop::Installed()) st.pLoop->Unwatch(st.watch);
        st.watch = 0;
        close(st.fd);
        m_pState.reset();
    }
    m_hSocket = INVALID_SOCKET;
}

void CAsyncSocket::OnReceive(int) {}
void CAsyncSocket::OnSend(int) {}
void CAsyncSocket::OnOutOfBandData(int) {}
void CAsyncSocket::OnAccept(int) {}
void CAsyncSocket::OnConnect(int) {}
void CAsyncSocket::OnClose(int) {}
