#include "platform/poll_loop.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "platform/epoll_events.h"
#include "platform/trace.h"
#include "platform/wnd.h"

namespace {

// Past this many descriptors waiting at once the loop waits with epoll, and
// below the second number with poll again.
constexpr int kEpollFrom = 24;
constexpr int kPollBelow = 12;

unsigned EventsFromPoll(short revents) {
    unsigned events = 0;
    if (revents & (POLLIN | POLLPRI | POLLRDHUP)) events |= CEventLoop::kRead;
    if (revents & POLLRDHUP) events |= CEventLoop::kPeerClosed;
    if (revents & POLLOUT) events |= CEventLoop::kWrite;
    // An error or a hang-up is news for whoever waits, reader or writer.
    if (revents & (POLLERR | POLLHUP | POLLNVAL))
        events |= CEventLoop::kRead | CEventLoop::kWrite;
    else
        events |= CEventLoop::kNoError;
    return events;
}

}  // namespace

CPollLoop::CPollLoop() {
    m_fdWake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    m_fdEpoll = epoll_create1(EPOLL_CLOEXEC);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = m_fdWake;
    if (m_fdWake < 0 || m_fdEpoll < 0 || epoll_ctl(m_fdEpoll, EPOLL_CTL_ADD, m_fdWake, &ev) != 0) {
        // Without them no helper thread could reach the loop, nor any socket;
        // nothing sensible can run.
        Trace("event loop: eventfd/epoll failed: %s", std::strerror(errno));
        std::abort();
    }
}

CPollLoop::~CPollLoop() {
    {
        std::unique_lock lock(m_mutexThread);
        m_cvThreadWork.wait(lock, [this] { return m_nThreadWork <= 0; });
    }
    close(m_fdEpoll);
    close(m_fdWake);
}

void CPollLoop::Post(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
    m_queue.push_back({hWnd, message, wParam, lParam, m_nNextSeq++});
}

int CPollLoop::RemoveMessages(UINT message) {
    auto nBefore = m_queue.size();
    std::erase_if(m_queue, [message](const Message& m) { return m.message == message; });
    return static_cast<int>(nBefore - m_queue.size());
}

bool CPollLoop::HasMessage(UINT message) const {
    return std::any_of(m_queue.begin(), m_queue.end(),
                       [message](const Message& m) { return m.message == message; });
}

bool CPollLoop::SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT nElapse) {
    if (hWnd == 0 || CWnd::FromHandle(hWnd) == nullptr) return false;
    nElapse = std::max(nElapse, 1u);  // a zero period would spin
    TimerKey key{hWnd, nIDEvent};
    auto it = m_mapTimers.find(key);
    if (it != m_mapTimers.end()) EraseDue(key, it->second);
    Timer timer{nElapse, Clock::now() + std::chrono::milliseconds(nElapse), m_nNextSerial++};
    m_mapTimers[key] = timer;
    m_setDue.emplace(timer.tDue, key, timer.nSerial);
    return true;
}

bool CPollLoop::KillTimer(HWND hWnd, UINT_PTR nIDEvent) {
    auto it = m_mapTimers.find({hWnd, nIDEvent});
    if (it == m_mapTimers.end()) return false;
    EraseDue(it->first, it->second);
    m_mapTimers.erase(it);
    return true;
}

void CPollLoop::EraseDue(const TimerKey& key, const Timer& timer) {
    m_setDue.erase({timer.tDue, key, timer.nSerial});
}

void CPollLoop::ForgetWindow(HWND hWnd) {
    for (auto it = m_mapTimers.begin(); it != m_mapTimers.end();) {
        if (it->first.first == hWnd) {
            EraseDue(it->first, it->second);
            it = m_mapTimers.erase(it);
        } else {
            ++it;
        }
    }
    std::erase_if(m_queue, [hWnd](const Message& m) { return m.hWnd == hWnd; });
}

