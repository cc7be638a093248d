#include "ui/qt_event_loop.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QObject>
#include <QSocketNotifier>
#include <QTimerEvent>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "platform/epoll_events.h"
#include "platform/trace.h"
#include "platform/wnd.h"

namespace {

void Deliver(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
    CWnd* pWnd = CWnd::FromHandle(hWnd);
    if (pWnd) RunGuarded([&] { pWnd->WindowProc(message, wParam, lParam); });
}

}  // namespace

// Receives our queued calls and owns our timers, whose events it hands back.
class CQtEventLoop::CContext final : public QObject {
  public:
    explicit CContext(CQtEventLoop& loop) : m_loop(loop) {}

  protected:
    void timerEvent(QTimerEvent* pEvent) override { m_loop.OnTimerEvent(pEvent->timerId()); }

  private:
    CQtEventLoop& m_loop;
};

CQtEventLoop::CQtEventLoop()
    : m_pContext(std::make_unique<CContext>(*this)), m_pGate(std::make_shared<CThreadGate>()) {
    m_pGate->pReceiver = m_pContext.get();
    m_pGate->pDispatcher = QAbstractEventDispatcher::instance();
    if (auto* pDispatcher = m_pGate->pDispatcher) {
        QObject::connect(pDispatcher, &QAbstractEventDispatcher::aboutToBlock, m_pContext.get(),
                         [this] { OnAboutToBlock(); });
    }
    m_fdEpoll = epoll_create1(EPOLL_CLOEXEC);
    if (m_fdEpoll < 0) {
        // Without it no socket could be heard of; nothing sensible can run.
        Trace("event loop: epoll failed: %s", std::strerror(errno));
        std::abort();
    }
    m_pEpollNotifier = new QSocketNotifier(m_fdEpoll, QSocketNotifier::Read, m_pContext.get());
    QObject::connect(m_pEpollNotifier, &QSocketNotifier::activated, m_pContext.get(),
                     [this] { OnEpollReady(); });
}

CQtEventLoop::~CQtEventLoop() {
    {
        // A helper thread still at work touches the loop once more, when it ends.
        std::unique_lock lock(m_pGate->mutex);
        m_pGate->cvWorkDone.wait(lock, [this] { return m_nThreadWork.load() <= 0; });
        m_pGate->pReceiver = nullptr;
    }
    // The timers and the notifier are the context's and go with it.
    m_mapTimers.clear();
    m_mapQtTimers.clear();
    m_mapWatches.clear();
    m_pContext.reset();
    close(m_fdEpoll);
}

void CQtEventLoop::Detach() {
    {
        std::lock_guard lock(m_pGate->mutex);
        m_pGate->pReceiver = nullptr;
        m_pGate->pDispatcher = nullptr;
    }
    m_mapTimers.clear();
    m_mapQtTimers.clear();
    m_mapWatches.clear();
    m_pEpollNotifier = nullptr;
    m_pContext.reset();
}

void CQtEventLoop::Retire(std::unique_ptr<CQtEventLoop> pLoop) {
    if (!pLoop) return;
    pLoop->Detach();
    if (pLoop->m_nThreadWork.load() <= 0) return;  // deleted now: nothing will touch it
    // Reachable to the end, so that it counts as kept, not lost.
    static auto* s_pRetired = new std::vector<std::unique_ptr<CQtEventLoop>>;
    s_pRetired->push_back(std::move(pLoop));
}

// ---------------------------------------------------------------- messages

void CQtEventLoop::Post(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
    m_queue.push_back({hWnd, message, wParam, lParam, m_nNextSeq++});
    Activity();
    // A turn of ours at this depth sees to it when it ends: a queued call
    // for each would wake Qt's loop once more per message.
    if (m_nTurnDepth != Depth()) ScheduleDrain();
}

