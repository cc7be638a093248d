// The event loop: the one place where the program waits.
//
// Rules (both backends keep them):
// - Posted messages are delivered in the order they were posted, one at a time,
//   to CWnd::WindowProc of their window; a message for a window that is gone is
//   dropped. RemoveMessages takes every waiting message of one number out of the
//   queue (the peek-with-removal of the old framework).
// - Timers repeat with their period until killed. SetTimer on an existing
//   (window, id) restarts it with the new period. A due timer is delivered as
//   WM_TIMER (wParam = id) at dispatch time, so a killed timer never fires.
// - Descriptor watches call their callback when the descriptor is ready for the
//   events asked for; the callback is invoked only while the watch exists.
//   Besides what was asked for, the events may hold kNoError: the wait saw
//   neither an error nor a hang-up on the descriptor; and with kRead,
//   kPeerClosed: the peer has closed its side, so what can be read now is
//   all there will be (a backend that cannot tell leaves either out, so its
//   absence says nothing).
// - PostFromThread, BeginThreadWork and EndThreadWork are the only calls that
//   may come from another thread (the name-lookup and socket helpers); a
//   posted function runs on the loop's thread.
// - One dispatch step runs, in this order: functions from other threads, posted
//   messages that were waiting when the step began (what their handlers post
//   waits for a later step), due timers, ready descriptors (in the order their
//   watches were made; once a nested run has waited, the rest of what this
//   step's wait saw is left for the next wait). A handler that ends a run ends
//   its step. The wait before a step blocks with no time-out when nothing is
//   due, returns at once when messages wait, else waits until the next timer.
//   Idle costs nothing: there is no polling with short time-outs. The Qt
//   backend runs the same parts as turns of Qt's own loop (ui/qt_event_loop.h),
//   with Qt's events between them.
// - The message queue, the watch table and the call of ready watches are one
//   piece of code under both backends (event_loop_core.h).
// - Run may be called from inside a handler (a modal dialog or message box): the
//   inner run dispatches everything exactly like the outer one until Quit ends
//   it; Quit always ends the innermost run.
// - When a run would wait with nothing to wait for (no message, no timer, no
//   watch, no outstanding thread work), the idle handler is called once per such
//   moment; the headless host uses it to end the program.
#pragma once

#include <functional>
#include <memory>
#include <new>

#include "platform/types.h"

class CEventLoop {
  public:
    enum : unsigned { kRead = 1, kWrite = 2, kNoError = 4, kPeerClosed = 8 };
    using WatchId = int;

    // What a watch that asked for `watched` is told of what the wait saw:
    // nothing when none of it was asked for; kPeerClosed only with kRead.
    static unsigned ForWatch(unsigned revents, unsigned watched) {
        unsigned events = revents & watched & (kRead | kWrite);
        if (events == 0) return 0;
        if (events & kRead) events |= revents & kPeerClosed;
        return events | (revents & kNoError);
    }

    virtual ~CEventLoop() = default;

    // The installed loop; installs the poll backend on first use if none was.
    static CEventLoop& Current();
    // The installed loop, or nullptr when none was installed yet (never creates one).
    static CEventLoop* Installed();
    static void Install(std::unique_ptr<CEventLoop> loop);
    // Installs loop and hands back the one installed before (nullptr when
    // none was), for its owner to end as it must.
    static std::unique_ptr<CEventLoop> Exchange(std::unique_ptr<CEventLoop> loop);
    static std::unique_ptr<CEventLoop> CreatePollLoop();

    virtual void Post(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) = 0;
    // Removes every waiting message with this number, for any window; returns how many.
    virtual int RemoveMessages(UINT message) = 0;
    virtual bool HasMessage(UINT message) const = 0;

    virtual bool SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT nElapse) = 0;
    virtual bool KillTimer(HWND hWnd, UINT_PTR nIDEvent) = 0;
    // Drops every timer and message of a window (called when it is destroyed).
    virtual void ForgetWindow(HWND hWnd) = 0;

    virtual WatchId Watch(int fd, unsigned events, std::function<void(unsigned revents)> fn) = 0;
    virtual void SetWatchEvents(WatchId id, unsigned events) = 0;
    virtual void Unwatch(WatchId id) = 0;

    // Thread-safe. BeginThreadWork/EndThreadWork bracket helper-thread work so
    // that the loop does not count as idle while it is outstanding.
    virtual void PostFromThread(std::function<void()> fn) = 0;
    virtual void BeginThreadWork() = 0;
    virtual void EndThreadWork() = 0;

    virtual int Run() = 0;
    virtual void Quit(int nCode) = 0;
    virtual int Depth() const = 0;
    virtual bool IsIdle() const = 0;
    virtual void SetIdleHandler(std::function<void()> fn) = 0;
};

// What a dispatch does when a handler ran out of memory (std::bad_alloc): the
// application installs a handler that tells the user; without one it is traced.
// Both backends catch the exception around each handler and call ReportOutOfMemory.
void SetOutOfMemoryHandler(std::function<void()> fn);
void ReportOutOfMemory();

// Runs one handler for a backend: running out of memory ends that handler
// only, and the loop goes on (Qt must never see an exception either).
template <typename Fn>
void RunGuarded(Fn&& fn) {
    try {
        fn();
    } catch (const std::bad_alloc&) {
        ReportOutOfMemory();
    }
}
