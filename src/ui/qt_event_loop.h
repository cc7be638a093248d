// CQtEventLoop: the event loop on Qt's own loop, for runs with a display.
//
// The rules are those at the top of platform/event_loop.h; the messages and
// the watches are the core's (platform/event_loop_core.h), which this backend
// drives from Qt's loop with Qt's pieces:
// - A queued invocation delivers, in one turn of Qt's loop, the messages
//   that were waiting when it began; those their handlers post go out in the
//   next turn, so Qt's timers, sockets and window events still run between
//   batches. Messages posted by socket or timer handlers go out at the end of
//   that turn, without a queued call of their own. A batch ends early when a
//   handler asks a run to end; a run that starts inside a handler delivers
//   what waits.
// - One Qt timer of our context object per (window, id), no QTimer: a
//   QTimer made and deleted for every retrieval's time-out would wake Qt's
//   loop for each deletion. A timer that is killed or restarted is killed at
//   once, and its event is checked against the map before WM_TIMER goes out,
//   so a killed timer never fires.
// - Qt watches only the core's epoll set (one QSocketNotifier): making,
//   enabling and dropping a notifier per socket and direction would cost more
//   than the socket itself. When the set is readable, every ready watch is
//   called in one turn.
// - PostFromThread is a queued invocation, safe from any thread. The loop is
//   not destroyed while helper-thread work is outstanding; at the program's
//   end it is retired instead (Retire), so that a helper still at work (a
//   name lookup nobody waits for any more) does not hold the end up.
// - Run is a nested QEventLoop; Quit ends the innermost one (before any run,
//   the next run returns at once). QuitDepth ends the run of one depth (a
//   modal dialog's own), which returns as soon as the runs inside it have
//   returned.
// - The idle handler is called once when Qt is about to block with nothing of
//   ours waiting.
// Qt's "quit on last window closed" must be off: it would end every nested run.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/event_loop.h"
#include "platform/event_loop_core.h"

class QAbstractEventDispatcher;
class QEventLoop;
class QObject;
class QSocketNotifier;

class CQtEventLoop : public CEventLoop {
  public:
    CQtEventLoop();  // needs a QCoreApplication
    ~CQtEventLoop() override;
    CQtEventLoop(const CQtEventLoop&) = delete;
    CQtEventLoop& operator=(const CQtEventLoop&) = delete;

    void Post(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) override;
    int RemoveMessages(UINT message) override;
    bool HasMessage(UINT message) const override;

    bool SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT nElapse) override;
    bool KillTimer(HWND hWnd, UINT_PTR nIDEvent) override;
    void ForgetWindow(HWND hWnd) override;

    WatchId Watch(int fd, unsigned events, std::function<void(unsigned revents)> fn) override;
    void SetWatchEvents(WatchId id, unsigned events) override;
    void Unwatch(WatchId id) override;

    void PostFromThread(std::function<void()> fn) override;
    void BeginThreadWork() override;
    void EndThreadWork() override;

    // The loop at the program's end, no longer installed: it lets go of Qt
    // at once (what helpers post afterwards is dropped) and is deleted, or,
    // while helper work is still out, kept for that work's last touch and
    // never freed. Returns without waiting for any helper.
    static void Retire(std::unique_ptr<CQtEventLoop> pLoop);

    int Run() override;
    void Quit(int nCode) override;
    int Depth() const override { return static_cast<int>(m_loops.size()); }
    bool IsIdle() const override;
    void SetIdleHandler(std::function<void()> fn) override;

    // Ends the run at nDepth (1 is the outermost); no-op when there is none.
    void QuitDepth(int nDepth, int nCode);

  private:
    // What other threads touch: the receiver of their calls (null once the
    // loop is going), and the count of their work, which the loop waits to
    // fall to 0 before it goes.
    struct CThreadGate {
        std::mutex mutex;
        std::condition_variable cvWorkDone;
        QObject* pReceiver = nullptr;
        QAbstractEventDispatcher* pDispatcher = nullptr;
    };
    using TimerKey = std::pair<HWND, UINT_PTR>;

    class CTurn;
    void ScheduleDrain();
    void OnDrain();
    void DeliverBatch();
    class CContext;
    void OnTimerEvent(int nQtTimer);
    void OnEpollReady();
    void DropTimer(std::map<TimerKey, int>::iterator it);
    void Activity() { m_bIdleReported = false; }
    void Detach();  // lets go of Qt: timers, the notifier, the receiver of thread calls
    void OnAboutToBlock();

    std::unique_ptr<CContext> m_pContext;  // receiver of our queued calls, owner of the timers
    std::shared_ptr<CThreadGate> m_pGate;
    CEventLoopCore m_core;
    bool m_bDrainScheduled = false;
    int m_nTurnDepth = -1;       // the run depth of the turn of ours under way; -1 for none
    std::uint64_t m_nQuits = 0;  // tells a batch that a handler ended a run
    std::map<TimerKey, int> m_mapTimers;  // -> Qt's timer id
    std::map<int, TimerKey> m_mapQtTimers;
    QSocketNotifier* m_pEpollNotifier = nullptr;
    std::atomic<int> m_nThreadWork{0};
    std::atomic<int> m_nThreadCalls{0};  // posted from threads, not yet run
    std::vector<QEventLoop*> m_loops;
    bool m_bPendingQuit = false;
    int m_nPendingCode = 0;
    std::function<void()> m_fnIdle;
    bool m_bIdleReported = false;
};
