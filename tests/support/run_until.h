// Runs the event loop until a condition holds, for tests that wait on it; a
// window that hands its messages to a function does the polling.
#pragma once

#include <chrono>
#include <functional>

#include "platform/event_loop.h"
#include "platform/wnd.h"

// A window that hands its messages to a function.
class CFnWnd : public CWnd {
  public:
    std::function<void(UINT message, WPARAM wParam, LPARAM lParam)> fn;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (fn) fn(message, wParam, lParam);
        return 0;
    }
};

// Runs the current loop until pred() holds or the time is up; returns pred().
inline bool RunUntil(const std::function<bool()>& pred,
                     std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    if (pred()) return true;
    auto tEnd = std::chrono::steady_clock::now() + timeout;
    CFnWnd reaper;
    bool bDone = false;
    reaper.fn = [&](UINT message, WPARAM, LPARAM) {
        if (message != WM_TIMER || bDone) return;
        if (pred() || std::chrono::steady_clock::now() >= tEnd) {
            bDone = true;
            CEventLoop::Current().Quit(0);
        }
    };
    reaper.SetTimer(1, 2);
    CEventLoop::Current().Run();
    reaper.KillTimer(1);
    return pred();
}

// Runs the loop for a while, whatever happens.
inline void RunFor(std::chrono::milliseconds duration) {
    RunUntil([] { return false; }, duration);
}