// One turn of ours (ready sockets, a timer, a batch of messages) in Qt's
// loop. What its handlers post waits for its end; a socket's or a timer's
// turn then delivers the messages waiting, once, and whatever those post
// goes to a later turn, so Qt's own events still come between.
class CQtEventLoop::CTurn {
  public:
    CTurn(CQtEventLoop& loop, bool bDeliverAfter)
        : m_loop(loop),
          m_nOuterDepth(loop.m_nTurnDepth),
          m_nQuits(loop.m_nQuits),
          m_bDeliverAfter(bDeliverAfter) {
        m_loop.m_nTurnDepth = m_loop.Depth();
    }
    ~CTurn() {
        m_loop.m_nTurnDepth = m_nOuterDepth;
        // A run told to end gets nothing more in this turn.
        if (m_bDeliverAfter && m_loop.m_nQuits == m_nQuits) m_loop.DeliverBatch();
        m_loop.ScheduleDrain();
    }
    CTurn(const CTurn&) = delete;
    CTurn& operator=(const CTurn&) = delete;

  private:
    CQtEventLoop& m_loop;
    int m_nOuterDepth;
    std::uint64_t m_nQuits;
    bool m_bDeliverAfter;
};

int CQtEventLoop::RemoveMessages(UINT message) {
    auto nBefore = m_queue.size();
    std::erase_if(m_queue, [message](const CPosted& m) { return m.message == message; });
    return static_cast<int>(nBefore - m_queue.size());
}

bool CQtEventLoop::HasMessage(UINT message) const {
    return std::any_of(m_queue.begin(), m_queue.end(),
                       [message](const CPosted& m) { return m.message == message; });
}

void CQtEventLoop::ScheduleDrain() {
    if (m_bDrainScheduled || m_queue.empty()) return;
    m_bDrainScheduled = true;
    QMetaObject::invokeMethod(
        m_pContext.get(), [this] { OnDrain(); }, Qt::QueuedConnection);
}

// One turn of Qt's loop for every message would make a fast run pay Qt's
// whole round (timers, notifiers, window events) per message.
void CQtEventLoop::DeliverBatch() {
    const std::uint64_t nLast = m_nNextSeq - 1;
    const std::uint64_t nQuits = m_nQuits;
    while (!m_queue.empty() && m_queue.front().nSeq <= nLast && m_nQuits == nQuits) {
        CPosted msg = m_queue.front();
        m_queue.pop_front();
        Deliver(msg.hWnd, msg.message, msg.wParam, msg.lParam);
    }
}

void CQtEventLoop::OnDrain() {
    m_bDrainScheduled = false;
    CTurn turn(*this, false);
    DeliverBatch();
}

// ------------------------------------------------------------------ timers

bool CQtEventLoop::SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT nElapse) {
    if (hWnd == 0 || CWnd::FromHandle(hWnd) == nullptr) return false;
    nElapse = std::max(nElapse, 1u);  // a zero period would spin
    TimerKey key{hWnd, nIDEvent};
    auto it = m_mapTimers.find(key);
    if (it != m_mapTimers.end()) DropTimer(it);
    int nQtTimer = m_pContext->startTimer(static_cast<int>(std::min<UINT>(nElapse, 0x7FFFFFFF)),
                                          Qt::PreciseTimer);
    if (nQtTimer == 0) return false;
    m_mapTimers[key] = nQtTimer;
    m_mapQtTimers[nQtTimer] = key;
    Activity();
    return true;
}

bool CQtEventLoop::KillTimer(HWND hWnd, UINT_PTR nIDEvent) {
    auto it = m_mapTimers.find({hWnd, nIDEvent});
    if (it == m_mapTimers.end()) return false;
    DropTimer(it);
    return true;
}

// Killed now, even when it is the one whose event runs: Qt sends no event of a
// killed timer.
void CQtEventLoop::DropTimer(std::map<TimerKey, int>::iterator it) {
    m_pContext->killTimer(it->second);
    m_mapQtTimers.erase(it->second);
    m_mapTimers.erase(it);
}

