#include "ui/qt_event_loop.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <new>

#include "platform/wnd.h"

namespace {

void Deliver(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
    CWnd* pWnd = CWnd::FromHandle(hWnd);
    if (pWnd) RunGuarded([&] { pWnd->WindowProc(message, wParam, lParam); });
}

}  // namespace

CQtEventLoop::CQtEventLoop()
    : m_pContext(std::make_unique<QObject>()), m_pGate(std::make_shared<CThreadGate>()) {
    m_pGate->pReceiver = m_pContext.get();
    m_pGate->pDispatcher = QAbstractEventDispatcher::instance();
    if (auto* pDispatcher = m_pGate->pDispatcher) {
        QObject::connect(pDispatcher, &QAbstractEventDispatcher::aboutToBlock, m_pContext.get(),
                         [this] { OnAboutToBlock(); });
    }
}

CQtEventLoop::~CQtEventLoop() {
    {
        // A helper thread still at work touches the loop once more, when it ends.
        std::unique_lock lock(m_pGate->mutex);
        m_pGate->cvWorkDone.wait(lock, [this] { return m_nThreadWork.load() <= 0; });
        m_pGate->pReceiver = nullptr;
    }
    // The timers and notifiers are children of the context and go with it.
    m_mapTimers.clear();
    m_mapWatches.clear();
}

// ---------------------------------------------------------------- messages

void CQtEventLoop::Post(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
    m_queue.push_back({hWnd, message, wParam, lParam, m_nNextSeq++});
    Activity();
    ScheduleDrain();
}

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
        m_pContext.get(), [this] { DeliverBatch(); }, Qt::QueuedConnection);
}

// One turn of Qt's loop for every message would make a fast run pay Qt's
// whole round (timers, notifiers, window events) per message.
void CQtEventLoop::DeliverBatch() {
    m_bDrainScheduled = false;
    const std::uint64_t nLast = m_nNextSeq - 1;
    const std::uint64_t nQuits = m_nQuits;
    while (!m_queue.empty() && m_queue.front().nSeq <= nLast && m_nQuits == nQuits) {
        CPosted msg = m_queue.front();
        m_queue.pop_front();
        // The next step is queued first, so that a modal run inside this
        // handler keeps delivering.
        ScheduleDrain();
        Deliver(msg.hWnd, msg.message, msg.wParam, msg.lParam);
    }
}

// ------------------------------------------------------------------ timers

bool CQtEventLoop::SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT nElapse) {
    if (hWnd == 0 || CWnd::FromHandle(hWnd) == nullptr) return false;
    nElapse = std::max(nElapse, 1u);  // a zero period would spin
    TimerKey key{hWnd, nIDEvent};
    auto it = m_mapTimers.find(key);
    if (it != m_mapTimers.end()) DropTimer(it);
    auto* pTimer = new QTimer(m_pContext.get());
    pTimer->setTimerType(Qt::PreciseTimer);
    QObject::connect(pTimer, &QTimer::timeout, m_pContext.get(),
                     [this, key, pTimer] { OnTimeout(key, pTimer); });
    m_mapTimers[key] = pTimer;
    pTimer->start(static_cast<int>(std::min<UINT>(nElapse, 0x7FFFFFFF)));
    Activity();
    return true;
}

bool CQtEventLoop::KillTimer(HWND hWnd, UINT_PTR nIDEvent) {
    auto it = m_mapTimers.find({hWnd, nIDEvent});
    if (it == m_mapTimers.end()) return false;
    DropTimer(it);
    return true;
}

// Stopped now, deleted once Qt is out of its handlers (it may be the one
// that is firing).
void CQtEventLoop::DropTimer(std::map<TimerKey, QTimer*>::iterator it) {
    QTimer* pTimer = it->second;
    m_mapTimers.erase(it);
    pTimer->stop();
    pTimer->disconnect();
    pTimer->deleteLater();
}

void CQtEventLoop::OnTimeout(TimerKey key, QTimer* pTimer) {
    auto it = m_mapTimers.find(key);
    if (it == m_mapTimers.end() || it->second != pTimer) return;
    if (CWnd::FromHandle(key.first) == nullptr) {
        DropTimer(it);  // its window is gone
        return;
    }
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
    auto pWatch =
        std::make_shared<CWatchEntry>(CWatchEntry{fd, events, std::move(fn), nullptr, nullptr});
    m_mapWatches[id] = pWatch;
    ApplyWatchEvents(*pWatch);
    if (pWatch->pRead) {
        QObject::connect(pWatch->pRead, &QSocketNotifier::activated, m_pContext.get(),
                         [this, id] { OnReady(id, kRead); });
    }
    if (pWatch->pWrite) {
        QObject::connect(pWatch->pWrite, &QSocketNotifier::activated, m_pContext.get(),
                         [this, id] { OnReady(id, kWrite); });
    }
    Activity();
    return id;
}

void CQtEventLoop::SetWatchEvents(WatchId id, unsigned events) {
    auto it = m_mapWatches.find(id);
    if (it == m_mapWatches.end()) return;
    CWatchEntry& watch = *it->second;
    bool bHadRead = watch.pRead != nullptr, bHadWrite = watch.pWrite != nullptr;
    watch.events = events;
    ApplyWatchEvents(watch);
    if (!bHadRead && watch.pRead) {
        QObject::connect(watch.pRead, &QSocketNotifier::activated, m_pContext.get(),
                         [this, id] { OnReady(id, kRead); });
    }
    if (!bHadWrite && watch.pWrite) {
        QObject::connect(watch.pWrite, &QSocketNotifier::activated, m_pContext.get(),
                         [this, id] { OnReady(id, kWrite); });
    }
}

// A notifier per direction, made when first asked for, enabled as asked.
void CQtEventLoop::ApplyWatchEvents(CWatchEntry& watch) {
    if ((watch.events & kRead) && !watch.pRead)
        watch.pRead = new QSocketNotifier(watch.fd, QSocketNotifier::Read, m_pContext.get());
    if ((watch.events & kWrite) && !watch.pWrite)
        watch.pWrite = new QSocketNotifier(watch.fd, QSocketNotifier::Write, m_pContext.get());
    if (watch.pRead) watch.pRead->setEnabled((watch.events & kRead) != 0);
    if (watch.pWrite) watch.pWrite->setEnabled((watch.events & kWrite) != 0);
}

void CQtEventLoop::Unwatch(WatchId id) {
    auto it = m_mapWatches.find(id);
    if (it == m_mapWatches.end()) return;
    // The notifier may be the one whose signal is running: disabled now,
    // deleted later.
    for (QSocketNotifier* pNotifier : {it->second->pRead, it->second->pWrite}) {
        if (!pNotifier) continue;
        pNotifier->setEnabled(false);
        pNotifier->disconnect();
        pNotifier->deleteLater();
    }
    it->second->pRead = it->second->pWrite = nullptr;
    m_mapWatches.erase(it);
}

void CQtEventLoop::OnReady(WatchId id, unsigned revents) {
    auto it = m_mapWatches.find(id);
    if (it == m_mapWatches.end() || !(it->second->events & revents)) return;
    // Held for the call: the callback may unwatch itself.
    std::shared_ptr<CWatchEntry> pWatch = it->second;
    RunGuarded([&] { pWatch->fn(revents); });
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
