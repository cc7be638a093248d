#include "platform/event_loop_core.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/trace.h"
#include "platform/wnd.h"

namespace {

std::uint32_t EpollEvents(unsigned events) {
    std::uint32_t n = 0;
    if (events & CEventLoop::kRead) n |= EPOLLIN | EPOLLRDHUP;
    if (events & CEventLoop::kWrite) n |= EPOLLOUT;
    return n;
}

unsigned EventsFromEpoll(std::uint32_t revents) {
    unsigned events = 0;
    if (revents & (EPOLLIN | EPOLLPRI | EPOLLRDHUP)) events |= CEventLoop::kRead;
    if (revents & EPOLLRDHUP) events |= CEventLoop::kPeerClosed;
    if (revents & EPOLLOUT) events |= CEventLoop::kWrite;
    // An error or a hang-up is news for whoever waits, reader or writer.
    if (revents & (EPOLLERR | EPOLLHUP))
        events |= CEventLoop::kRead | CEventLoop::kWrite;
    else
        events |= CEventLoop::kNoError;
    return events;
}

}  // namespace

CEventLoopCore::CEventLoopCore() : m_fdEpoll(epoll_create1(EPOLL_CLOEXEC)) {
    if (m_fdEpoll < 0) {
        // Without it no socket could be heard of; nothing sensible can run.
        Trace("event loop: epoll failed: %s", std::strerror(errno));
        std::abort();
    }
}

CEventLoopCore::~CEventLoopCore() {
    close(m_fdEpoll);
}

// ---------------------------------------------------------------- messages

void CEventLoopCore::Post(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
    m_queue.push_back({hWnd, message, wParam, lParam, m_nNextSeq++});
}

int CEventLoopCore::RemoveMessages(UINT message) {
    auto nBefore = m_queue.size();
    std::erase_if(m_queue, [message](const CMessage& m) { return m.message == message; });
    return static_cast<int>(nBefore - m_queue.size());
}

bool CEventLoopCore::HasMessage(UINT message) const {
    return std::any_of(m_queue.begin(), m_queue.end(),
                       [message](const CMessage& m) { return m.message == message; });
}

void CEventLoopCore::ForgetMessages(HWND hWnd) {
    std::erase_if(m_queue, [hWnd](const CMessage& m) { return m.hWnd == hWnd; });
}

bool CEventLoopCore::DeliverNext(std::uint64_t nLast) {
    if (m_queue.empty() || m_queue.front().nSeq > nLast) return false;
    CMessage m = m_queue.front();
    m_queue.pop_front();
    DeliverTo(m.hWnd, m.message, m.wParam, m.lParam);
    return true;
}

void CEventLoopCore::DeliverTo(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (CWnd* pWnd = CWnd::FromHandle(hWnd))
        RunGuarded([&] { pWnd->WindowProc(message, wParam, lParam); });
}

// ----------------------------------------------------------------- watches

CEventLoop::WatchId CEventLoopCore::Watch(int fd, unsigned events,
                                          std::function<void(unsigned revents)> fn) {
    WatchId id = m_nNextWatch++;
    m_mapWatches[id] = std::make_shared<CWatchEntry>(CWatchEntry{fd, events, std::move(fn)});
    m_mapFds[fd].ids.push_back(id);
    Changed(fd);
    return id;
}

void CEventLoopCore::SetWatchEvents(WatchId id, unsigned events) {
    auto it = m_mapWatches.find(id);
    if (it == m_mapWatches.end() || it->second->events == events) return;
    it->second->events = events;
    Changed(it->second->fd);
}

void CEventLoopCore::Unwatch(WatchId id) {
    auto it = m_mapWatches.find(id);
    if (it == m_mapWatches.end()) return;
    int fd = it->second->fd;
    m_mapWatches.erase(it);
    auto itFd = m_mapFds.find(fd);
    if (itFd == m_mapFds.end()) return;
    std::erase(itFd->second.ids, id);
    Changed(fd);
    if (itFd->second.ids.empty()) {
        Register(fd, itFd->second);
        m_setDirty.erase(fd);
        m_mapFds.erase(itFd);
    }
}

void CEventLoopCore::Mute(int fd) {
    auto itFd = m_mapFds.find(fd);
    if (itFd == m_mapFds.end()) return;
    for (WatchId id : itFd->second.ids)
        m_mapWatches.at(id)->events = 0;
    Changed(fd);
}

