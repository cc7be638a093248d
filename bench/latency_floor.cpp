// The floor for the latency-bound benchmark: the least a HEAD checker with K
// in flight must do per link, on one thread. For each "host port path" line
// of the list: a non-blocking connect, the request linkpeek sends once the
// connection is made, reads until the server closes, close; a new link
// starts as soon as one ends. One epoll set, no parsing, no page, no time-out.
// What it takes beyond N x delay / K is what this machine's kernel and the
// server add for any client that keeps K in flight from one thread.
//
//   latency_floor URL-LIST K
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

struct Link {
    sockaddr_in addr{};
    std::string strRequest;
};

struct Exchange {
    std::size_t nLink = 0;
    bool bSent = false;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || std::atoi(argv[2]) < 1) {
        std::fprintf(stderr, "usage: %s URL-LIST K\n", argv[0]);
        return 2;
    }
    const int nInFlight = std::atoi(argv[2]);
    std::vector<Link> links;
    {
        std::ifstream in(argv[1]);
        std::string strHost, strPath;
        int nPort = 0;
        while (in >> strHost >> nPort >> strPath) {
            Link link;
            link.addr.sin_family = AF_INET;
            link.addr.sin_port = htons(static_cast<uint16_t>(nPort));
            inet_pton(AF_INET, strHost.c_str(), &link.addr.sin_addr);
            link.strRequest =
                "HEAD " + strPath +
                " HTTP/1.0\r\nAccept: */*\r\nUser-Agent: Linkpeek\r\nHost: " + strHost + ":" +
                std::to_string(nPort) + "\r\n\r\n";
            links.push_back(std::move(link));
        }
    }
    const int ep = epoll_create1(EPOLL_CLOEXEC);
    std::unordered_map<int, Exchange> exchanges;
    std::size_t nNext = 0, nDone = 0;
    int nFailed = 0;
    auto end = [&](int fd, bool bFailed) {
        close(fd);  // takes it out of the epoll set too
        exchanges.erase(fd);
        ++nDone;
        nFailed += bFailed;
    };
    auto startMore = [&] {
        while (static_cast<int>(exchanges.size()) < nInFlight && nNext < links.size()) {
            const std::size_t nLink = nNext++;
            const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (fd < 0) {
                ++nDone;
                ++nFailed;
                continue;
            }
            exchanges[fd] = {nLink, false};
            const Link& link = links[nLink];
            if (connect(fd, reinterpret_cast<const sockaddr*>(&link.addr), sizeof link.addr) != 0 &&
                errno != EINPROGRESS) {
                end(fd, true);
                continue;
            }
            epoll_event ev{};
            ev.events = EPOLLOUT;
            ev.data.fd = fd;
            epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
        }
    };
    startMore();
    std::vector<epoll_event> ready(256);
    char buf[4096];
    while (nDone < links.size()) {
        const int n = epoll_wait(ep, ready.data(), static_cast<int>(ready.size()), -1);
        for (int i = 0; i < n; ++i) {
            const int fd = ready[static_cast<std::size_t>(i)].data.fd;
            auto it = exchanges.find(fd);
            if (it == exchanges.end()) continue;
            Exchange& exchange = it->second;
            if (!exchange.bSent) {
                const std::string& strRequest = links[exchange.nLink].strRequest;
                if (send(fd, strRequest.data(), strRequest.size(), MSG_NOSIGNAL) !=
                    static_cast<ssize_t>(strRequest.size())) {
                    end(fd, true);
                    continue;
                }
                exchange.bSent = true;
                epoll_event ev{};
                ev.events = EPOLLIN;
                ev.data.fd = fd;
                epoll_ctl(ep, EPOLL_CTL_MOD, fd, &ev);
                continue;
            }
            const ssize_t nRead = recv(fd, buf, sizeof buf, 0);
            if (nRead > 0 || (nRead < 0 && errno == EAGAIN)) continue;
            end(fd, nRead < 0);
        }
        startMore();
    }
    close(ep);
    if (nFailed > 0)
        std::fprintf(stderr, "latency_floor: %d of %zu links failed\n", nFailed, nDone);
    return nFailed > 0 ? 1 : 0;
}
