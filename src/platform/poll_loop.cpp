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
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = m_fdWake;
    if (m_fdWake < 0 || epoll_ctl(m_core.SetDescriptor(), EPOLL_CTL_ADD, m_fdWake, &ev) != 0) {
        // Without it no helper thread could reach the loop; nothing sensible can run.
        Trace("event loop: eventfd failed: %s", std::strerror(errno));
        std::abort();
    }
    m_core.UseSet(false);  // few descriptors wait at first
}

CPollLoop::~CPollLoop() {
    {
        std::unique_lock lock(m_mutexThread);
        m_cvThreadWork.wait(lock, [this] { return m_nThreadWork <= 0; });
    }
    close(m_fdWake);
}

void CPollLoop::Post(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
    m_core.Post(hWnd, message, wParam, lParam);
}

int CPollLoop::RemoveMessages(UINT message) {
    return m_core.RemoveMessages(message);
}

bool CPollLoop::HasMessage(UINT message) const {
    return m_core.HasMessage(message);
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
    m_core.ForgetMessages(hWnd);
}

CEventLoop::WatchId CPollLoop::Watch(int fd, unsigned events,
                                     std::function<void(unsigned revents)> fn) {
    return m_core.Watch(fd, events, std::move(fn));
}

void CPollLoop::SetWatchEvents(WatchId id, unsigned events) {
    m_core.SetWatchEvents(id, events);
}

void CPollLoop::Unwatch(WatchId id) {
    m_core.Unwatch(id);
}

bool CPollLoop::Wait(int nTimeout, CEventLoopCore::Ready* pReady) {
    if (!m_core.UsingSet() && m_core.Waiting() > kEpollFrom) m_core.UseSet(true);
    if (m_core.UsingSet() && m_core.Waiting() < kPollBelow) m_core.UseSet(false);
    // A step that would not wait, with no descriptor asked about, needs no
    // wait at all: what other threads posted is taken under the lock anyway,
    // and the wake stays counted for the next wait. Between links this is the
    // common case.
    if (nTimeout == 0 && m_core.Waiting() == 0) return true;
    bool bWoken = false;
    if (m_core.UsingSet()) {
        if (!m_core.WaitOnSet(nTimeout, m_fdWake, pReady, &bWoken)) return false;
    } else {
        // Kept between waits (a nested wait makes its own), so a step allocates nothing.
        std::vector<pollfd> fds = std::move(m_spareFds);
        fds.assign(1, {m_fdWake, POLLIN, 0});
        m_core.ForEachWaiting([&fds](int fd, unsigned wanted) {
            short events = 0;
            if (wanted & kRead) events |= POLLIN | POLLRDHUP;
            if (wanted & kWrite) events |= POLLOUT;
            fds.push_back({fd, events, 0});
        });
        if (poll(fds.data(), fds.size(), nTimeout) < 0) {
            if (errno != EINTR) Trace("event loop: poll failed: %s", std::strerror(errno));
            return false;
        }
        bWoken = fds[0].revents != 0;
        for (std::size_t i = 1; i < fds.size(); ++i) {
            const pollfd& p = fds[i];
            if (p.revents == 0) continue;
            m_core.AddReady(p.fd, EventsFromPoll(p.revents), pReady);
            if (p.revents & POLLNVAL) m_closedFds.push_back(p.fd);
        }
        m_spareFds = std::move(fds);
    }
    if (bWoken) {
        std::uint64_t n;
        [[maybe_unused]] ssize_t nRead = read(m_fdWake, &n, sizeof n);
    }
    CEventLoopCore::Sort(pReady);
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
    // The last work to end wakes the loop, after the count has dropped, so the
    // loop sees it idle (what the work posted woke it already); both happen
    // under the lock, which the destructor needs before it can go on.
    std::lock_guard lock(m_mutexThread);
    if (--m_nThreadWork <= 0) Wake();
    m_cvThreadWork.notify_all();
}

bool CPollLoop::IsIdle() const {
    if (m_core.HasMessages() || !m_mapTimers.empty() || m_core.HasWatches()) return false;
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
    if (m_core.HasMessages()) return 0;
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

    CEventLoopCore::Ready due = std::move(m_spareDue);
    due.clear();
    if (!Wait(nTimeout, &due)) return;
    const std::uint64_t nWait = m_core.CountWait();
    const std::uint64_t nLastSeq = m_core.LastPosted();

    bool bDispatched = RunThreadFunctions();
    if (QuitRequested()) return;
    bDispatched |= DeliverMessages(nLastSeq);
    if (QuitRequested()) return;
    bDispatched |= DeliverTimers();
    if (QuitRequested()) return;
    bDispatched |= m_core.CallReady(due, nWait, [this] { return QuitRequested(); });
    m_spareDue = std::move(due);
    // A descriptor closed under its watches would be reported for ever: they
    // have heard of it once.
    for (int fd : std::exchange(m_closedFds, {})) {
        Trace("event loop: watch on a closed descriptor %d", fd);
        m_core.Mute(fd);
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
    while (!QuitRequested() && m_core.DeliverNext(nLastSeq))
        bAny = true;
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
