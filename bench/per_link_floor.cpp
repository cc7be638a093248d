// The floor for the per-link benchmark: the least a sequential HEAD checker
// must do per link. For each "host port path" line of the list: connect,
// send the request linkpeek sends, read until the server closes, close.
// Blocking calls, no event loop, no parsing, no page.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s URL-LIST\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1]);
    std::string strHost, strPath;
    int nPort = 0, nFailed = 0, nDone = 0;
    char buf[1024];
    while (in >> strHost >> nPort >> strPath) {
        std::string strRequest =
            "HEAD " + strPath +
            " HTTP/1.0\r\nAccept: */*\r\nUser-Agent: Linkpeek\r\nHost: " + strHost + ":" +
            std::to_string(nPort) + "\r\n\r\n";
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(nPort));
        inet_pton(AF_INET, strHost.c_str(), &addr.sin_addr);
        if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            send(fd, strRequest.data(), strRequest.size(), 0) !=
                static_cast<ssize_t>(strRequest.size())) {
            ++nFailed;
        } else {
            while (recv(fd, buf, sizeof buf, 0) > 0) {
            }
        }
        if (fd >= 0) close(fd);
        ++nDone;
    }
    if (nFailed != 0) std::fprintf(stderr, "floor: %d of %d links failed\n", nFailed, nDone);
    return nFailed == 0 ? 0 : 1;
}
