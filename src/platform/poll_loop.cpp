#include "platform/poll_loop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/trace.h"
#include "platform/wnd.h"

namespace {

unsigned EventsFromPoll(short revents) {
    unsigned events = 0;
    if (revents & (POLLIN | POLLPRI | POLLRDHUP)) events |= CEventLoop::kRead;
    if (revents & POLLOUT) events |= CEventLoop::kWrite;
    // An error or a hang-up is news for whoever waits, reader or writer.
    if (revents & (POLLERR | POLLHUP | POLLNVAL)) events |= CEventLoop::kRead | CEventLoop::kWrite;
    return events;
}

}  // namespace

CPollLoop::CPollLoop() {
    m_fdWake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_fdWake < 0) {
        // Without it no helper thread could reach the loop; nothing sensible can run.
        Trace("event loop: eventfd failed: %s", std::strerror(errno));
        std::abort();
    }
}

CPollLoop::~CPollLoop() {
    {
        std::unique_lock lock(m_mutexThread);
        m_cvThreadWork.wait(lock, [this] { return m_nThreadWork <= 0; });
    }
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
    m_mapTimers[{hWnd, nIDEvent}] = {nElapse, Clock::now() + std::chrono::milliseconds(nElapse),
                                     m_nNextSerial++};
    return true;
}

bool CPollLoop::KillTimer(HWND hWnd, UINT_PTR nIDEvent) {
    return m_mapTimers.erase({hWnd, nIDEvent}) > 0;
}

void CPollLoop::ForgetWindow(HWND hWnd) {
    std::erase_if(m_mapTimers, [hWnd](const auto& entry) { return entry.first.first == hWnd; });
    std::erase_if(m_queue, [hWnd](const Message& m) { return m.hWnd == hWnd; });
}

CEventLoop::WatchId CPollLoop::Watch(int fd, unsigned events,
                                     std::function<void(unsigned revents)> fn) {
    WatchId id = m_nNextWatch++;
    m_mapWatches[id] = std::make_shared<WatchEntry>(WatchEntry{fd, events, std::move(fn)});
    return id;
}

void CPollLoop::SetWatchEvents(WatchId id, unsigned events) {
    auto it = m_mapWatches.find(id);
    if (it != m_mapWatches.end()) it->second->events = events;
}

void CPollLoop::Unwatch(WatchId id) {
    m_mapWatches.erase(id);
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
    if (m_mapTimers.empty()) return -1;
    auto tNext = std::min_element(m_mapTimers.begin(), m_mapTimers.end(), [](auto& a, auto& b) {
                     return a.second.tDue < b.second.tDue;
                 })->second.tDue;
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

    std::vector<pollfd> fds{{m_fdWake, POLLIN, 0}};
    std::vector<WatchId> ids{0};
    for (const auto& [id, pWatch] : m_mapWatches) {
        short events = 0;
        if (pWatch->events & kRead) events |= POLLIN;
        if (pWatch->events & kWrite) events |= POLLOUT;
        if (events == 0) continue;  // not waiting for anything: not even errors
        fds.push_back({pWatch->fd, events, 0});
        ids.push_back(id);
    }
    // A step that would not wait, with no descriptor asked about, needs no
    // poll: what other threads posted is taken under the lock anyway, and the
    // wake stays counted for the next poll. Between links this is the common case.
    bool bPoll = nTimeout != 0 || fds.size() > 1;
    if (bPoll && poll(fds.data(), fds.size(), nTimeout) < 0) {
        if (errno != EINTR) Trace("event loop: poll failed: %s", std::strerror(errno));
        return;
    }
    std::uint64_t nPoll = ++m_nPolls;
    std::uint64_t nLastSeq = m_nNextSeq - 1;
    if (bPoll && (fds[0].revents & POLLIN)) {
        std::uint64_t n;
        [[maybe_unused]] ssize_t nRead = read(m_fdWake, &n, sizeof n);
    }

    bool bDispatched = RunThreadFunctions();
    if (QuitRequested()) return;
    bDispatched |= DeliverMessages(nLastSeq);
    if (QuitRequested()) return;
    bDispatched |= DeliverTimers();
    if (QuitRequested()) return;

    for (std::size_t i = 1; i < fds.size(); ++i) {
        // After a nested run has polled, what this poll saw may be stale.
        if (m_nPolls != nPoll || QuitRequested()) break;
        if (fds[i].revents == 0) continue;
        auto it = m_mapWatches.find(ids[i]);
        if (it == m_mapWatches.end()) continue;
        std::shared_ptr<WatchEntry> pWatch = it->second;  // lives through its own Unwatch
        unsigned events = EventsFromPoll(fds[i].revents) & pWatch->events;
        if (events == 0) continue;
        bDispatched = true;
        RunGuarded([&] { pWatch->fn(events); });
        if (fds[i].revents & POLLNVAL) {
            // A descriptor closed under its watch would be reported for ever.
            Trace("event loop: watch %d on a closed descriptor %d", ids[i], pWatch->fd);
            pWatch->events = 0;
        }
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
    std::vector<std::pair<Clock::time_point, std::pair<std::pair<HWND, UINT_PTR>, std::uint64_t>>>
        due;
    for (const auto& [key, timer] : m_mapTimers) {
        if (timer.tDue <= tNow) due.push_back({timer.tDue, {key, timer.nSerial}});
    }
    std::sort(due.begin(), due.end());
    bool bAny = false;
    for (const auto& [tDue, keySerial] : due) {
        if (QuitRequested()) break;
        const auto& [key, nSerial] = keySerial;
        // Killed or set again by an earlier handler of this step, or delivered
        // meanwhile by a nested run: not due any more.
        auto it = m_mapTimers.find(key);
        if (it == m_mapTimers.end() || it->second.nSerial != nSerial || it->second.tDue > tNow)
            continue;
        it->second.tDue = Clock::now() + std::chrono::milliseconds(it->second.nElapse);
        CWnd* pWnd = CWnd::FromHandle(key.first);
        if (pWnd == nullptr) {
            m_mapTimers.erase(it);
            continue;
        }
        bAny = true;
        // clang 14 cannot capture a structured binding in a lambda.
        const UINT_PTR nIDEvent = key.second;
        RunGuarded([&] { pWnd->WindowProc(WM_TIMER, nIDEvent, 0); });
    }
    return bAny;
}