void CEventLoopCore::Changed(int fd) {
    CDescriptor& desc = m_mapFds[fd];
    unsigned wanted = 0;
    for (WatchId id : desc.ids)
        wanted |= m_mapWatches.at(id)->events & (CEventLoop::kRead | CEventLoop::kWrite);
    m_nWaiting += (wanted != 0) - (desc.wanted != 0);
    desc.wanted = wanted;
    if (!m_bUseSet) return;
    if ((desc.wanted & ~desc.registered) != 0) {
        Register(fd, desc);
        m_setDirty.erase(fd);
    } else if (desc.wanted != desc.registered) {
        m_setDirty.insert(fd);
    } else {
        m_setDirty.erase(fd);
    }
}

void CEventLoopCore::Register(int fd, CDescriptor& desc) {
    if (desc.wanted == desc.registered) return;
    epoll_event ev{};
    ev.events = EpollEvents(desc.wanted);
    ev.data.fd = fd;
    int nOp = desc.wanted == 0       ? EPOLL_CTL_DEL
              : desc.registered == 0 ? EPOLL_CTL_ADD
                                     : EPOLL_CTL_MOD;
    int nResult = epoll_ctl(m_fdEpoll, nOp, fd, &ev);
    // The descriptor was closed (which took it out of the set) and its number
    // taken again, or the other way round: as poll would, go by the number.
    if (nResult != 0 && errno == ENOENT && nOp == EPOLL_CTL_MOD) {
        nOp = EPOLL_CTL_ADD;
        nResult = epoll_ctl(m_fdEpoll, nOp, fd, &ev);
    } else if (nResult != 0 && errno == EEXIST && nOp == EPOLL_CTL_ADD) {
        nOp = EPOLL_CTL_MOD;
        nResult = epoll_ctl(m_fdEpoll, nOp, fd, &ev);
    }
    if (nResult != 0 && nOp != EPOLL_CTL_DEL) {
        // A closed descriptor under its watches is never reported.
        Trace("event loop: watch on descriptor %d: %s", fd, std::strerror(errno));
        desc.registered = 0;
        return;
    }
    desc.registered = desc.wanted;
}

void CEventLoopCore::UseSet(bool bUse) {
    if (bUse == m_bUseSet) return;
    m_bUseSet = bUse;
    m_setDirty.clear();
    for (auto& [fd, desc] : m_mapFds) {
        if (bUse) {
            Register(fd, desc);
        } else if (desc.registered != 0) {
            unsigned wanted = desc.wanted;
            desc.wanted = 0;
            Register(fd, desc);
            desc.wanted = wanted;
        }
    }
}

bool CEventLoopCore::WaitOnSet(int nTimeoutMs, int fdOwn, Ready* pReady, bool* pbOwnReady) {
    // What was given up meanwhile leaves the set before it is asked.
    for (int fd : std::exchange(m_setDirty, {})) {
        auto itFd = m_mapFds.find(fd);
        if (itFd != m_mapFds.end()) Register(fd, itFd->second);
    }
    constexpr int kMaxEvents = 256;
    epoll_event ready[kMaxEvents];
    int nReady = epoll_wait(m_fdEpoll, ready, kMaxEvents, nTimeoutMs);
    if (nReady < 0) {
        if (errno != EINTR) Trace("event loop: epoll_wait failed: %s", std::strerror(errno));
        return false;
    }
    for (int i = 0; i < nReady; ++i) {
        if (ready[i].data.fd == fdOwn && fdOwn >= 0) {
            *pbOwnReady = true;
            continue;
        }
        AddReady(ready[i].data.fd, EventsFromEpoll(ready[i].events), pReady);
    }
    return true;
}

void CEventLoopCore::AddReady(int fd, unsigned revents, Ready* pReady) const {
    auto itFd = m_mapFds.find(fd);
    if (itFd == m_mapFds.end()) return;
    for (WatchId id : itFd->second.ids)
        pReady->emplace_back(id, revents);
}

void CEventLoopCore::Sort(Ready* pReady) {
    std::sort(pReady->begin(), pReady->end());
}

bool CEventLoopCore::CallWatch(WatchId id, unsigned revents) {
    auto it = m_mapWatches.find(id);
    if (it == m_mapWatches.end()) return false;
    std::shared_ptr<CWatchEntry> pWatch = it->second;  // lives through its own Unwatch
    const unsigned events = CEventLoop::ForWatch(revents, pWatch->events);
    if (events == 0) return false;
    RunGuarded([&] { pWatch->fn(events); });
    return true;
}
