#include "platform/handed_send.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/event_loop.h"
#include "platform/helper_pool.h"

namespace {

// A handed send is:
enum : int {
    kPending = 1,   // with the helper
    kWaited,        // with the helper, and a later send was told it would block
    kBack,          // sent as far as it would go; the helper posts back what is left
    kDone,          // out (or failed: the reads meet that)
    kEndAsked,      // the socket was closed while the helper had it: the helper ends it
    kEndAskedShut,  // the same, with a shutdown of both ways first
};

// On the helper: sends what the kernel takes now; an error is left for the
// reads to meet.
std::size_t SendNow(int fd, const std::string& strBytes) {
    std::size_t nDone = 0;
    while (nDone < strBytes.size()) {
        const ssize_t n =
            send(fd, strBytes.data() + nDone, strBytes.size() - nDone, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            nDone += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;  // the loop goes on
        return strBytes.size();
    }
    return nDone;
}

}  // namespace

void CHandedSend::Hand(int fd, std::string strBytes, CEventLoop* pLoop,
                       std::function<void(std::string strLeft)> fnBack) {
    m_pState = std::make_shared<std::atomic<int>>(kPending);
    CHelperPool::CJob job;
    job.pLoop = pLoop;  // it may post back
    job.fnWork = [fd, strBytes = std::move(strBytes), pState = m_pState, pLoop,
                  fnBack = std::move(fnBack)]() mutable {
        const std::size_t nDone = SendNow(fd, strBytes);
        int nState = pState->load();
        bool bBack = false;
        do {
            if (nState == kEndAsked || nState == kEndAskedShut) {
                // Closed meanwhile: nobody waits for the rest, and the end is this helper's.
                if (nState == kEndAskedShut) shutdown(fd, SHUT_RDWR);
                close(fd);
                return;
            }
            bBack = nDone < strBytes.size() || nState == kWaited;
        } while (!pState->compare_exchange_weak(nState, bBack ? kBack : kDone));
        if (bBack)
            pLoop->PostFromThread([fnBack = std::move(fnBack), strLeft = strBytes.substr(nDone)] {
                fnBack(strLeft);
            });
    };
    CHelperPool::Sockets().Enqueue(std::move(job));
}

bool CHandedSend::Busy() {
    if (!m_pState) return false;
    int nState = m_pState->load();
    while (nState == kPending)
        if (m_pState->compare_exchange_weak(nState, kWaited)) return true;
    return nState == kWaited || nState == kBack;
}

bool CHandedSend::Waiting() const {
    if (!m_pState) return false;
    const int nState = m_pState->load(std::memory_order_relaxed);
    return nState == kWaited || nState == kBack;
}

void CHandedSend::Back(std::string strLeft) {
    m_pState->store(kDone);
    m_strLeft = std::move(strLeft);
}

bool CHandedSend::SendLeft(int fd) {
    while (!m_strLeft.empty()) {
        const ssize_t n = send(fd, m_strLeft.data(), m_strLeft.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            m_strLeft.erase(0, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
        m_strLeft.clear();
    }
    return true;
}

bool CHandedSend::EndWithHelper(bool bShutDown) {
    if (!m_pState) return false;
    int nState = m_pState->load();
    const int nEnd = bShutDown ? kEndAskedShut : kEndAsked;
    while (nState == kPending || nState == kWaited)
        if (m_pState->compare_exchange_weak(nState, nEnd)) return true;
    return false;
}
