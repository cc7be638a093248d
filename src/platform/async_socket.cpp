#include "platform/async_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string_view>
#include <thread>
#include <utility>

#include "platform/event_loop.h"
#include "platform/text.h"
#include "platform/trace.h"

namespace {

thread_local int t_nLastError = 0;

// The (name, address) pairs of the hosts file named by LINKPEEK_HOSTS, in file
// order, names in lower case; read once, at the first lookup.
const std::vector<std::pair<std::string, std::string>>& HostsFileEntries() {
    static const auto s_entries = [] {
        std::vector<std::pair<std::string, std::string>> entries;
        const char* pszPath = std::getenv("LINKPEEK_HOSTS");
        if (pszPath == nullptr || *pszPath == '\0') return entries;
        std::ifstream in(pszPath);
        std::string strLine;
        while (std::getline(in, strLine)) {
            strLine = strLine.substr(0, strLine.find('#'));
            std::istringstream fields(strLine);
            std::string strAddr, strName;
            fields >> strAddr;
            while (fields >> strName)
                entries.emplace_back(LowerAscii(strName), strAddr);
        }
        return entries;
    }();
    return s_entries;
}

class CSystemResolver : public CResolver {
  public:
    bool Resolve(const std::string& strHost, std::vector<std::string>* pAddrs) override {
        const std::string strName = LowerAscii(strHost);
        bool bListed = false;
        for (const auto& [strListed, strAddr] : HostsFileEntries()) {
            if (strListed != strName) continue;
            pAddrs->push_back(strAddr);
            bListed = true;
        }
        if (bListed) return true;
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* pList = nullptr;
        if (strHost.empty() || getaddrinfo(strHost.c_str(), nullptr, &hints, &pList) != 0)
            return false;
        for (addrinfo* p = pList; p != nullptr; p = p->ai_next) {
            char szText[INET6_ADDRSTRLEN] = {};
            const void* pAddr = nullptr;
            if (p->ai_family == AF_INET)
                pAddr = &reinterpret_cast<sockaddr_in*>(p->ai_addr)->sin_addr;
            else if (p->ai_family == AF_INET6)
                pAddr = &reinterpret_cast<sockaddr_in6*>(p->ai_addr)->sin6_addr;
            if (pAddr && inet_ntop(p->ai_family, pAddr, szText, sizeof szText))
                pAddrs->push_back(szText);
        }
        freeaddrinfo(pList);
        return true;
    }
};

// The installed resolver, shared with the helper threads: a lookup in progress
// keeps the resolver it started with even when a test installs another.
struct CResolverSlot {
    std::mutex mutex;
    std::shared_ptr<CResolver> pResolver = std::make_shared<CSystemResolver>();
};

CResolverSlot& ResolverSlot() {
    static auto* s_pSlot = new CResolverSlot;  // never freed: a helper may outlive statics
    return *s_pSlot;
}

std::shared_ptr<CResolver> SharedResolver() {
    std::lock_guard lock(ResolverSlot().mutex);
    return ResolverSlot().pResolver;
}

// One address to connect to, port included.
struct CPeerAddress {
    sockaddr_storage addr{};
    socklen_t nLen = 0;
    int Family() const { return addr.ss_family; }
};

// A numeric IPv4 or IPv6 text (IPv6 also in brackets) with the port; false
// for anything else.
bool ParseLiteral(std::string_view strHost, UINT nPort, CPeerAddress* pAddr) {
    if (strHost.empty()) return false;
    std::string strText(strHost);
    if (strText.size() >= 2 && strText.front() == '[' && strText.back() == ']')
        strText = strText.substr(1, strText.size() - 2);
    *pAddr = CPeerAddress{};
    auto nNetPort = htons(static_cast<std::uint16_t>(nPort));
    if (strHost.front() != '[') {
        auto* pIn = reinterpret_cast<sockaddr_in*>(&pAddr->addr);
        if (inet_pton(AF_INET, strText.c_str(), &pIn->sin_addr) == 1) {
            pIn->sin_family = AF_INET;
            pIn->sin_port = nNetPort;
            pAddr->nLen = sizeof(sockaddr_in);
            return true;
        }
    }
    auto* pIn6 = reinterpret_cast<sockaddr_in6*>(&pAddr->addr);
    if (inet_pton(AF_INET6, strText.c_str(), &pIn6->sin6_addr) == 1) {
        pIn6->sin6_family = AF_INET6;
        pIn6->sin6_port = nNetPort;
        pAddr->nLen = sizeof(sockaddr_in6);
        return true;
    }
    return false;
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

// What the loop and the helper threads know of one socket. The owner pointer
// is cleared when the socket is closed or deleted; whatever still holds the
// state (a watch being dispatched, a lookup's result) then does nothing. Only
// the loop's thread touches it: a helper thread merely carries it.
struct CAsyncSocket::State {
    // handed: a helper thread makes the connect call.
    enum class Phase { created, resolving, handed, connecting, connected, failed };

    CAsyncSocket* pOwner = nullptr;
    int fd = -1;
    int nFamily = AF_INET;  // of the descriptor now behind fd
    bool bBound = false;    // bound by Create: never replaced
    bool bFresh = true;     // no connect tried on this descriptor yet
    long lEvent = 0;
    CEventLoop* pLoop = nullptr;
    CEventLoop::WatchId watch = 0;
    Phase phase = Phase::created;
    std::vector<CPeerAddress> addresses;  // to try, in order
    std::size_t nNext = 0;                // the next one to try
    bool bReadArmed = true;               // a read notification may be sent
    bool bWriteArmed = false;             // a write notification is owed
    bool bCloseSent = false;
    bool bSendShut = false;
    bool bReceiveShut = false;  // what is already buffered is not handed out either
    // The peer has closed and everything it sent has been read: a read gives
    // 0 without asking the kernel, and a shutdown is left to the close.
    bool bPeerEnded = false;
    bool bHelped = false;       // connect and end on helper threads
    bool bShutPending = false;  // ShutDown(2) done: the end (helper's, or close) carries it out
    // The first send, handed to a helper (see CSocketPool): kSendPending until
    // the helper has sent it; kEndAsked... when the socket was closed first.
    std::shared_ptr<std::atomic<int>> pSendState;
    bool bInHandler = false;  // a handler runs: nothing more until it returns
    // What the readiness check read: the handler's next Receive takes it
    // without a call, where a peek would have cost one and the read another.
    static constexpr int kAheadSize = 1536;
    char ahead[kAheadSize];
    int nAheadAt = 0;         // the first byte not taken
    int nAhead = 0;           // bytes not taken
    bool bAheadPump = false;  // a notification for what is ahead is on its way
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
        if (!st.bInHandler && !st.bShutPending) {
            if (st.phase == Phase::connecting) events |= CEventLoop::kWrite;
            if (st.phase == Phase::connected) {
                if (st.bWriteArmed && (st.lEvent & FD_WRITE)) events |= CEventLoop::kWrite;
                if (st.bReadArmed && !st.bCloseSent && (st.lEvent & (FD_READ | FD_CLOSE)))
                    events |= CEventLoop::kRead;
            }
        }
        st.pLoop->SetWatchEvents(st.watch, events);
    }

    static void WatchDescriptor(const std::shared_ptr<State>& pState) {
        std::weak_ptr<State> pWeak = pState;
        pState->watch = pState->pLoop->Watch(pState->fd, 0, [pWeak](unsigned events) {
            if (auto pHeld = pWeak.lock()) OnReady(pHeld, events);
        });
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

    // Whether a connect in progress has been decided. A connecting socket is
    // writable only once it is decided, and then without an error only when
    // it is connected. Else SO_ERROR tells; it reads 0 both for a connection
    // made and for one still under way, so without a write readiness a
    // connection is taken as made only when it has a peer.
    static bool ConnectDecided(const State& st, unsigned events, int* pErr) {
        if ((events & CEventLoop::kWrite) && (events & CEventLoop::kNoError)) {
            *pErr = 0;
            return true;
        }
        int err = 0;
        socklen_t nLen = sizeof err;
        if (getsockopt(st.fd, SOL_SOCKET, SO_ERROR, &err, &nLen) != 0) err = errno;
        if (err == EINPROGRESS || err == EALREADY) return false;
        if (err == 0 && !(events & CEventLoop::kWrite)) {
            sockaddr_storage peer{};
            socklen_t nPeerLen = sizeof peer;
            if (getpeername(st.fd, reinterpret_cast<sockaddr*>(&peer), &nPeerLen) != 0) {
                if (errno == ENOTCONN) return false;
                err = errno;
            }
        }
        *pErr = err;
        return true;
    }

    static void OnReady(const std::shared_ptr<State>& pState, unsigned events) {
        State& st = *pState;
        if (st.pOwner == nullptr) return;
        if (st.phase == Phase::connecting) {
            int err = 0;
            if (!ConnectDecided(st, events, &err)) return;
            int nResult = 0;
            if (err == 0) {
                st.phase = Phase::connected;
                st.bWriteArmed = true;  // the write notification that follows a connection
                UpdateWatch(st);
            } else {
                Trace("socket %d: connect failed: %s", st.fd, std::strerror(err));
                nResult = ConnectNext(pState, WSAErrorFromErrno(err));
                if (nResult == WSAEWOULDBLOCK) return;
            }
            Deliver(pState, Note::connect, nResult);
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
            if (st.nAhead == 0) {
                ssize_t n = recv(st.fd, st.ahead, sizeof st.ahead, MSG_DONTWAIT);
                if (n == 0 ||
                    (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                    int nError = n == 0 ? 0 : WSAErrorFromErrno(errno);
                    st.bCloseSent = true;
                    UpdateWatch(st);
                    Deliver(pState, Note::close, nError);
                    return;
                }
                if (n < 0) return;
                st.nAheadAt = 0;
                st.nAhead = static_cast<int>(n);
                // Closed (cleanly: a reset is left for the next read to
                // meet), and less came than there was room for: this is the rest.
                if ((events & CEventLoop::kPeerClosed) && (events & CEventLoop::kNoError) &&
                    n < static_cast<ssize_t>(sizeof st.ahead))
                    st.bPeerEnded = true;
            }
            DeliverAhead(pState);
        }
    }

    // OnReceive for what was read ahead, again as long as the handler takes
    // some and leaves some: the descriptor may have nothing more to say.
    static void DeliverAhead(const std::shared_ptr<State>& pState) {
        State& st = *pState;
        while (st.pOwner != nullptr && st.nAhead > 0 && st.bReadArmed && !st.bCloseSent &&
               !st.bInHandler) {
            st.bReadArmed = false;  // again only after Receive
            UpdateWatch(st);
            Deliver(pState, Note::receive, 0);
        }
    }

    // A Receive outside a handler left something ahead: its notification
    // comes from the loop, as readiness would.
    static void PumpAhead(const std::shared_ptr<State>& pState) {
        State& st = *pState;
        if (st.bAheadPump || st.pLoop != CEventLoop::Installed()) return;
        st.bAheadPump = true;
        std::weak_ptr<State> pWeak = pState;
        st.pLoop->PostFromThread([pWeak] {
            auto pHeld = pWeak.lock();
            if (!pHeld) return;
            pHeld->bAheadPump = false;
            DeliverAhead(pHeld);
        });
    }

    // Puts a fresh descriptor of the family behind the socket's number. The
    // watch is made again, since a backend may know the old descriptor by
    // more than its number.
    static int Renew(const std::shared_ptr<State>& pState, int nFamily) {
        State& st = *pState;
        if (st.bBound) return nFamily == st.nFamily ? 0 : WSAEAFNOSUPPORT;
        int fd = socket(nFamily, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) return WSAErrorFromErrno(errno);
        bool bMoved = dup3(fd, st.fd, O_CLOEXEC) == st.fd;
        int err = errno;
        close(fd);
        if (!bMoved) return WSAErrorFromErrno(err);
        st.nFamily = nFamily;
        st.bFresh = true;
        if (st.watch != 0 && st.pLoop == CEventLoop::Installed()) {
            st.pLoop->Unwatch(st.watch);
            WatchDescriptor(pState);
        }
        return 0;
    }

    // Tries the addresses from st.nNext on. 0 when one connected at once,
    // WSAEWOULDBLOCK while one is in progress, else the error of the last
    // (nError when none is left to try).
    static int ConnectNext(const std::shared_ptr<State>& pState, int nError) {
        State& st = *pState;
        while (st.nNext < st.addresses.size()) {
            const CPeerAddress& peer = st.addresses[st.nNext++];
            if (st.bBound && peer.Family() != st.nFamily) continue;
            if (!st.bFresh || peer.Family() != st.nFamily) {
                int nRenew = Renew(pState, peer.Family());
                if (nRenew != 0) {
                    nError = nRenew;
                    if (st.bBound) break;
                    continue;
                }
            }
            st.bFresh = false;
            if (st.bHelped) {
                st.phase = Phase::handed;
                UpdateWatch(st);
                HandConnect(pState, peer);
                return WSAEWOULDBLOCK;
            }
            const int err =
                connect(st.fd, reinterpret_cast<const sockaddr*>(&peer.addr), peer.nLen) == 0
                    ? 0
                    : errno;
            const int nResult = AfterConnectCall(st, err);
            if (nResult == 0 || nResult == WSAEWOULDBLOCK) return nResult;
            nError = nResult;
            if (st.bBound) break;
        }
        st.phase = Phase::failed;
        UpdateWatch(st);
        return nError;
    }

    // What a connect call's errno means: 0 connected, WSAEWOULDBLOCK under
    // way (the write readiness tells), else the error.
    static int AfterConnectCall(State& st, int err) {
        if (err == 0) {
            st.phase = Phase::connected;
            st.bWriteArmed = true;
            UpdateWatch(st);
            return 0;
        }
        if (err == EINPROGRESS) {
            st.phase = Phase::connecting;
            UpdateWatch(st);
            return WSAEWOULDBLOCK;
        }
        return WSAErrorFromErrno(err);
    }

    static void HandConnect(const std::shared_ptr<State>& pState, const CPeerAddress& peer);
    static void HandEnd(int fd, bool bShutDown);
    // The first send of a helped socket goes to a helper: true when handed.
    static bool HandSend(State& st, const void* pBuf, int nLen);
    // Later sends come after it on the wire: they wait until it is out.
    static void WaitForHandedSend(const State& st);
    // At the close: true when the helper's send is still under way and will
    // end the socket itself.
    static bool EndAfterHandedSend(State& st);
    // The end must shut the socket down first: ShutDown(2) was left to it,
    // and the peer has not ended (else the close alone sends the same).
    static bool ShutsAtEnd(const State& st) { return st.bShutPending && !st.bPeerEnded; }

    // On the loop's thread, when a helper has made the connect call.
    static void OnConnectCalled(const std::shared_ptr<State>& pState, int err) {
        State& st = *pState;
        if (st.pOwner == nullptr) {
            // Closed meanwhile: its end waited for the descriptor to come back.
            HandEnd(st.fd, false);
            return;
        }
        int nResult = AfterConnectCall(st, err);
        if (nResult == WSAEWOULDBLOCK) return;
        if (nResult != 0) {
            Trace("socket %d: connect failed: %s", st.fd, std::strerror(err));
            if (st.bBound) {
                st.phase = Phase::failed;
                UpdateWatch(st);
            } else {
                nResult = ConnectNext(pState, nResult);
                if (nResult == WSAEWOULDBLOCK) return;
            }
        }
        Deliver(pState, Note::connect, nResult);
    }

    // On the loop's thread, when a helper has looked the name up.
    static void OnResolved(const std::shared_ptr<State>& pState, bool bFound,
                           std::vector<CPeerAddress> addresses) {
        State& st = *pState;
        if (st.pOwner == nullptr || st.phase != Phase::resolving) return;  // closed meanwhile
        if (!bFound || addresses.empty()) {
            st.phase = Phase::failed;
            Deliver(pState, Note::connect, WSAHOST_NOT_FOUND);
            return;
        }
        st.addresses = std::move(addresses);
        st.nNext = 0;
        int nResult = ConnectNext(pState, WSAHOST_NOT_FOUND);
        if (nResult != WSAEWOULDBLOCK) Deliver(pState, Note::connect, nResult);
    }
};

namespace {

// The helper threads: each takes the oldest waiting lookup, performs it and
// posts the result back to the loop that asked. A thread is added when a
// lookup would otherwise wait, up to kLookupThreads.
class CLookupPool {
  public:
    struct Job {
        std::shared_ptr<CAsyncSocketAccess::State> pState;
        std::string strHost;
        UINT nPort = 0;
        CEventLoop* pLoop = nullptr;
    };

    static CLookupPool& Instance() {
        // Never freed: a thread may be inside a lookup when the program exits.
        static auto* s_pPool = new CLookupPool;
        return *s_pPool;
    }

    void Enqueue(Job job) {
        job.pLoop->BeginThreadWork();
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
        if (m_jobs.size() > m_nIdle && m_nThreads < kLookupThreads) {
            ++m_nThreads;
            std::thread([this] { Serve(); }).detach();
        }
        m_cv.notify_one();
    }

    // Takes a lookup that has not started out of the queue.
    void Cancel(const CAsyncSocketAccess::State* pState) {
        Job job;
        {
            std::lock_guard lock(m_mutex);
            auto it = std::find_if(m_jobs.begin(), m_jobs.end(),
                                   [pState](const Job& j) { return j.pState.get() == pState; });
            if (it == m_jobs.end()) return;
            job = std::move(*it);
            m_jobs.erase(it);
        }
        job.pLoop->EndThreadWork();
    }

  private:
    void Serve() {
        for (;;) {
            Job job;
            {
                std::unique_lock lock(m_mutex);
                ++m_nIdle;
                m_cv.wait(lock, [this] { return !m_jobs.empty(); });
                --m_nIdle;
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            std::vector<std::string> texts;
            bool bFound = SharedResolver()->Resolve(job.strHost, &texts);
            std::vector<CPeerAddress> addresses;
            for (const auto& strText : texts) {
                CPeerAddress peer;
                if (ParseLiteral(strText, job.nPort, &peer))
                    addresses.push_back(peer);
                else
                    Trace("lookup of %s: %s is not an address", job.strHost.c_str(),
                          strText.c_str());
            }
            CEventLoop* pLoop = job.pLoop;
            pLoop->PostFromThread([pState = std::move(job.pState), bFound,
                                   addresses = std::move(addresses)]() mutable {
                CAsyncSocketAccess::OnResolved(pState, bFound, std::move(addresses));
            });
            pLoop->EndThreadWork();  // the last touch of the loop
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<Job> m_jobs;
    std::size_t m_nIdle = 0;
    int m_nThreads = 0;
};

// The helper threads of sockets that hand their connect call and their end
// over (UseHelperThreads): a thread is added while jobs wait, up to
// kSocketThreads. A connect's answer goes back to the loop that asked; a
// socket's first send is handed over too, and its end waits for it.
// Two: a third and a fourth, spinning beside the loop, took more of the
// processors from the loop and the history's writer than they saved.
constexpr int kSocketThreads = 2;

// A spinning thread leaves the core's other half (and the bus) to the rest.
inline void Pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}
enum : int { kSendPending = 1, kSendDone, kEndAsked, kEndAskedShut };
constexpr int kHandedSend = 4096;  // larger sends stay on the loop
bool g_bUseHelperThreads = false;

class CSocketPool {
  public:
    struct Job {
        std::shared_ptr<CAsyncSocketAccess::State> pState;  // a connect; else an end or a send
        CPeerAddress peer;
        CEventLoop* pLoop = nullptr;
        int fd = -1;
        bool bShutDown = false;
        std::string strSend;                           // a send: these bytes
        std::shared_ptr<std::atomic<int>> pSendState;  // a send: its state
    };

    static CSocketPool& Instance() {
        // Never freed: a thread may be inside a call when the program exits.
        static auto* s_pPool = new CSocketPool;
        return *s_pPool;
    }

    void Enqueue(Job job) {
        if (job.pState) job.pLoop->BeginThreadWork();
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
        m_nQueued.fetch_add(1, std::memory_order_release);
        if (m_jobs.size() > m_nIdle + m_nLooking && m_nThreads < kSocketThreads) {
            ++m_nThreads;
            std::thread([this] { Serve(); }).detach();
        }
        // Threads still looking take jobs without being woken.
        if (m_nIdle > 0 && m_jobs.size() > m_nLooking.load(std::memory_order_acquire))
            m_cv.notify_one();
    }

  private:
    // Sends all of a first send (a fresh connection takes a small one whole;
    // a send that meets a full buffer waits for room), then ends the socket
    // itself when it was closed meanwhile. An error is left for the reads to
    // meet, as the peer's reset or close.
    static void Send(const Job& job) {
        std::size_t nDone = 0;
        for (int nWaits = 0; nDone < job.strSend.size() && nWaits < 100;) {
            const ssize_t n = send(job.fd, job.strSend.data() + nDone, job.strSend.size() - nDone,
                                   MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                nDone += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) break;
            if (job.pSendState->load() != kSendPending) break;  // closed: nobody waits for it
            pollfd pfd{job.fd, POLLOUT, 0};
            poll(&pfd, 1, 100);
            ++nWaits;
        }
        int nExpected = kSendPending;
        if (job.pSendState->compare_exchange_strong(nExpected, kSendDone)) return;
        if (nExpected == kEndAskedShut) shutdown(job.fd, SHUT_RDWR);
        close(job.fd);
    }

    // How long a thread looks for the next job before it sleeps: while links
    // come fast, a wake-up for each job would cost the loop more than the job.
    static constexpr auto kLookFor = std::chrono::microseconds(100);

    void Serve() {
        for (;;) {
            Job job;
            m_nLooking.fetch_add(1, std::memory_order_acq_rel);
            const auto tUntil = std::chrono::steady_clock::now() + kLookFor;
            for (int i = 0; m_nQueued.load(std::memory_order_acquire) == 0; ++i) {
                Pause();
                if ((i & 15) == 15 && std::chrono::steady_clock::now() >= tUntil) break;
            }
            {
                std::unique_lock lock(m_mutex);
                m_nLooking.fetch_sub(1, std::memory_order_acq_rel);
                ++m_nIdle;
                m_cv.wait(lock, [this] { return !m_jobs.empty(); });
                --m_nIdle;
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
                m_nQueued.fetch_sub(1, std::memory_order_release);
            }
            if (job.pSendState) {
                Send(job);
                continue;
            }
            if (!job.pState) {
                if (job.bShutDown) shutdown(job.fd, SHUT_RDWR);
                close(job.fd);
                continue;
            }
            const int err = connect(job.fd, reinterpret_cast<const sockaddr*>(&job.peer.addr),
                                    job.peer.nLen) == 0
                                ? 0
                                : errno;
            CEventLoop* pLoop = job.pLoop;
            pLoop->PostFromThread([pState = std::move(job.pState), err] {
                CAsyncSocketAccess::OnConnectCalled(pState, err);
            });
            pLoop->EndThreadWork();  // the last touch of the loop
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<Job> m_jobs;
    std::atomic<std::size_t> m_nQueued{0};   // m_jobs.size(), read without the mutex
    std::atomic<std::size_t> m_nLooking{0};  // threads looking for a job, awake
    std::size_t m_nIdle = 0;                 // threads asleep
    int m_nThreads = 0;
};

}  // namespace

void CAsyncSocketAccess::HandConnect(const std::shared_ptr<State>& pState,
                                     const CPeerAddress& peer) {
    CSocketPool::Job job;
    job.pState = pState;
    job.peer = peer;
    job.pLoop = pState->pLoop;
    job.fd = pState->fd;
    CSocketPool::Instance().Enqueue(std::move(job));
}

bool CAsyncSocketAccess::HandSend(State& st, const void* pBuf, int nLen) {
    if (!st.bHelped || st.pSendState || nLen <= 0 || nLen > kHandedSend) return false;
    st.pSendState = std::make_shared<std::atomic<int>>(kSendPending);
    CSocketPool::Job job;
    job.fd = st.fd;
    job.strSend.assign(static_cast<const char*>(pBuf), static_cast<std::size_t>(nLen));
    job.pSendState = st.pSendState;
    CSocketPool::Instance().Enqueue(std::move(job));
    return true;
}

void CAsyncSocketAccess::WaitForHandedSend(const State& st) {
    while (st.pSendState && st.pSendState->load() == kSendPending)
        std::this_thread::yield();
}

bool CAsyncSocketAccess::EndAfterHandedSend(State& st) {
    if (!st.pSendState) return false;
    int nExpected = kSendPending;
    return st.pSendState->compare_exchange_strong(nExpected,
                                                  ShutsAtEnd(st) ? kEndAskedShut : kEndAsked);
}

void CAsyncSocketAccess::HandEnd(int fd, bool bShutDown) {
    CSocketPool::Job job;
    job.fd = fd;
    job.bShutDown = bShutDown;
    CSocketPool::Instance().Enqueue(std::move(job));
}

void CAsyncSocket::UseHelperThreads(bool bUse) {
    g_bUseHelperThreads = bUse;
}

void CAsyncSocket::ReserveDescriptors() {
    // 256 in flight, the ends still with the helpers, the files: 1024 is ample.
    constexpr rlim_t kWanted = 1024;
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur < 2) return;
    const rlim_t nTable = std::min(limit.rlim_cur, kWanted);
    const int fd = eventfd(0, EFD_CLOEXEC);
    if (fd < 0) return;
    // The lowest free number from nTable - 1 on: the table grows to hold it.
    const int fdHigh = fcntl(fd, F_DUPFD_CLOEXEC, static_cast<int>(nTable - 1));
    if (fdHigh >= 0) close(fdHigh);
    close(fd);
}

int CAsyncSocket::SpareDescriptors() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
    const long nLimit = static_cast<long>(std::min<rlim_t>(limit.rlim_cur, 1 << 20));
    std::error_code ec;
    long nOpen = 0;
    for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end;
         it.increment(ec))
        ++nOpen;
    if (ec) nOpen = 0;  // no /proc: the limit is all that is known
    return static_cast<int>(std::max(0L, nLimit - nOpen));
}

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
    CPeerAddress local;
    if (lpszSocketAddress != nullptr && !ParseLiteral(lpszSocketAddress, nSocketPort, &local)) {
        WSASetLastError(WSAEINVAL);
        return FALSE;
    }
    bool bBind = nSocketPort != 0 || lpszSocketAddress != nullptr;
    int nFamily = lpszSocketAddress != nullptr ? local.Family() : AF_INET;
    int fd = socket(nFamily, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        WSASetLastError(WSAErrorFromErrno(errno));
        return FALSE;
    }
    // Any port on any address needs no bind: connect picks both.
    if (bBind) {
        if (lpszSocketAddress == nullptr) {
            auto* pIn = reinterpret_cast<sockaddr_in*>(&local.addr);
            pIn->sin_family = AF_INET;
            pIn->sin_addr.s_addr = htonl(INADDR_ANY);
            pIn->sin_port = htons(static_cast<std::uint16_t>(nSocketPort));
            local.nLen = sizeof(sockaddr_in);
        }
        if (bind(fd, reinterpret_cast<const sockaddr*>(&local.addr), local.nLen) != 0) {
            WSASetLastError(WSAErrorFromErrno(errno));
            close(fd);
            return FALSE;
        }
    }
    // Not value-initialized: the read-ahead buffer need not be zeroed per socket.
    auto pState = std::make_shared_for_overwrite<State>();
    pState->pOwner = this;
    pState->fd = fd;
    pState->nFamily = nFamily;
    pState->bBound = bBind;
    pState->lEvent = lEvent;
    pState->bHelped = g_bUseHelperThreads;
    pState->pLoop = &CEventLoop::Current();
    // Watched with no events: a live socket keeps the loop from counting as idle.
    CAsyncSocketAccess::WatchDescriptor(pState);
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
                        : st.phase == Phase::resolving || st.phase == Phase::handed ||
                                st.phase == Phase::connecting
                            ? WSAEALREADY
                            : WSAEINVAL);
        return FALSE;
    }
    CPeerAddress peer;
    if (ParseLiteral(lpszHostAddress, nHostPort, &peer)) {
        st.addresses = {peer};
        st.nNext = 0;
        int nResult = CAsyncSocketAccess::ConnectNext(m_pState, WSAEAFNOSUPPORT);
        if (nResult == 0) return TRUE;
        WSASetLastError(nResult);
        return FALSE;
    }
    st.phase = Phase::resolving;
    CLookupPool::Instance().Enqueue({m_pState, lpszHostAddress, nHostPort, st.pLoop});
    WSASetLastError(WSAEWOULDBLOCK);
    return FALSE;
}

int CAsyncSocket::Send(const void* lpBuf, int nBufLen, int nFlags) {
    State* pState = CAsyncSocketAccess::Transferable(m_pState.get(), lpBuf, nBufLen);
    if (pState == nullptr) return SOCKET_ERROR;
    State& st = *pState;
    if (st.bShutPending) {
        WSASetLastError(WSAESHUTDOWN);
        return SOCKET_ERROR;
    }
    if (nFlags == 0 && CAsyncSocketAccess::HandSend(st, lpBuf, nBufLen)) return nBufLen;
    CAsyncSocketAccess::WaitForHandedSend(st);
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
    if (st.bShutPending || st.bReceiveShut) return 0;  // as after a shutdown of both ways
    // Any call to Receive, a peek included, lets the next read notification come.
    st.bReadArmed = true;
    CAsyncSocketAccess::UpdateWatch(st);
    if (st.nAhead > 0 && (nFlags & 1) == 0) {
        int n = std::min(nBufLen, st.nAhead);
        std::memcpy(lpBuf, st.ahead + st.nAheadAt, static_cast<std::size_t>(n));
        if ((nFlags & MSG_PEEK_FLAG) == 0) {
            st.nAheadAt += n;
            st.nAhead -= n;
        }
        if (st.nAhead > 0 && !st.bInHandler) CAsyncSocketAccess::PumpAhead(m_pState);
        return n;
    }
    if (st.bPeerEnded && (nFlags & 1) == 0) return 0;
    int nSysFlags =
        MSG_DONTWAIT | ((nFlags & MSG_PEEK_FLAG) ? MSG_PEEK : 0) | ((nFlags & 1) ? MSG_OOB : 0);
    ssize_t n = recv(st.fd, lpBuf, static_cast<std::size_t>(nBufLen), nSysFlags);
    if (n == 0 && nBufLen > 0) st.bPeerEnded = true;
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
    // Handed to the helper's end, or, when the peer has ended, to the close
    // (which sends the same end as a shutdown would).
    if ((m_pState->bHelped || m_pState->bPeerEnded) && nHow == 2 &&
        m_pState->phase == State::Phase::connected) {
        m_pState->bShutPending = true;
        m_pState->bSendShut = true;
        CAsyncSocketAccess::UpdateWatch(*m_pState);
        return TRUE;
    }
    if (shutdown(m_pState->fd, kHows[nHow]) != 0) {
        WSASetLastError(WSAErrorFromErrno(errno));
        return FALSE;
    }
    if (nHow != 0) m_pState->bSendShut = true;
    if (nHow != 1) m_pState->bReceiveShut = true;
    return TRUE;
}

void CAsyncSocket::Close() {
    if (m_pState) {
        State& st = *m_pState;
        st.pOwner = nullptr;
        if (st.phase == State::Phase::resolving) CLookupPool::Instance().Cancel(&st);
        if (st.watch != 0 && st.pLoop == CEventLoop::Installed()) st.pLoop->Unwatch(st.watch);
        st.watch = 0;
        if (!st.bHelped)
            close(st.fd);
        else if (st.phase != State::Phase::handed && !CAsyncSocketAccess::EndAfterHandedSend(st))
            CAsyncSocketAccess::HandEnd(st.fd, CAsyncSocketAccess::ShutsAtEnd(st));
        // (else the helper's connect still holds the descriptor: its answer ends it)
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
