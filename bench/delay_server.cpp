// A concurrent HTTP server for latency-bound benchmarks: it answers each
// request a fixed delay after the request's header has arrived, then closes.
// It listens on one port on each of the addresses 127.0.1.1 .. 127.0.1.HOSTS,
// so that a client's limit per host does not bind when links are spread over
// them. THREADS threads (8 by default) share the addresses, each with its own
// epoll set (level-triggered) and its own answers due: one thread spent some
// 60 us of system calls on each connection (accept, read, answer, close), so
// a burst of 128 requests kept it busy for 7 ms, and requests that came
// meanwhile had their delay start late, which the client would be charged for.
//
// Paths /moveNNN answer 301 with a Location of /pageNNN on the same host and
// port; every other path answers 200 with a fixed Last-Modified.
//
//   delay_server PORTFILE DELAY_MS [HOSTS] [LIFETIME_S] [THREADS]
//
// The port goes to PORTFILE (written whole, by rename) once every address
// listens. The server ends by itself after LIFETIME_S seconds (600 by
// default), or on SIGTERM / SIGINT.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<bool> g_bStop{false};  // lock-free: a signal handler may set it

void OnSignal(int) {
    g_bStop = true;
}

struct Conn {
    std::string strIn;
    bool bWaiting = false;  // header complete, answer due
    std::string strLocal;   // "address:port" the client connected to
};

struct Due {
    Clock::time_point tDue;
    int fd;
    unsigned nSerial;  // of the connection when it was queued
};

std::string Answer(const std::string& strRequest, const std::string& strLocal) {
    std::size_t nStart = strRequest.find(' ');
    std::size_t nEnd = nStart == std::string::npos ? nStart : strRequest.find(' ', nStart + 1);
    std::string strPath =
        nEnd == std::string::npos ? "/" : strRequest.substr(nStart + 1, nEnd - nStart - 1);
    if (strPath.rfind("/move", 0) == 0) {
        return "HTTP/1.0 301 Moved Permanently\r\nLocation: http://" + strLocal + "/page" +
               strPath.substr(5) + "\r\nContent-Length: 0\r\n\r\n";
    }
    return "HTTP/1.0 200 OK\r\nLast-Modified: Thu, 17 Aug 1995 12:30:45 GMT\r\n"
           "Content-Length: 0\r\n\r\n";
}