CEventLoop::WatchId CPollLoop::Watch(int fd, unsigned events,
                                     std::function<void(unsigned revents)> fn) {
    WatchId id = m_nNextWatch++;
    m_mapWatches[id] = std::make_shared<WatchEntry>(WatchEntry{fd, events, std::move(fn)});
    m_mapFds[fd].ids.push_back(id);
    Changed(fd);
    return id;
}

void CPollLoop::SetWatchEvents(WatchId id, unsigned events) {
    auto it = m_mapWatches.find(id);
    if (it == m_mapWatches.end() || it->second->events == events) return;
    it->second->events = events;
    Changed(it->second->fd);
}

void CPollLoop::Unwatch(WatchId id) {
    auto it = m_mapWatches.find(id);
    if (it == m_mapWatches.end()) return;
    int fd = it->second->fd;
    m_mapWatches.erase(it);
    auto itFd = m_mapFds.find(fd);
    if (itFd == m_mapFds.end()) return;
    std::erase(itFd->second.ids, id);
    Changed(fd);
    if (itFd->second.ids.empty()) {
        // Out of the set now: the descriptor is usually closed next, and its
        // number taken by the next one.
        Register(fd, itFd->second);
        m_setDirty.erase(fd);
        m_mapFds.erase(itFd);
    }
}

// The change reaches the epoll set at the next wait, so that what a step
// turns off and on again (a socket's handler runs with its events off) costs nothing.
void CPollLoop::Changed(int fd) {
    Descriptor& desc = m_mapFds[fd];
    unsigned wanted = 0;
    for (WatchId id : desc.ids)
        wanted |= m_mapWatches.at(id)->events & (kRead | kWrite);
    m_nWanting += (wanted != 0) - (desc.wanted != 0);
    desc.wanted = wanted;
    if (m_bEpoll && desc.wanted != desc.registered) m_setDirty.insert(fd);
}

