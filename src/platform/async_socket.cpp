#include "platform/async_socket.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/connector.h"
#include "platform/event_loop.h"
#include "platform/handed_send.h"
#include "platform/helper_pool.h"
#include "platform/peer_address.h"
#include "platform/resolver.h"
#include "platform/socket_layer.h"
#include "platform/trace.h"

namespace {

thread_local int t_nLastError = 0;

bool g_bUseHelperThreads = false;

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
        case EAFNOSUPPORT:
            return WSAEAFNOSUPPORT;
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

int WinSockCode(const CNetFailure& failure) {
    using Code = CNetFailure::Code;
    switch (failure.code) {
        case Code::none:
            return 0;
        case Code::hostNotFound:
            return WSAHOST_NOT_FOUND;
        case Code::tls:
        case Code::tunnel:
            // Ended by what the connection brought, or by what the layer made of it.
            return failure.nErrno != 0 ? WSAErrorFromErrno(failure.nErrno) : WSAECONNABORTED;
        default:
            return failure.nErrno != 0 ? WSAErrorFromErrno(failure.nErrno) : WSAEINVAL;
    }
}

// What the loop and the helper threads know of one socket. The owner pointer
// is cleared when the socket is closed or deleted; whatever still holds the
// state (a watch being dispatched, a lookup's result) then does nothing. Only
// the loop's thread touches it: a helper thread merely carries it.
struct CAsyncSocket::State {
    // resolving: a lookup thread has the name; handed: a socket helper makes
    // the connect call; connecting: the kernel connects; opening: connected,
    // and the layer's own exchange runs (a handshake).
    enum class Phase { created, resolving, handed, connecting, opening, connected, failed };

    CAsyncSocket* pOwner = nullptr;
    int fd = -1;
    long lEvent = 0;
    CEventLoop* pLoop = nullptr;
    CEventLoop::WatchId watch = 0;
    Phase phase = Phase::created;
    CConnector connector;
    bool bReadArmed = true;    // a read notification may be sent
    bool bWriteArmed = false;  // a write notification is owed
    bool bCloseSent = false;
    bool bSendShut = false;
    bool bReceiveShut = false;  // what is already buffered is not handed out either
    // The peer has closed and everything it sent has been read: a read gives
    // 0 without asking the kernel, and a shutdown is left to the close.
    bool bPeerEnded = false;
    bool bHelped = false;       // connect, first send and end on helper threads
    bool bShutPending = false;  // ShutDown(2) done: the end (helper's, or close) carries it out
    CHandedSend handed;         // the first send of a helped socket
    bool bInHandler = false;    // a handler runs: nothing more until it returns
    // What the bytes pass through (TLS), if anything; what it has for the
    // peer, from nOutDone on; the peer's stream has ended or a send failed.
    std::unique_ptr<CSocketLayer> pLayer;
    std::string strOut;
    std::size_t nOutDone = 0;
    bool bWireEnded = false;
    bool bLayerShut = false;    // the layer's goodbye is out
    bool bLayerPump = false;    // a notification of the layer's is on its way
    bool bLayerNudged = false;  // the layer's news is on its way (socket_layer.h Nudge)
    // What the readiness check read: the handler's next Receive takes it
    // without a call, where a peek would have cost one and the read another.
    static constexpr int kAheadSize = 1536;
    char ahead[kAheadSize];
    int nAheadAt = 0;         // the first byte not taken
    int nAhead = 0;           // bytes not taken
    bool bAheadPump = false;  // a notification for what is ahead is on its way
};

// The loop side of CAsyncSocket: turns readiness into the four notifications,
// and the hand-offs to the helper threads.
struct CAsyncSocketAccess {
    using State = CAsyncSocket::State;
    using Phase = State::Phase;
    using Step = CConnector::Step;
    enum class Note { connect, send, receive, close };

    // A failure of the socket's own (the first one stands); its code.
    static int Failed(State& st, CNetFailure failure) {
        if (st.pOwner != nullptr) return st.pOwner->Fail(std::move(failure));
        return WinSockCode(failure);
    }

