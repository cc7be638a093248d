// CPollLoop: the event loop over poll(2), for headless runs and tests. It keeps
// the rules written at the top of event_loop.h; other threads wake it through
// an eventfd.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/event_loop.h"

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
    struct Message {
        HWND hWnd;
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
        std::uint64_t nSeq;
    };
    struct Timer {
        UINT nElapse;
        Clock::time_point tDue;
        std::uint64_t nSerial;  // changes when the timer is set again
    };
    struct WatchEntry {
        int fd;
        unsigned events;
        std::function<void(unsigned)> fn;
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

    std::deque<Message> m_queue;
    std::uint64_t m_nNextSeq = 1;
    std::map<std::pair<HWND, UINT_PTR>, Timer> m_mapTimers;
    std::uint64_t m_nNextSerial = 1;
    std::map<WatchId, std::shared_ptr<WatchEntry>> m_mapWatches;
    WatchId m_nNextWatch = 1;
    std::uint64_t m_nPolls = 0;  // tells a step whether a nested run has polled meanwhile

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