// A descriptor that waits for nothing is not in the set: not even errors reach it.
void CPollLoop::Register(int fd, Descriptor& desc) {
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

void CPollLoop::UseEpoll(bool bEpoll) {
    m_bEpoll = bEpoll;
    m_setDirty.clear();
    for (auto& [fd, desc] : m_mapFds) {
        if (bEpoll) {
            if (desc.wanted != desc.registered) m_setDirty.insert(fd);
        } else if (desc.registered != 0) {
            unsigned wanted = desc.wanted;
            desc.wanted = 0;
            Register(fd, desc);
            desc.wanted = wanted;
        }
    }
}

bool CPollLoop::Wait(int nTimeout, std::vector<std::pair<WatchId, unsigned>>* pReady) {
    if (!m_bEpoll && m_nWanting > kEpollFrom) UseEpoll(true);
    if (m_bEpoll && m_nWanting < kPollBelow) UseEpoll(false);
    // A step that would not wait, with no descriptor asked about, needs no
    // wait at all: what other threads posted is taken under the lock anyway,
    // and the wake stays counted for the next wait. Between links this is the
    // common case.
    if (nTimeout == 0 && m_nWanting == 0) return true;
    bool bWoken = false;
    auto add = [&](int fd, unsigned events) {
        if (fd == m_fdWake) {
            bWoken = true;
            return;
        }
        auto itFd = m_mapFds.find(fd);
        if (itFd == m_mapFds.end()) return;
        for (WatchId id : itFd->second.ids)
            pReady->emplace_back(id, events);
    };
    if (m_bEpoll) {
        for (int fd : m_setDirty) {
            auto itFd = m_mapFds.find(fd);
            if (itFd != m_mapFds.end()) Register(fd, itFd->second);
        }
        m_setDirty.clear();
        constexpr int kMaxEvents = 256;
        epoll_event ready[kMaxEvents];
        int nReady = epoll_wait(m_fdEpoll, ready, kMaxEvents, nTimeout);
        if (nReady < 0) {
            if (errno != EINTR) Trace("event loop: epoll_wait failed: %s", std::strerror(errno));
            return false;
        }
        for (int i = 0; i < nReady; ++i)
            add(ready[i].data.fd, EventsFromEpoll(ready[i].events));
    } else {
        // Kept between waits (a nested wait makes its own), so a step allocates nothing.
        std::vector<pollfd> fds = std::move(m_spareFds);
        fds.assign(1, {m_fdWake, POLLIN, 0});
        for (const auto& [fd, desc] : m_mapFds) {
            if (desc.wanted == 0) continue;  // not waiting for anything: not even errors
            short events = 0;
            if (desc.wanted & kRead) events |= POLLIN | POLLRDHUP;
            if (desc.wanted & kWrite) events |= POLLOUT;
            fds.push_back({fd, events, 0});
        }
        if (poll(fds.data(), fds.size(), nTimeout) < 0) {
            if (errno != EINTR) Trace("event loop: poll failed: %s", std::strerror(errno));
            return false;
        }
        for (const pollfd& p : fds) {
            if (p.revents == 0) continue;
            add(p.fd, EventsFromPoll(p.revents));
            if ((p.revents & POLLNVAL) && p.fd != m_fdWake) m_closedFds.push_back(p.fd);
        }
        m_spareFds = std::move(fds);
    }
    if (bWoken) {
        std::uint64_t n;
        [[maybe_unused]] ssize_t nRead = read(m_fdWake, &n, sizeof n);
    }
    // In the order the watches were made, whatever order the kernel gives.
    std::sort(pReady->begin(), pReady->end());
    return true;
}

void CPollLoop::Wake() {
    std::uint64_t n = 1;
    [[maybe_unused]] ssize_t nWritten = write(m_fdWake, &n, sizeof n);
}

void CPollLoop::PostFromThread(std::function<void()> fn) {
    {
        std::lock_guard lock(m_mutexThread);
        m_threadFns.push_back(std::move(fn));
    }
    Wake();
}

void CPollLoop::BeginThreadWork() {
    std::lock_guard lock(m_mutexThread);
    ++m_nThreadWork;
}

void CPollLoop::EndThreadWork() {
    // The wake comes after the count has dropped, so the loop sees it idle; both
    // happen under the lock, which the destructor needs before it can go on.
    std::lock_guard lock(m_mutexThread);
    --m_nThreadWork;
    Wake();
    m_cvThreadWork.notify_all();
}

bool CPollLoop::IsIdle() const {
    if (!m_queue.empty() || !m_mapTimers.empty() || !m_mapWatches.empty()) return false;
    std::lock_guard lock(m_mutexThread);
    return m_threadFns.empty() && m_nThreadWork <= 0;
}

int CPollLoop::Run() {
    if (m_bPendingQuit) {
        m_bPendingQuit = false;
        return m_nPendingCode;
    }
    m_frames.emplace_back();
    std::size_t nDepth = m_frames.size();
    while (!m_frames[nDepth - 1].bQuit)
        Iterate();
    int nCode = m_frames.back().nCode;
    m_frames.pop_back();
    return nCode;
}

void CPollLoop::Quit(int nCode) {
    if (m_frames.empty()) {
        m_bPendingQuit = true;
        m_nPendingCode = nCode;
        return;
    }
    m_frames.back().bQuit = true;
    m_frames.back().nCode = nCode;
}

int CPollLoop::WaitTimeoutMs() const {
    if (!m_queue.empty()) return 0;
    {
        // Left over when a Quit cut the last step short.
        std::lock_guard lock(m_mutexThread);
        if (!m_threadFns.empty()) return 0;
    }
    if (m_setDue.empty()) return -1;
    auto tNext = std::get<0>(*m_setDue.begin());
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(tNext - Clock::now()).count();
    return static_cast<int>(std::clamp<decltype(ms)>(ms, 0, INT_MAX));
}

void CPollLoop::Iterate() {
    int nTimeout = WaitTimeoutMs();
    if (nTimeout < 0 && IsIdle() && m_fnIdle && !m_bIdleCalled) {
        m_bIdleCalled = true;
        auto fn = m_fnIdle;  // the handler may replace itself
        RunGuarded(fn);
        return;
    }

    std::vector<std::pair<WatchId, unsigned>> due = std::move(m_spareDue);
    due.clear();
    if (!Wait(nTimeout, &due)) return;
    std::uint64_t nPoll = ++m_nPolls;
    std::uint64_t nLastSeq = m_nNextSeq - 1;

    bool bDispatched = RunThreadFunctions();
    if (QuitRequested()) return;
    bDispatched |= DeliverMessages(nLastSeq);
    if (QuitRequested()) return;
    bDispatched |= DeliverTimers();
    if (QuitRequested()) return;

    for (const auto& [id, revents] : due) {
        // After a nested run has waited, what this wait saw may be stale.
        if (m_nPolls != nPoll || QuitRequested()) break;
        auto it = m_mapWatches.find(id);
        if (it == m_mapWatches.end()) continue;
        std::shared_ptr<WatchEntry> pWatch = it->second;  // lives through its own Unwatch
        const unsigned events = ForWatch(revents, pWatch->events);
        if (events == 0) continue;
        bDispatched = true;
        // clang 14 cannot capture a structured binding in a lambda.
        WatchEntry& watch = *pWatch;
        RunGuarded([&] { watch.fn(events); });
    }
    m_spareDue = std::move(due);
    // A descriptor closed under its watches would be reported for ever: they
    // have heard of it once.
    for (int fd : std::exchange(m_closedFds, {})) {
        auto itFd = m_mapFds.find(fd);
        if (itFd == m_mapFds.end()) continue;
        Trace("event loop: watch on a closed descriptor %d", fd);
        for (WatchId id : itFd->second.ids)
            m_mapWatches.at(id)->events = 0;
        Changed(fd);
    }
    if (bDispatched) m_bIdleCalled = false;
}

bool CPollLoop::RunThreadFunctions() {
    bool bAny = false;
    for (;;) {
        std::function<void()> fn;
        {
            std::lock_guard lock(m_mutexThread);
            if (m_threadFns.empty() || QuitRequested()) return bAny;
            fn = std::move(m_threadFns.front());
            m_threadFns.pop_front();
        }
        bAny = true;
        RunGuarded(fn);
    }
}

bool CPollLoop::DeliverMessages(std::uint64_t nLastSeq) {
    bool bAny = false;
    while (!m_queue.empty() && m_queue.front().nSeq <= nLastSeq && !QuitRequested()) {
        Message m = m_queue.front();
        m_queue.pop_front();
        bAny = true;
        if (CWnd* pWnd = CWnd::FromHandle(m.hWnd)) {
            RunGuarded([&] { pWnd->WindowProc(m.message, m.wParam, m.lParam); });
        }
    }
    return bAny;
}

bool CPollLoop::DeliverTimers() {
    auto tNow = Clock::now();
    std::vector<DueEntry> due;
    for (const DueEntry& entry : m_setDue) {
        if (std::get<0>(entry) > tNow) break;
        due.push_back(entry);
    }
    bool bAny = false;
    for (const auto& [tDue, key, nSerial] : due) {
        if (QuitRequested()) break;
        // Killed or set again by an earlier handler of this step, or delivered
        // meanwhile by a nested run: not due any more.
        auto it = m_mapTimers.find(key);
        if (it == m_mapTimers.end() || it->second.nSerial != nSerial || it->second.tDue > tNow)
            continue;
        EraseDue(key, it->second);
        CWnd* pWnd = CWnd::FromHandle(key.first);
        if (pWnd == nullptr) {
            m_mapTimers.erase(it);
            continue;
        }
        it->second.tDue = Clock::now() + std::chrono::milliseconds(it->second.nElapse);
        m_setDue.emplace(it->second.tDue, key, it->second.nSerial);
        bAny = true;
        // clang 14 cannot capture a structured binding in a lambda.
        const UINT_PTR nIDEvent = key.second;
        RunGuarded([&] { pWnd->WindowProc(WM_TIMER, nIDEvent, 0); });
    }
    return bAny;
}