    // The checks Send and Receive share: the state of a connected socket and a
    // usable buffer, or nullptr with the error set.
    static State* Transferable(CAsyncSocket& sock, const void* pBuf, int nLen) {
        State* pState = sock.m_pState.get();
        int err = 0;
        if (pState == nullptr)
            err = ENOTSOCK;
        else if (nLen < 0 || (nLen > 0 && pBuf == nullptr))
            err = EFAULT;
        else if (pState->phase != Phase::connected)
            err = ENOTCONN;
        if (err == 0) return pState;
        sock.Fail(CNetFailure::FromErrno(err));
        return nullptr;
    }

    static bool OutWaiting(const State& st) { return st.nOutDone < st.strOut.size(); }

    static void UpdateWatch(State& st) {
        if (st.watch == 0 || st.pLoop != CEventLoop::Installed()) return;
        unsigned events = 0;
        if (!st.bInHandler && !st.bShutPending) {
            if (st.phase == Phase::connecting) events |= CEventLoop::kWrite;
            if (st.phase == Phase::opening) {
                if (!st.bWireEnded) events |= CEventLoop::kRead;
                if (st.handed.HasLeft() || (OutWaiting(st) && !st.handed.Waiting()))
                    events |= CEventLoop::kWrite;
            }
            if (st.phase == Phase::connected) {
                if (st.handed.HasLeft() ||
                    (((st.bWriteArmed && (st.lEvent & FD_WRITE)) || OutWaiting(st)) &&
                     !st.handed.Waiting()))
                    events |= CEventLoop::kWrite;
                if (st.bReadArmed && !st.bCloseSent && !st.bWireEnded &&
                    (st.lEvent & (FD_READ | FD_CLOSE)))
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

    // Carries out what the connector answered: 0 when connected, WSAEWOULDBLOCK
    // while the kernel or a helper has the connect, else the failure's code.
    static int Follow(const std::shared_ptr<State>& pState, Step step) {
        State& st = *pState;
        // A fresh descriptor behind the number: a backend may know the old one
        // by more than its number.
        if (st.connector.TakeRenewed() && st.watch != 0 && st.pLoop == CEventLoop::Installed()) {
            st.pLoop->Unwatch(st.watch);
            WatchDescriptor(pState);
        }
        switch (step) {
            case Step::connected:
                if (st.pLayer) return StartLayer(pState);
                st.phase = Phase::connected;
                st.bWriteArmed = true;  // the write notification that follows a connection
                UpdateWatch(st);
                return 0;
            case Step::connecting:
                st.phase = Phase::connecting;
                UpdateWatch(st);
                return WSAEWOULDBLOCK;
            case Step::handOff:
                st.phase = Phase::handed;
                UpdateWatch(st);
                HandConnect(pState);
                return WSAEWOULDBLOCK;
            case Step::failed:
                break;
        }
        st.phase = Phase::failed;
        UpdateWatch(st);
        return Failed(st, st.connector.Failure());
    }

    static void OnReady(const std::shared_ptr<State>& pState, unsigned events) {
        State& st = *pState;
        if (st.pOwner == nullptr) return;
        if (st.phase == Phase::connecting) {
            const Step step = st.connector.AfterReady(events, st.bHelped);
            if (step == Step::connecting) return;
            const int nResult = Follow(pState, step);
            if (nResult != WSAEWOULDBLOCK) Deliver(pState, Note::connect, nResult);
            return;
        }
        if (st.phase == Phase::opening) {
            if (events & CEventLoop::kWrite) FlushLayer(pState);
            if (events & CEventLoop::kRead) ReadIntoLayer(st);
            const int nResult = AfterLayer(pState);
            if (nResult != WSAEWOULDBLOCK) TellOpened(pState, nResult);
            return;
        }
        if (st.phase != Phase::connected) return;
        if (st.pLayer) {
            OnLayerReady(pState, events);
            return;
        }
        if (events & CEventLoop::kWrite) {
            if (st.handed.HasLeft() && st.handed.SendLeft(st.fd)) UpdateWatch(st);
            if (!st.handed.HasLeft() && st.bWriteArmed && !st.handed.Waiting()) {
                st.bWriteArmed = false;
                UpdateWatch(st);
                Deliver(pState, Note::send, 0);
                if (st.pOwner == nullptr) return;
            }
        }
        if ((events & CEventLoop::kRead) && st.bReadArmed && !st.bCloseSent) {
            if (st.nAhead == 0) {
                ssize_t n = recv(st.fd, st.ahead, sizeof st.ahead, MSG_DONTWAIT);
                if (n == 0 ||
                    (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                    int nError = n == 0 ? 0 : Failed(st, CNetFailure::FromErrno(errno));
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

    // ------------------------------------------------------------- layers

    // Bytes waiting for the descriptor above which the owner's Send would block.
    static constexpr std::size_t kMaxWaitingOut = 64 * 1024;
    static bool OutBlocked(const State& st) {
        return st.strOut.size() - st.nOutDone > kMaxWaitingOut;
    }

    // The failure the layer decided on: it knows more than the descriptor
    // did, so it stands in place of the socket's own. Its code.
    static int LayerFailed(State& st, const CNetFailure& failure) {
        if (st.pOwner != nullptr) st.pOwner->m_failure = failure;
        return WinSockCode(failure);
    }

    // The connection is made: the layer's exchange begins. What it decides at
    // once is told from the loop, as readiness would tell it.
    static int StartLayer(const std::shared_ptr<State>& pState) {
        State& st = *pState;
        st.phase = Phase::opening;
        st.pLayer->Start();
        const int nResult = AfterLayer(pState);
        if (nResult == WSAEWOULDBLOCK) return nResult;
        st.bWriteArmed = false;  // the write notification comes after OnConnect
        UpdateWatch(st);
        std::weak_ptr<State> pWeak = pState;
        st.pLoop->PostFromThread([pWeak, nResult] {
            auto pHeld = pWeak.lock();
            if (!pHeld || pHeld->pOwner == nullptr) return;
            if (nResult == 0) pHeld->bWriteArmed = true;
            TellOpened(pHeld, nResult);
        });
        return WSAEWOULDBLOCK;
    }

    // The layer has opened (or failed): OnConnect, then the write
    // notification that follows a connection, then what came with the
    // opening's end, which waits in the layer.
    static void TellOpened(const std::shared_ptr<State>& pState, int nResult) {
        State& st = *pState;
        Deliver(pState, Note::connect, nResult);
        if (st.pOwner == nullptr || nResult != 0) return;
        if (st.bWriteArmed && !OutBlocked(st) && !st.handed.Waiting()) {
            st.bWriteArmed = false;
            UpdateWatch(st);
            Deliver(pState, Note::send, 0);
            if (st.pOwner == nullptr) return;
        }
        DeliverLayer(pState);
    }

    // Where the layer stands after what happened: 0 open (the owner may be
    // told OnConnect), WSAEWOULDBLOCK still opening, else the failure's code.
    static int AfterLayer(const std::shared_ptr<State>& pState) {
        State& st = *pState;
        FlushLayer(pState);
        switch (st.pLayer->GetState()) {
            case CSocketLayer::State::opening:
                UpdateWatch(st);
                return WSAEWOULDBLOCK;
            case CSocketLayer::State::open:
                st.phase = Phase::connected;
                st.bWriteArmed = true;  // the write notification that follows a connection
                UpdateWatch(st);
                return 0;
            case CSocketLayer::State::failed:
                break;
        }
        st.phase = Phase::failed;
        UpdateWatch(st);
        return LayerFailed(st, st.pLayer->Failure());
    }

    // Sends what the layer has for the peer, as far as the descriptor takes it.
    static void FlushLayer(const std::shared_ptr<State>& pState) {
        State& st = *pState;
        st.pLayer->TakeOut(&st.strOut);
        while (OutWaiting(st) && !st.bWireEnded) {
            int err = 0;
            const int n = SendRaw(pState, st.strOut.data() + st.nOutDone,
                                  static_cast<int>(st.strOut.size() - st.nOutDone), 0, &err);
            if (n > 0) {
                st.nOutDone += static_cast<std::size_t>(n);
                continue;
            }
            if (err == 0) break;  // the write readiness goes on
            st.bWireEnded = true;
            CNetFailure failure = CNetFailure::FromErrno(err);
            Failed(st, failure);
            st.pLayer->SendFailed(failure);
        }
        if (!OutWaiting(st)) {
            st.strOut.clear();
            st.nOutDone = 0;
        }
    }

    // Gives the layer what the descriptor has, and the end of the stream.
    static void ReadIntoLayer(State& st) {
        char buf[16 * 1024];
        while (!st.bWireEnded) {
            const ssize_t n = recv(st.fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0) {
                st.pLayer->FromPeer(buf, static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            st.bWireEnded = true;
            if (n == 0) {
                st.bPeerEnded = true;
                st.pLayer->PeerEnded({});
            } else {
                CNetFailure failure = CNetFailure::FromErrno(errno);
                Failed(st, failure);
                st.pLayer->PeerEnded(failure);
            }
        }
    }

    // Readiness of a connected socket with a layer.
    static void OnLayerReady(const std::shared_ptr<State>& pState, unsigned events) {
        State& st = *pState;
        if (events & CEventLoop::kWrite) {
            if (st.handed.HasLeft()) st.handed.SendLeft(st.fd);
            FlushLayer(pState);
            UpdateWatch(st);
            if (st.bWriteArmed && !OutBlocked(st) && !st.handed.Waiting()) {
                st.bWriteArmed = false;
                UpdateWatch(st);
                Deliver(pState, Note::send, 0);
                if (st.pOwner == nullptr) return;
            }
        }
        if ((events & CEventLoop::kRead) && st.bReadArmed && !st.bCloseSent) {
            ReadIntoLayer(st);
            FlushLayer(pState);
            UpdateWatch(st);
        }
        DeliverLayer(pState);
    }

    // OnReceive while the layer has bytes for the owner (again as long as the
    // handler takes some and leaves some), then OnClose once its stream has
    // ended.
    static void DeliverLayer(const std::shared_ptr<State>& pState) {
        State& st = *pState;
        while (st.pOwner != nullptr && st.pLayer && st.bReadArmed && !st.bCloseSent &&
               !st.bInHandler) {
            if (st.pLayer->Readable()) {
                st.bReadArmed = false;  // again only after Receive
                UpdateWatch(st);
                Deliver(pState, Note::receive, 0);
                continue;
            }
            if (!st.pLayer->Ended()) return;
            st.bCloseSent = true;
            UpdateWatch(st);
            const CNetFailure& failure = st.pLayer->Failure();
            Deliver(pState, Note::close, failure ? LayerFailed(st, failure) : 0);
            return;
        }
    }

    // The layer's own news (a wait of its own has ended): from the loop, the
    // socket looks at it as after bytes that came.
    static void Nudged(const std::weak_ptr<State>& pWeak) {
        auto pState = pWeak.lock();
        if (!pState || pState->bLayerNudged || pState->pLoop != CEventLoop::Installed()) return;
        pState->bLayerNudged = true;
        pState->pLoop->PostFromThread([pWeak] {
            auto pHeld = pWeak.lock();
            if (!pHeld) return;
            State& st = *pHeld;
            st.bLayerNudged = false;
            if (st.pOwner == nullptr || !st.pLayer) return;
            if (st.phase == Phase::opening) {
                const int nResult = AfterLayer(pHeld);
                if (nResult != WSAEWOULDBLOCK) TellOpened(pHeld, nResult);
            } else if (st.phase == Phase::connected) {
                FlushLayer(pHeld);
                UpdateWatch(st);
                DeliverLayer(pHeld);
            }
        });
    }

    // A Receive outside a handler left bytes in the layer, or its end: the
    // notification comes from the loop, as readiness would.
    static void PumpLayer(const std::shared_ptr<State>& pState) {
        State& st = *pState;
        if (st.bLayerPump || st.pLoop != CEventLoop::Installed()) return;
        st.bLayerPump = true;
        std::weak_ptr<State> pWeak = pState;
        st.pLoop->PostFromThread([pWeak] {
            auto pHeld = pWeak.lock();
            if (!pHeld) return;
            pHeld->bLayerPump = false;
            DeliverLayer(pHeld);
        });
    }

    // What goes out, on the loop or handed to a helper: the bytes taken, or
    // -1 with *pErr 0 when it would block, else the errno.
    static int SendRaw(const std::shared_ptr<State>& pState, const void* pBuf, int nLen, int nFlags,
                       int* pErr) {
        State& st = *pState;
        if (nFlags == 0 && HandSend(pState, pBuf, nLen)) return nLen;
        // After the first send, never beside it: OnSend follows once it is out.
        if (st.handed.Busy() || !st.handed.SendLeft(st.fd)) {
            *pErr = 0;
            return -1;
        }
        const int nSysFlags = MSG_NOSIGNAL | MSG_DONTWAIT | ((nFlags & 1) ? MSG_OOB : 0);
        const ssize_t n = send(st.fd, pBuf, static_cast<std::size_t>(nLen), nSysFlags);
        if (n >= 0) return static_cast<int>(n);
        *pErr = errno == EAGAIN || errno == EWOULDBLOCK ? 0 : errno;
        return -1;
    }

    // ------------------------------------------------------------ lookups

    static void LookUp(const std::shared_ptr<State>& pState, const std::string& strHost,
                       UINT nPort) {
        CEventLoop* pLoop = pState->pLoop;
        CHelperPool::CJob job;
        job.pLoop = pLoop;
        job.pKey = pState.get();
        job.fnWork = [pState, strHost, nPort, pLoop]() mutable {
            std::vector<std::string> texts;
            const bool bFound = CResolver::Shared()->Resolve(strHost, &texts);
            std::vector<CPeerAddress> addresses;
            for (const auto& strText : texts) {
                CPeerAddress peer;
                if (CPeerAddress::Parse(strText, nPort, &peer))
                    addresses.push_back(peer);
                else
                    Trace("lookup of %s: %s is not an address", strHost.c_str(), strText.c_str());
            }
            pLoop->PostFromThread([pState = std::move(pState), strHost = std::move(strHost), bFound,
                                   addresses = std::move(addresses)]() mutable {
                OnResolved(pState, strHost, bFound, std::move(addresses));
            });
        };
        CHelperPool::Lookups().Enqueue(std::move(job));
    }

    // On the loop's thread, when a lookup thread has looked the name up.
    static void OnResolved(const std::shared_ptr<State>& pState, const std::string& strHost,
                           bool bFound, std::vector<CPeerAddress> addresses) {
        State& st = *pState;
        if (st.pOwner == nullptr || st.phase != Phase::resolving) return;  // closed meanwhile
        if (!bFound || addresses.empty()) {
            st.phase = Phase::failed;
            Deliver(pState, Note::connect, Failed(st, CNetFailure::HostNotFound(strHost)));
            return;
        }
        const int nResult =
            Follow(pState, st.connector.Start(std::move(addresses),
                                              CNetFailure::HostNotFound(strHost), st.bHelped));
        if (nResult != WSAEWOULDBLOCK) Deliver(pState, Note::connect, nResult);
    }

    // ------------------------------------------------- the socket helpers

    static void HandConnect(const std::shared_ptr<State>& pState) {
        CEventLoop* pLoop = pState->pLoop;
        CHelperPool::CJob job;
        job.pLoop = pLoop;
        job.fnWork = [pState, peer = pState->connector.Peer(), fd = pState->fd, pLoop]() mutable {
            const int err = connect(fd, peer.Raw(), peer.nLen) == 0 ? 0 : errno;
            pLoop->PostFromThread(
                [pState = std::move(pState), err] { OnConnectCalled(pState, err); });
        };
        CHelperPool::Sockets().Enqueue(std::move(job));
    }

    // On the loop's thread, when a helper has made the connect call.
    static void OnConnectCalled(const std::shared_ptr<State>& pState, int err) {
        State& st = *pState;
        if (st.pOwner == nullptr) {
            // Closed meanwhile: its end waited for the descriptor to come back.
            HandEnd(st.fd, false);
            return;
        }
        const int nResult = Follow(pState, st.connector.AfterCall(err, st.bHelped));
        if (nResult != WSAEWOULDBLOCK) Deliver(pState, Note::connect, nResult);
    }

    static void HandEnd(int fd, bool bShutDown) {
        CHelperPool::CJob job;
        job.fnWork = [fd, bShutDown] {
            if (bShutDown) shutdown(fd, SHUT_RDWR);
            close(fd);
        };
        CHelperPool::Sockets().Enqueue(std::move(job));
    }

    // The first send of a helped socket goes to a helper: true when handed.
    static bool HandSend(const std::shared_ptr<State>& pState, const void* pBuf, int nLen) {
        State& st = *pState;
        if (!st.bHelped || st.handed.Handed() || nLen <= 0 || nLen > CHandedSend::kMaxHanded)
            return false;
        std::weak_ptr<State> pWeak = pState;
        st.handed.Hand(st.fd,
                       std::string(static_cast<const char*>(pBuf), static_cast<std::size_t>(nLen)),
                       st.pLoop, [pWeak](std::string strLeft) {
                           auto pHeld = pWeak.lock();
                           if (!pHeld || pHeld->pOwner == nullptr) return;  // closed meanwhile
                           pHeld->handed.Back(std::move(strLeft));
                           pHeld->handed.SendLeft(pHeld->fd);
                           if (pHeld->pLayer) FlushLayer(pHeld);
                           UpdateWatch(*pHeld);
                       });
        return true;
    }

    // The end must shut the socket down first: ShutDown(2) was left to it,
    // and the peer has not ended (else the close alone sends the same).
    static bool ShutsAtEnd(const State& st) { return st.bShutPending && !st.bPeerEnded; }
};

int CAsyncSocket::Fail(CNetFailure failure) {
    const int nCode = WinSockCode(failure);
    if (!m_failure) m_failure = std::move(failure);
    WSASetLastError(nCode);
    return nCode;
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
        Fail(CNetFailure::FromErrno(EINVAL));
        return FALSE;
    }
    m_failure = {};
    CPeerAddress local;
    if (lpszSocketAddress != nullptr &&
        !CPeerAddress::Parse(lpszSocketAddress, nSocketPort, &local)) {
        Fail(CNetFailure::FromErrno(EINVAL));
        return FALSE;
    }
    const bool bBind = nSocketPort != 0 || lpszSocketAddress != nullptr;
    const int nFamily = lpszSocketAddress != nullptr ? local.Family() : AF_INET;
    const int fd = socket(nFamily, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        Fail(CNetFailure::FromErrno(errno));
        return FALSE;
    }
    // Any port on any address needs no bind: connect picks both.
    if (bBind) {
        if (lpszSocketAddress == nullptr) local = CPeerAddress::Any(nSocketPort);
        if (bind(fd, local.Raw(), local.nLen) != 0) {
            Fail(CNetFailure::FromErrno(errno));
            close(fd);
            return FALSE;
        }
    }
    // Not value-initialized: the read-ahead buffer need not be zeroed per socket.
    auto pState = std::make_shared_for_overwrite<State>();
    pState->pOwner = this;
    pState->fd = fd;
    pState->connector.Attach(fd, nFamily, bBind);
    pState->lEvent = lEvent;
    pState->bHelped = g_bUseHelperThreads;
    pState->pLoop = &CEventLoop::Current();
    // Watched with no events: a live socket keeps the loop from counting as idle.
    CAsyncSocketAccess::WatchDescriptor(pState);
    m_pState = std::move(pState);
    m_hSocket = fd;
    return TRUE;
}

BOOL CAsyncSocket::SetLayer(std::unique_ptr<CSocketLayer> pLayer) {
    if (!m_pState || m_pState->phase != State::Phase::created) {
        Fail(CNetFailure::FromErrno(m_pState ? EISCONN : ENOTSOCK));
        return FALSE;
    }
    m_pState->pLayer = std::move(pLayer);
    std::weak_ptr<State> pWeak = m_pState;
    m_pState->pLayer->SetNudge([pWeak] { CAsyncSocketAccess::Nudged(pWeak); });
    return TRUE;
}

BOOL CAsyncSocket::Connect(const char* lpszHostAddress, UINT nHostPort) {
    using Phase = State::Phase;
    if (!m_pState) {
        Fail(CNetFailure::FromErrno(ENOTSOCK));
        return FALSE;
    }
    State& st = *m_pState;
    if (st.phase != Phase::created || lpszHostAddress == nullptr) {
        Fail(CNetFailure::FromErrno(st.phase == Phase::connected ? EISCONN
                                    : st.phase == Phase::resolving || st.phase == Phase::handed ||
                                            st.phase == Phase::connecting
                                        ? EALREADY
                                        : EINVAL));
        return FALSE;
    }
    CPeerAddress peer;
    if (CPeerAddress::Parse(lpszHostAddress, nHostPort, &peer)) {
        const int nResult = CAsyncSocketAccess::Follow(
            m_pState, st.connector.Start({peer}, CNetFailure::FromErrno(EAFNOSUPPORT), st.bHelped));
        if (nResult == 0) return TRUE;
        WSASetLastError(nResult);
        return FALSE;
    }
    st.phase = Phase::resolving;
    CAsyncSocketAccess::LookUp(m_pState, lpszHostAddress, nHostPort);
    WSASetLastError(WSAEWOULDBLOCK);
    return FALSE;
}

int CAsyncSocket::Send(const void* lpBuf, int nBufLen, int nFlags) {
    State* pState = CAsyncSocketAccess::Transferable(*this, lpBuf, nBufLen);
    if (pState == nullptr) return SOCKET_ERROR;
    State& st = *pState;
    if (st.bShutPending) {
        Fail(CNetFailure::FromErrno(ESHUTDOWN));
        return SOCKET_ERROR;
    }
    int n = 0;
    int err = 0;
    CNetFailure failure;
    if (st.pLayer) {
        // Through the layer; its bytes wait for the descriptor, up to a bound.
        n = CAsyncSocketAccess::OutBlocked(st) ? -1 : st.pLayer->Write(lpBuf, nBufLen, &failure);
        CAsyncSocketAccess::FlushLayer(m_pState);
        CAsyncSocketAccess::UpdateWatch(st);
        if (n >= 0) return n;
        if (failure) {
            Fail(std::move(failure));
            return SOCKET_ERROR;
        }
    } else {
        n = CAsyncSocketAccess::SendRaw(m_pState, lpBuf, nBufLen, nFlags, &err);
        if (n >= 0) return n;
        if (err != 0) {
            Fail(CNetFailure::FromErrno(err == EPIPE && st.bSendShut ? ESHUTDOWN : err));
            return SOCKET_ERROR;
        }
    }
    st.bWriteArmed = true;  // OnSend follows when there is room again
    CAsyncSocketAccess::UpdateWatch(st);
    WSASetLastError(WSAEWOULDBLOCK);
    return SOCKET_ERROR;
}

int CAsyncSocket::Receive(void* lpBuf, int nBufLen, int nFlags) {
    State* pState = CAsyncSocketAccess::Transferable(*this, lpBuf, nBufLen);
    if (pState == nullptr) return SOCKET_ERROR;
    State& st = *pState;
    if (st.bShutPending || st.bReceiveShut) return 0;  // as after a shutdown of both ways
    // Any call to Receive, a peek included, lets the next read notification come.
    st.bReadArmed = true;
    CAsyncSocketAccess::UpdateWatch(st);
    if (st.pLayer) {
        CNetFailure failure;
        const int n = st.pLayer->Read(lpBuf, nBufLen, (nFlags & MSG_PEEK_FLAG) != 0, &failure);
        CAsyncSocketAccess::FlushLayer(m_pState);
        if (!st.bInHandler && (st.pLayer->Readable() || st.pLayer->Ended()))
            CAsyncSocketAccess::PumpLayer(m_pState);
        if (n >= 0) return n;
        if (failure)
            WSASetLastError(CAsyncSocketAccess::LayerFailed(st, failure));
        else
            WSASetLastError(WSAEWOULDBLOCK);
        return SOCKET_ERROR;
    }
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
    if (errno == EAGAIN || errno == EWOULDBLOCK)
        WSASetLastError(WSAEWOULDBLOCK);
    else
        Fail(CNetFailure::FromErrno(errno));
    return SOCKET_ERROR;
}

// The end of the exchange, not a part of it: its failure is not the socket's.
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
    // The layer's goodbye goes out first.
    if (m_pState->pLayer && m_pState->phase == State::Phase::connected && nHow != 0 &&
        !m_pState->bLayerShut) {
        m_pState->bLayerShut = true;
        m_pState->pLayer->ShutDown();
        CAsyncSocketAccess::FlushLayer(m_pState);
    }
    // Handed to the helper's end, or, when the peer has ended, to the close
    // (which sends the same end as a shutdown would).
    if ((m_pState->bHelped || m_pState->bPeerEnded) && nHow == 2 &&
        (m_pState->phase == State::Phase::connected || m_pState->phase == State::Phase::opening)) {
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
        st.pLayer.reset();  // here, on the loop's thread
        if (st.phase == State::Phase::resolving) CHelperPool::Lookups().Cancel(&st);
        if (st.watch != 0 && st.pLoop == CEventLoop::Installed()) st.pLoop->Unwatch(st.watch);
        st.watch = 0;
        if (!st.bHelped)
            close(st.fd);
        else if (st.phase != State::Phase::handed &&
                 !st.handed.EndWithHelper(CAsyncSocketAccess::ShutsAtEnd(st)))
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
