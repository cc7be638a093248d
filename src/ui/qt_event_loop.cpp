#include "ui/qt_event_loop.h"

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

#include "platform/trace.h"
#include "platform/wnd.h"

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
    m_pEpollNotifier =
        new QSocketNotifier(m_core.SetDescriptor(), QSocketNotifier::Read, m_pContext.get());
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
    m_pContext.reset();
}

void CQtEventLoop::Detach() {
    {
        std::lock_guard lock(m_pGate->mutex);
        m_pGate->pReceiver = nullptr;
        m_pGate->pDispatcher = nullptr;
    }
    m_mapTimers.clear();
    m_mapQtTimers.clear();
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
    m_core.Post(hWnd, message, wParam, lParam);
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
    return m_core.RemoveMessages(message);
}

bool CQtEventLoop::HasMessage(UINT message) const {
    return m_core.HasMessage(message);
}

void CQtEventLoop::ScheduleDrain() {
    if (m_bDrainScheduled || !m_core.HasMessages()) return;
    m_bDrainScheduled = true;
    QMetaObject::invokeMethod(
        m_pContext.get(), [this] { OnDrain(); }, Qt::QueuedConnection);
}

// One turn of Qt's loop for every message would make a fast run pay Qt's
// whole round (timers, notifiers, window events) per message.
void CQtEventLoop::DeliverBatch() {
    const std::uint64_t nLast = m_core.LastPosted();
    const std::uint64_t nQuits = m_nQuits;
    while (m_nQuits == nQuits && m_core.DeliverNext(nLast)) {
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
    CEventLoopCore::DeliverTo(key.first, WM_TIMER, key.second, 0);
}

void CQtEventLoop::ForgetWindow(HWND hWnd) {
    m_core.ForgetMessages(hWnd);
    for (auto it = m_mapTimers.begin(); it != m_mapTimers.end();) {
        auto next = std::next(it);
        if (it->first.first == hWnd) DropTimer(it);
        it = next;
    }
}

// ----------------------------------------------------------------- watches

CEventLoop::WatchId CQtEventLoop::Watch(int fd, unsigned events,
                                        std::function<void(unsigned revents)> fn) {
    Activity();
    return m_core.Watch(fd, events, std::move(fn));
}

void CQtEventLoop::SetWatchEvents(WatchId id, unsigned events) {
    m_core.SetWatchEvents(id, events);
}

void CQtEventLoop::Unwatch(WatchId id) {
    m_core.Unwatch(id);
}

// Every ready watch in one turn of Qt's loop.
void CQtEventLoop::OnEpollReady() {
    CEventLoopCore::Ready ready;
    bool bOwn = false;
    if (!m_core.WaitOnSet(0, -1, &ready, &bOwn) || ready.empty()) return;
    const std::uint64_t nWait = m_core.CountWait();
    CTurn turn(*this, true);
    CEventLoopCore::Sort(&ready);
    m_core.CallReady(ready, nWait, [] { return false; });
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

// May come from the helper thread: its last touch of the loop. The last work
// to end wakes the loop, so that the idle moment this makes is noticed.
void CQtEventLoop::EndThreadWork() {
    std::lock_guard lock(m_pGate->mutex);
    if (--m_nThreadWork <= 0 && m_pGate->pDispatcher) m_pGate->pDispatcher->wakeUp();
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
    return !m_core.HasMessages() && m_mapTimers.empty() && !m_core.HasWatches() &&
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
