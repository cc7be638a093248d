// A loopback TCP server for tests. Each accepted connection is answered by the
// next script in the queue (the last one repeats); every raw request is kept.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct CScript {
    // Pieces sent one after another, each after its delay (in milliseconds).
    struct Piece {
        std::string strBytes;
        int nDelayMs = 0;
    };
    std::vector<Piece> pieces;
    bool bReadRequest = true;   // read up to the blank line (or 2 s) before answering
    bool bCloseAfter = true;    // close after the last piece; false keeps it open
    int nHoldOpenMs = 10000;    // how long a connection left open is held
    bool bNeverAnswer = false;  // accept, read, then stay silent until held time ends
    int nReadDelayMs = 0;       // wait before reading anything: a slow reader

    static CScript Reply(const std::string& strBytes) {
        CScript s;
        s.pieces.push_back({strBytes, 0});
        return s;
    }
};

class CScriptedServer {
  public:
    CScriptedServer();   // listens on 127.0.0.1, an ephemeral port
    ~CScriptedServer();  // stops and joins
    CScriptedServer(const CScriptedServer&) = delete;
    CScriptedServer& operator=(const CScriptedServer&) = delete;

    std::uint16_t Port() const { return m_nPort; }
    void Push(const CScript& script);           // next connection's answer
    void Replace(const CScript& script);        // from now on every connection's answer
    std::vector<std::string> Requests() const;  // raw bytes of each request, in order
    int Connections() const { return m_nConnections.load(); }
    // Waits (up to the time-out) until n connections have been accepted.
    bool WaitForConnections(int n, std::chrono::milliseconds timeout) const;

  private:
    void Serve();
    void Handle(int fd, CScript script);
    // Waits until fd is ready for events (or the server stops); false on stop or time-out.
    bool WaitFor(int fd, short events, int nTimeoutMs) const;
    void Hold(int fd, int nMs) const;

    int m_fdListen = -1;
    int m_fdWake[2] = {-1, -1};  // written once on stop; wakes every waiting thread
    std::uint16_t m_nPort = 0;
    std::atomic<bool> m_bStop{false};
    std::atomic<int> m_nConnections{0};
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_cv;
    std::vector<CScript> m_scripts;
    std::size_t m_nNext = 0;
    std::vector<std::string> m_requests;
    std::thread m_thread;
    std::vector<std::thread> m_handlers;
};

// A loopback port that refuses connections (bound, never listened on).
std::uint16_t RefusedPort();