// One thread's share: its listeners, their connections and answers due.
void Serve(const std::vector<int>& listeners, int nPort, std::chrono::milliseconds delay,
           Clock::time_point tEnd, std::atomic<unsigned long>* pAnswered) {
    int ep = epoll_create1(EPOLL_CLOEXEC);
    std::unordered_set<int> listening(listeners.begin(), listeners.end());
    for (int fd : listeners) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = fd;
        epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
    }
    std::unordered_map<int, Conn> conns;
    std::unordered_map<int, unsigned> serials;  // changes when a descriptor is reused
    std::deque<Due> due;                        // fixed delay: already in time order
    std::vector<epoll_event> events(256);
    auto drop = [&](int fd) {
        epoll_ctl(ep, EPOLL_CTL_DEL, fd, nullptr);
        close(fd);
        conns.erase(fd);
        ++serials[fd];
    };

    while (!g_bStop && Clock::now() < tEnd) {
        // To the microsecond: a wait in whole milliseconds would answer up to
        // one late, and the delay is what the runs are measured against.
        long long nWaitNs = 100000000LL;  // a stop is seen within 0.1 s
        if (!due.empty()) {
            auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(due.front().tDue -
                                                                           Clock::now());
            nWaitNs = std::max<long long>(0, std::min<long long>(ns.count(), nWaitNs));
        }
        const timespec wait{static_cast<time_t>(nWaitNs / 1000000000LL),
                            static_cast<long>(nWaitNs % 1000000000LL)};
        int n = epoll_pwait2(ep, events.data(), static_cast<int>(events.size()), &wait, nullptr);
        for (int i = 0; i < n; ++i) {
            int fd = events[i].data.fd;
            if (listening.count(fd) != 0) {
                for (;;) {
                    sockaddr_in local{};
                    int c = accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                    if (c < 0) break;
                    socklen_t nLen = sizeof local;
                    getsockname(c, reinterpret_cast<sockaddr*>(&local), &nLen);
                    char szAddr[INET_ADDRSTRLEN] = {};
                    inet_ntop(AF_INET, &local.sin_addr, szAddr, sizeof szAddr);
                    Conn& conn = conns[c];
                    conn = Conn{};
                    conn.strLocal = std::string(szAddr) + ":" + std::to_string(nPort);
                    epoll_event ev{};
                    ev.events = EPOLLIN;
                    ev.data.fd = c;
                    epoll_ctl(ep, EPOLL_CTL_ADD, c, &ev);
                }
                continue;
            }
            auto it = conns.find(fd);
            if (it == conns.end()) continue;
            char buf[4096];
            ssize_t nRead = recv(fd, buf, sizeof buf, 0);
            if (nRead <= 0) {
                if (nRead == 0 || (errno != EAGAIN && errno != EINTR)) drop(fd);
                continue;
            }
            Conn& conn = it->second;
            if (conn.bWaiting) continue;  // more after the header: ignored
            conn.strIn.append(buf, static_cast<std::size_t>(nRead));
            if (conn.strIn.find("\r\n\r\n") != std::string::npos ||
                conn.strIn.find("\n\n") != std::string::npos) {
                conn.bWaiting = true;
                due.push_back({Clock::now() + delay, fd, serials[fd]});
            } else if (conn.strIn.size() > 65536) {
                drop(fd);
            }
        }
        auto tNow = Clock::now();
        while (!due.empty() && due.front().tDue <= tNow) {
            Due d = due.front();
            due.pop_front();
            auto it = conns.find(d.fd);
            if (it == conns.end() || serials[d.fd] != d.nSerial) continue;  // gone meanwhile
            std::string strAnswer = Answer(it->second.strIn, it->second.strLocal);
            [[maybe_unused]] ssize_t nSent = send(d.fd, strAnswer.data(), strAnswer.size(), 0);
            pAnswered->fetch_add(1, std::memory_order_relaxed);
            drop(d.fd);
        }
    }
    for (auto& [fd, conn] : conns)
        close(fd);
    close(ep);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s PORTFILE DELAY_MS [HOSTS] [LIFETIME_S] [THREADS]\n",
                     argv[0]);
        return 2;
    }
    const std::string strPortFile = argv[1];
    const auto delay = std::chrono::milliseconds(std::atoi(argv[2]));
    const int nHosts = argc > 3 ? std::atoi(argv[3]) : 128;
    const int nLifetime = argc > 4 ? std::atoi(argv[4]) : 600;
    const int nThreads = argc > 5 ? std::atoi(argv[5]) : 8;
    if (nHosts < 1 || nHosts > 254) {
        std::fprintf(stderr, "HOSTS must be 1..254\n");
        return 2;
    }
    if (nThreads < 1 || nThreads > 64) {
        std::fprintf(stderr, "THREADS must be 1..64\n");
        return 2;
    }
    signal(SIGTERM, OnSignal);
    signal(SIGINT, OnSignal);
    signal(SIGPIPE, SIG_IGN);

    // Address i goes to thread i % THREADS: links spread over the addresses
    // in turn spread over the threads alike.
    std::vector<std::vector<int>> shares(static_cast<std::size_t>(nThreads));
    std::vector<int> listeners;
    int nPort = 0;
    for (int i = 1; i <= nHosts; ++i) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        int nOne = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &nOne, sizeof nOne);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(nPort));
        addr.sin_addr.s_addr = htonl((127u << 24) | (1u << 8) | static_cast<unsigned>(i));
        if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            listen(fd, 1024) != 0) {
            std::perror("delay_server: bind/listen");
            return 1;
        }
        if (nPort == 0) {
            socklen_t nLen = sizeof addr;
            getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &nLen);
            nPort = ntohs(addr.sin_port);
        }
        listeners.push_back(fd);
        shares[static_cast<std::size_t>(i % nThreads)].push_back(fd);
    }
    {
        std::string strTemp = strPortFile + ".tmp";
        FILE* f = std::fopen(strTemp.c_str(), "w");
        if (f == nullptr) return 1;
        std::fprintf(f, "%d\n", nPort);
        std::fclose(f);
        std::rename(strTemp.c_str(), strPortFile.c_str());
    }

    const auto tEnd = Clock::now() + std::chrono::seconds(nLifetime);
    std::atomic<unsigned long> nAnswered{0};
    std::vector<std::thread> threads;
    for (const auto& share : shares)
        if (!share.empty())
            threads.emplace_back(Serve, std::cref(share), nPort, delay, tEnd, &nAnswered);
    for (auto& thread : threads)
        thread.join();
    for (int fd : listeners)
        close(fd);
    std::fprintf(stderr, "delay_server: %lu answered\n", nAnswered.load());
    return 0;
}