void CQtEventLoop::OnTimerEvent(int nQtTimer) {
    auto itQt = m_mapQtTimers.find(nQtTimer);
    if (itQt == m_mapQtTimers.end()) return;
    TimerKey key = itQt->second;
    if (CWnd::FromHandle(key.first) == nullptr) {
        DropTimer(m_mapTimers.find(key));  // its window is gone
        return;
    }
    CTurn turn(*this, true);
    Deliver(key.first, WM_TIMER, key.second, 0);
}

void CQtEventLoop::ForgetWindow(HWND hWnd) {
    std::erase_if(m_queue, [hWnd](const CPosted& m) { return m.hWnd == hWnd; });
    for (auto it = m_mapTimers.begin(); it != m_mapTimers.end();) {
        auto next = std::next(it);
        if (it->first.first == hWnd) DropTimer(it);
        it = next;
    }
}

// ----------------------------------------------------------------- watches

CEventLoop::WatchId CQtEventLoop::Watch(int fd, unsigned events,
                                        std::function<void(unsigned revents)> fn) {
    WatchId id = m_nNextWatch++;
    m_mapWatches[id] = std::make_shared<CWatchEntry>(CWatchEntry{fd, events, std::move(fn)});
    m_mapFds[fd].ids.push_back(id);
    Changed(fd);
    Activity();
    return id;
}

void CQtEventLoop::SetWatchEvents(WatchId id, unsigned events) {
    auto it = m_mapWatches.find(id);
    if (it == m_mapWatches.end() || it->second->events == events) return;
    it->second->events = events;
    Changed(it->second->fd);
}

