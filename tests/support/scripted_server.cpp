/*
 * Runs a TCP server on the loopback interface whose answers come from a list of scripts. One
 * thread accepts connections, picks a script for each and starts a handler thread that reads the
 * request, sends the pieces and closes the socket. A handler works on its own copy of the script,
 * so a later Push or Replace does not touch a connection already accepted. The socket waits and
 * the delays also poll the wake pipe, which lets the destructor end them before it joins the
 * threads.
 */
#include "scripted_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

using Clock = std::chrono::steady_clock;

// Clamped at 0 because poll takes a negative time-out as no limit: a deadline passed by 5 ms gives
// 0, not -5.
int MsLeft(Clock::time_point tEnd) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(tEnd - Clock::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

bool HasBlankLine(const std::string& str) {
    return str.find("\r\n\r\n") != std::string::npos || str.find("\n\n") != std::string::npos;
}

}  // namespace

CScriptedServer::CScriptedServer() {
    if (pipe2(m_fdWake, O_CLOEXEC) != 0) {
        std::perror("scripted server: pipe");
        std::abort();
    }
    m_fdListen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int nOn = 1;
    setsockopt(m_fdListen, SOL_SOCKET, SO_REUSEADDR, &nOn, sizeof nOn);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free one; getsockname below writes the choice back into
    // addr.
    addr.sin_port = 0;
    socklen_t nLen = sizeof addr;
    if (m_fdListen < 0 || bind(m_fdListen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(m_fdListen, 64) != 0 ||
        getsockname(m_fdListen, reinterpret_cast<sockaddr*>(&addr), &nLen) != 0) {
        std::perror("scripted server: listen");
        std::abort();
    }
    m_nPort = ntohs(addr.sin_port);
    m_thread = std::thread([this] { Serve(); });
}

CScriptedServer::~CScriptedServer() {
    // Set before the write, so a thread woken by the pipe finds it true. Nothing reads the byte,
    // so the pipe stays readable and also stops the threads that poll it later.
    m_bStop = true;
    char c = 1;
    [[maybe_unused]] ssize_t n = write(m_fdWake[1], &c, 1);
    m_cv.notify_all();
    m_thread.join();
    // Serve() has ended, so no handler is added any more.
    for (auto& t : m_handlers)
        t.join();
    close(m_fdListen);
    close(m_fdWake[0]);
    close(m_fdWake[1]);
}

void CScriptedServer::Push(const CScript& script) {
    std::lock_guard lock(m_mutex);
    m_scripts.push_back(script);
}

void CScriptedServer::Replace(const CScript& script) {
    std::lock_guard lock(m_mutex);
    m_scripts = {script};
    // The index must go back with the list: an old one could point past the single script left.
    m_nNext = 0;
}

std::vector<std::string> CScriptedServer::Requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

bool CScriptedServer::WaitForConnections(int n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_mutex);
    return m_cv.wait_for(lock, timeout, [&] { return m_nConnections.load() >= n; });
}

bool CScriptedServer::WaitFor(int fd, short events, int nTimeoutMs) const {
    pollfd fds[2] = {{m_fdWake[0], POLLIN, 0}, {fd, events, 0}};
    // With a negative fd only the pipe is polled, which makes the call a delay that a stop cuts
    // short. Such a call returns false either way, so its callers look at m_bStop to tell the two
    // apart.
    int nFds = fd < 0 ? 1 : 2;
    for (;;) {
        int n = poll(fds, nFds, nTimeoutMs);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || fds[0].revents != 0 || m_bStop) return false;
        return true;
    }
}

void CScriptedServer::Serve() {
    while (!m_bStop) {
        if (!WaitFor(m_fdListen, POLLIN, -1)) break;
        int fd = accept4(m_fdListen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) continue;
        CScript script;
        {
            std::lock_guard lock(m_mutex);
            if (!m_scripts.empty()) {
                // The index stops at the last script: with A and B queued, three connections get
                // A, B, B. With none queued, the default script reads the request and closes
                // without an answer.
                script = m_scripts[m_nNext];
                if (m_nNext + 1 < m_scripts.size()) ++m_nNext;
            }
            // Raised under m_mutex although it is atomic, so WaitForConnections cannot miss the
            // change between testing the count and going to sleep.
            ++m_nConnections;
        }
        m_cv.notify_all();
        m_handlers.emplace_back([this, fd, script] { Handle(fd, script); });
    }
}

// Keeps the connection until the time ends, the peer closes or the server stops;
// whatever the peer sends meanwhile is read and dropped.
void CScriptedServer::Hold(int fd, int nMs) const {
    auto tEnd = Clock::now() + std::chrono::milliseconds(nMs);
    char buf[4096];
    // The time left is worked out anew each round, so a peer that keeps sending cannot stretch the
    // hold.
    while (WaitFor(fd, POLLIN, MsLeft(tEnd))) {
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return;
    }
}

void CScriptedServer::Handle(int fd, CScript script) {
    if (script.nReadDelayMs > 0 && !WaitFor(-1, 0, script.nReadDelayMs) && m_bStop) {
        close(fd);
        return;
    }
    if (script.bReadRequest) {
        // Each request read is recorded, in the order the reads end.
        std::string strRequest;
        // One limit for the whole request, not for each recv. A request cut short by it, or by the
        // peer closing, is still recorded with the bytes that came, even if there are none.
        auto tEnd = Clock::now() + std::chrono::seconds(2);
        char buf[4096];
        while (!HasBlankLine(strRequest) && WaitFor(fd, POLLIN, MsLeft(tEnd))) {
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n > 0) {
                strRequest.append(buf, static_cast<std::size_t>(n));
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                break;
            }
        }
        std::lock_guard lock(m_mutex);
        m_requests.push_back(strRequest);
    }
    if (script.bNeverAnswer) {
        Hold(fd, script.nHoldOpenMs);
        close(fd);
        return;
    }
    bool bOk = true;
    for (const auto& piece : script.pieces) {
        if (piece.nDelayMs > 0) {
            WaitFor(-1, 0, piece.nDelayMs);
            // bOk stays true here, so the closing steps below still run; their Hold returns at
            // once because the pipe is readable.
            if (m_bStop) break;
        }
        std::size_t nSent = 0;
        while (bOk && nSent < piece.strBytes.size()) {
            // The socket does not block, so send may take only part of a piece and nSent carries
            // on from there. MSG_NOSIGNAL turns a vanished peer into an error, where SIGPIPE would
            // by default end the process.
            ssize_t n = send(fd, piece.strBytes.data() + nSent, piece.strBytes.size() - nSent,
                             MSG_NOSIGNAL);
            if (n > 0) {
                nSent += static_cast<std::size_t>(n);
            } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                bOk = WaitFor(fd, POLLOUT, -1);
            } else {
                bOk = false;  // the peer went away
            }
        }
        if (!bOk) break;
    }
    if (bOk && !script.bCloseAfter) {
        Hold(fd, script.nHoldOpenMs);
    } else if (bOk) {
        // Half-close and drain, so unread request bytes do not turn the close into a reset
        // that could discard the answer at the peer.
        shutdown(fd, SHUT_WR);
        Hold(fd, 1000);
    }
    close(fd);
}

// The static is set once, by the first call, so every call returns the same port.
std::uint16_t RefusedPort() {
    // Bound for the life of the process so no one else can take the port.
    static const std::uint16_t s_nPort = [] {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t nLen = sizeof addr;
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &nLen) != 0) {
            std::perror("refused port");
            std::abort();
        }
        return ntohs(addr.sin_port);
    }();
    return s_nPort;
}
