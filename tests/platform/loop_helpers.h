// Tools for tests that drive the event loop: a socket that hands its
// notifications to functions, with the loop runs of support/run_until.h.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/async_socket.h"
#include "support/run_until.h"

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