void CQtEventLoop::Unwatch(WatchId id) {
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

// What a descriptor newly waits for goes to the set at once; what it no longer
// waits for only when the set next reports, so that what a handler turns off
// and on again (a socket's handler runs with its events off) costs nothing.
void CQtEventLoop::Changed(int fd) {
    CDescriptor& desc = m_mapFds[fd];
    desc.wanted = 0;
    for (WatchId id : desc.ids)
        desc.wanted |= m_mapWatches.at(id)->events & (kRead | kWrite);
    if ((desc.wanted & ~desc.registered) != 0) {
        Register(fd, desc);
        m_setDirty.erase(fd);
    } else if (desc.wanted != desc.registered) {
        m_setDirty.insert(fd);
    } else {
        m_setDirty.erase(fd);
    }
}

void CQtEventLoop::SyncWatches() {
    for (int fd : std::exchange(m_setDirty, {})) {
        auto itFd = m_mapFds.find(fd);
        if (itFd != m_mapFds.end()) Register(fd, itFd->second);
    }
}

// A descriptor that waits for nothing is not in the set: not even errors reach it.
void CQtEventLoop::Register(int fd, CDescriptor& desc) {
    if (desc.wanted == desc.registered) return;
    epoll_event ev{};
    ev.events = EpollEvents(desc.wanted);
    ev.data.fd = fd;
    int nOp = desc.wanted == 0       ? EPOLL_CTL_DEL
              : desc.registered == 0 ? EPOLL_CTL_ADD
                                     : EPOLL_CTL_MOD;
    int nResult = epoll_ctl(m_fdEpoll, nOp, fd, &ev);
    // The descriptor was closed (which took it out of the set) and its number
    // taken again, or the other way round: go by the number.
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

// Every ready watch in one turn of Qt's loop, in the order the watches were made.
void CQtEventLoop::OnEpollReady() {
    SyncWatches();  // what was turned off meanwhile leaves the set before it is asked
    constexpr int kMaxEvents = 256;
    epoll_event ready[kMaxEvents];
    int nReady = epoll_wait(m_fdEpoll, ready, kMaxEvents, 0);
    if (nReady <= 0) return;
    std::uint64_t nWait = ++m_nEpollWaits;
    CTurn turn(*this, true);
    std::vector<std::pair<WatchId, unsigned>> due;
    for (int i = 0; i < nReady; ++i) {
        const unsigned events = EventsFromEpoll(ready[i].events);
        auto itFd = m_mapFds.find(ready[i].data.fd);
        if (itFd == m_mapFds.end()) continue;
        for (WatchId id : itFd->second.ids)
            due.emplace_back(id, events);
    }
    std::sort(due.begin(), due.end());
    for (const auto& [id, revents] : due) {
        // After a nested run has looked, what this look saw may be stale.
        if (m_nEpollWaits != nWait) break;
        auto it = m_mapWatches.find(id);
        if (it == m_mapWatches.end()) continue;
        const unsigned events = ForWatch(revents, it->second->events);
        if (events == 0) continue;
        // Held for the call: the callback may unwatch itself.
        std::shared_ptr<CWatchEntry> pWatch = it->second;
        RunGuarded([&] { pWatch->fn(events); });
    }
}

// ----------------------------------------------------------------- threads

void CQtEventLoop::PostFromThread(std::function<void()> fn) {
    std::shared_ptr<CThreadGate> pGate = m_pGate;
    std::lock_guard lock(pGate->mutex);
    if (!pGate->pReceiver) return;
    ++m_nThreadCalls;
    QMetaObject::invokeMethod(
        pGate->pReceiver,
        [this, fn = std::move(fn)] {
            --m_nThreadCalls;
            Activity();
            RunGuarded(fn);
        },
        Qt::QueuedConnection);
}

void CQtEventLoop::BeginThreadWork() {
    ++m_nThreadWork;
    Activity();
}

// May come from the helper thread: its last touch of the loop. The loop is
// woken, so that an idle moment this makes is noticed.
void CQtEventLoop::EndThreadWork() {
    std::lock_guard lock(m_pGate->mutex);
    --m_nThreadWork;
    if (m_pGate->pDispatcher) m_pGate->pDispatcher->wakeUp();
    m_pGate->cvWorkDone.notify_all();
}

// -------------------------------------------------------------------- runs

int CQtEventLoop::Run() {
    if (m_bPendingQuit) {
        m_bPendingQuit = false;
        return m_nPendingCode;
    }
    QEventLoop loop;
    m_loops.push_back(&loop);
    // Inside a handler of a turn: what waits is this run's to deliver.
    ScheduleDrain();
    int nCode = loop.exec();
    m_loops.erase(std::find(m_loops.begin(), m_loops.end(), &loop));
    // An outer run may have been told to end while this one ran; Qt would
    // only notice at its next event.
    if (!m_loops.empty()) {
        if (auto* pDispatcher = QAbstractEventDispatcher::instance()) pDispatcher->wakeUp();
    }
    return nCode;
}

// Before any run, the next run returns at once, as the poll backend has it.
void CQtEventLoop::Quit(int nCode) {
    ++m_nQuits;
    if (m_loops.empty()) {
        m_bPendingQuit = true;
        m_nPendingCode = nCode;
        return;
    }
    m_loops.back()->exit(nCode);
}

void CQtEventLoop::QuitDepth(int nDepth, int nCode) {
    ++m_nQuits;
    if (nDepth >= 1 && nDepth <= Depth()) m_loops[nDepth - 1]->exit(nCode);
}

bool CQtEventLoop::IsIdle() const {
    return m_queue.empty() && m_mapTimers.empty() && m_mapWatches.empty() &&
           m_nThreadWork.load() == 0 && m_nThreadCalls.load() == 0;
}

void CQtEventLoop::SetIdleHandler(std::function<void()> fn) {
    m_fnIdle = std::move(fn);
    m_bIdleReported = false;
}

// Called by Qt on every wait; the handler runs once per idle moment, queued
// so that it is not inside Qt's dispatcher.
void CQtEventLoop::OnAboutToBlock() {
    if (!m_fnIdle || m_bIdleReported || m_loops.empty() || !IsIdle()) return;
    m_bIdleReported = true;
    QMetaObject::invokeMethod(
        m_pContext.get(),
        [this] {
            if (m_fnIdle && IsIdle()) RunGuarded(m_fnIdle);
        },
        Qt::QueuedConnection);
}
