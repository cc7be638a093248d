// Tools for tests that drive the event loop: a window that hands its messages
// to a function, a socket that hands its notifications to functions, and a
// run that ends when a condition holds (or a reaper timer gives up).
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/async_socket.h"
#include "platform/event_loop.h"
#include "platform/wnd.h"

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

class CTestSocket : public CAsyncSocket {
  public:
    using Handler = std::function<void(CTestSocket& sock, int nError)>;
    Handler onConnect, onSend, onReceive, onClose;
    std::vector<std::string> log;  // "connect 0", "send 0", "receive 0", "close 0", ...
    std::string strData;           // what ReadAvailable collected
    bool bEof = false;

    // Reads until the socket would block or the peer has closed.
    void ReadAvailable() {
        char buf[4096];
        for (;;) {
            int n = Receive(buf, sizeof buf);
            if (n > 0) {
                strData.append(buf, static_cast<std::size_t>(n));
                continue;
            }
            if (n == 0) bEof = true;
            return;
        }
    }
    int Count(const std::string& strEntry) const {
        int n = 0;
        for (const auto& str : log)
            n += str == strEntry;
        return n;
    }

  protected:
    void OnConnect(int nError) override { Note("connect", nError, onConnect); }
    void OnSend(int nError) override { Note("send", nError, onSend); }
    void OnReceive(int nError) override { Note("receive", nError, onReceive); }
    void OnClose(int nError) override { Note("close", nError, onClose); }

  private:
    void Note(const char* pszName, int nError, const Handler& fn) {
        log.push_back(std::string(pszName) + " " + std::to_string(nError));
        Handler fnCopy = fn;  // the handler may delete this, and fn with it
        if (fnCopy) fnCopy(*this, nError);
    }
};
