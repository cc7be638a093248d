#include "platform/connector.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/event_loop.h"
#include "platform/trace.h"

void CConnector::Attach(int fd, int nFamily, bool bBound) {
    m_fd = fd;
    m_nFamily = nFamily;
    m_bBound = bBound;
}

CConnector::Step CConnector::Start(std::vector<CPeerAddress> addresses, CNetFailure whenNone,
                                   bool bHandOff) {
    m_addresses = std::move(addresses);
    m_nNext = 0;
    m_failure = std::move(whenNone);
    return Next(bHandOff);
}

CConnector::Step CConnector::Next(bool bHandOff) {
    while (m_nNext < m_addresses.size()) {
        const CPeerAddress& peer = m_addresses[m_nNext++];
        if (m_bBound && peer.Family() != m_nFamily) continue;
        if (!m_bFresh || peer.Family() != m_nFamily) {
            if (CNetFailure renew = Renew(peer.Family())) {
                m_failure = std::move(renew);
                if (m_bBound) break;
                continue;
            }
        }
        m_bFresh = false;
        if (bHandOff) return Step::handOff;
        const int err = connect(m_fd, peer.Raw(), peer.nLen) == 0 ? 0 : errno;
        if (err == 0) return Step::connected;
        if (err == EINPROGRESS) return Step::connecting;
        m_failure = CNetFailure::FromErrno(err);
        Trace("socket %d: connect failed: %s", m_fd, std::strerror(err));
        if (m_bBound) break;
    }
    return Step::failed;
}

CConnector::Step CConnector::AfterCall(int err, bool bHandOff) {
    if (err == 0) return Step::connected;
    if (err == EINPROGRESS) return Step::connecting;
    m_failure = CNetFailure::FromErrno(err);
    Trace("socket %d: connect failed: %s", m_fd, std::strerror(err));
    return m_bBound ? Step::failed : Next(bHandOff);
}

// A connecting socket is writable only once the connect is decided, and then
// without an error only when it is connected. Else SO_ERROR tells; it reads 0
// both for a connection made and for one still under way, so without a write
// readiness a connection is taken as made only when it has a peer.
CConnector::Step CConnector::AfterReady(unsigned events, bool bHandOff) {
    if ((events & CEventLoop::kWrite) && (events & CEventLoop::kNoError)) return Step::connected;
    int err = 0;
    socklen_t nLen = sizeof err;
    if (getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &err, &nLen) != 0) err = errno;
    if (err == EINPROGRESS || err == EALREADY) return Step::connecting;
    if (err == 0 && !(events & CEventLoop::kWrite)) {
        sockaddr_storage peer{};
        socklen_t nPeerLen = sizeof peer;
        if (getpeername(m_fd, reinterpret_cast<sockaddr*>(&peer), &nPeerLen) != 0) {
            if (errno == ENOTCONN) return Step::connecting;
            err = errno;
        }
    }
    return AfterCall(err, bHandOff);
}

bool CConnector::TakeRenewed() {
    return std::exchange(m_bRenewed, false);
}

CNetFailure CConnector::Renew(int nFamily) {
    if (m_bBound)
        return nFamily == m_nFamily ? CNetFailure{} : CNetFailure::FromErrno(EAFNOSUPPORT);
    int fd = socket(nFamily, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return CNetFailure::FromErrno(errno);
    const bool bMoved = dup3(fd, m_fd, O_CLOEXEC) == m_fd;
    const int err = errno;
    close(fd);
    if (!bMoved) return CNetFailure::FromErrno(err);
    m_nFamily = nFamily;
    m_bFresh = true;
    m_bRenewed = true;
    return {};
}
