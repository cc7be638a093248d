// CPeerAddress: one address to connect to (or bind to), port included, IPv4
// or IPv6.
#pragma once

#include <sys/socket.h>

#include <string_view>

#include "platform/types.h"

struct CPeerAddress {
    sockaddr_storage addr{};
    socklen_t nLen = 0;

    int Family() const { return addr.ss_family; }
    const sockaddr* Raw() const { return reinterpret_cast<const sockaddr*>(&addr); }

    // A numeric IPv4 or IPv6 text (IPv6 also in brackets) with the port;
    // false for anything else.
    static bool Parse(std::string_view strHost, UINT nPort, CPeerAddress* pAddr);
    // Any IPv4 address, with the port (a bind to a port alone).
    static CPeerAddress Any(UINT nPort);
};
