/*
 * Turns numeric address text and a port into a socket address, trying IPv4 before IPv6 and never
 * looking up a name.
 */
#include "platform/peer_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdint>
#include <string>

bool CPeerAddress::Parse(std::string_view strHost, UINT nPort, CPeerAddress* pAddr) {
    // An empty host returns before *pAddr is touched; any other failure leaves it reset, with nLen
    // 0.
    if (strHost.empty()) return false;
    std::string strText(strHost);
    if (strText.size() >= 2 && strText.front() == '[' && strText.back() == ']')
        strText = strText.substr(1, strText.size() - 2);
    *pAddr = CPeerAddress{};
    auto nNetPort = htons(static_cast<std::uint16_t>(nPort));
    if (strHost.front() != '[') {
        auto* pIn = reinterpret_cast<sockaddr_in*>(&pAddr->addr);
        if (inet_pton(AF_INET, strText.c_str(), &pIn->sin_addr) == 1) {
            pIn->sin_family = AF_INET;
            pIn->sin_port = nNetPort;
            pAddr->nLen = sizeof(sockaddr_in);
            return true;
        }
    }
    auto* pIn6 = reinterpret_cast<sockaddr_in6*>(&pAddr->addr);
    if (inet_pton(AF_INET6, strText.c_str(), &pIn6->sin6_addr) == 1) {
        pIn6->sin6_family = AF_INET6;
        pIn6->sin6_port = nNetPort;
        pAddr->nLen = sizeof(sockaddr_in6);
        return true;
    }
    return false;
}

CPeerAddress CPeerAddress::Any(UINT nPort) {
    CPeerAddress any;
    auto* pIn = reinterpret_cast<sockaddr_in*>(&any.addr);
    pIn->sin_family = AF_INET;
    pIn->sin_addr.s_addr = htonl(INADDR_ANY);
    // With nPort 0 a bind lets the system pick a free port.
    pIn->sin_port = htons(static_cast<std::uint16_t>(nPort));
    any.nLen = sizeof(sockaddr_in);
    return any;
}
