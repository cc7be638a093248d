// CPollLoop: the event loop for headless runs and tests. Its core
// (event_loop_core.h) keeps the messages and the watches; this backend waits
// with poll(2) while few descriptors wait and on the core's epoll set while
// many do, keeps the timers in the order they fall due, and runs what other
// threads post, which wake it through an eventfd. poll costs nothing beyond
// the wait itself but looks at every descriptor in every step; epoll looks
// only at the ready ones but costs a call for each change of what a
// descriptor waits for. So a run with one link in flight polls, one with many
// uses epoll, with a margin between the two so that a run near the switch
// does not go back and forth.
#pragma once

#include <poll.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/event_loop.h"
#include "platform/event_loop_core.h"

class CPollLoop final : public CEventLoop {
  public:
    CPollLoop();
    // Waits until outstanding helper-thread work has ended, so that no helper
    // posts into a destroyed loop.
    ~CPollLoop() override;
    CPollLoop(const CPollLoop&) = delete;
    CPollLoop& operator=(const CPollLoop&) = delete;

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

    int Run() override;
    void Quit(int nCode) override;
    int Depth() const override { return static_cast<int>(m_frames.size()); }
    bool IsIdle() const override;
    void SetIdleHandler(std::function<void()> fn) override { m_fnIdle = std::move(fn); }

  private:
    using Clock = std::chrono::steady_clock;
    using TimerKey = std::pair<HWND, UINT_PTR>;
    // The timers by the time they fall due (then as the map orders them).
    using DueEntry = std::tuple<Clock::time_point, TimerKey, std::uint64_t>;
    struct Timer {
        UINT nElapse;
        Clock::time_point tDue;
        std::uint64_t nSerial;  // changes when the timer is set again
    };
    struct Frame {
        bool bQuit = false;
        int nCode = 0;
    };

    // One wait and one dispatch step.
    void Iterate();
    int WaitTimeoutMs() const;
    bool QuitRequested() const { return !m_frames.empty() && m_frames.back().bQuit; }
    bool RunThreadFunctions();
    bool DeliverMessages(std::uint64_t nLastSeq);
    bool DeliverTimers();
    void Wake();
    // Waits (or not, when nTimeout is 0 and nothing is asked about) and
    // appends the ready watches with their events; false when the wait failed.
    bool Wait(int nTimeout, CEventLoopCore::Ready* pReady);
    void EraseDue(const TimerKey& key, const Timer& timer);

    CEventLoopCore m_core;
    std::map<TimerKey, Timer> m_mapTimers;
    std::set<DueEntry> m_setDue;
    std::uint64_t m_nNextSerial = 1;
    std::vector<int> m_closedFds;  // poll found them closed under their watches
    std::vector<pollfd> m_spareFds;
    CEventLoopCore::Ready m_spareDue;

    int m_fdWake = -1;
    mutable std::mutex m_mutexThread;
    std::condition_variable m_cvThreadWork;
    std::deque<std::function<void()>> m_threadFns;
    int m_nThreadWork = 0;

    std::vector<Frame> m_frames;
    bool m_bPendingQuit = false;  // Quit with no run: the next Run ends at once
    int m_nPendingCode = 0;
    std::function<void()> m_fnIdle;
    bool m_bIdleCalled = false;
};
