// CRoute: how one attempt at a URL goes, worked out once from the URL and the
// proxy settings and handed down: to the request (its target and Host line),
// to the transport (where to connect, TLS, a tunnel), to the run (which
// server's slots it takes) and to the credentials (which protection space).
//
//   http://Bücher.example:8080/a b?q#f, direct:
//     scheme "http", origin "xn--bcher-kva.example" port 8080, target "/a%20b?q",
//     Host line "xn--bcher-kva.example:8080", connection to the origin,
//     server key "http://xn--bcher-kva.example:8080"
//   the same through the proxy proxy.test:3128:
//     target "http://xn--bcher-kva.example:8080/a%20b?q", connection to
//     proxy.test:3128, the same server key (the origin's, not the proxy's)
//   https through the proxy: CONNECT to the origin first, then the path alone
//     inside the tunnel
//
// "The server" is named in one place, ServerKey: the scheme, the host in
// lower-case ASCII (an IPv6 literal in brackets) and the port always written.
// The run counts connections by it (through a proxy too: no origin server
// gets more than its share, and the proxy carries at most what the run has
// in flight), a server's credential belongs to it (protection_space.h), and
// TLS sessions are kept by it.
#pragma once

#include <string>

#include "platform/types.h"
#include "retrieval/transport.h"

class CProxySettings;

// "https://bank.example:443", "http://[2001:db8::1]:8080".
std::string ServerKey(const std::string& strScheme, const std::string& strHost, long nPort);

struct CRoute {
    std::string strScheme;    // lower case, as the URL writes it ("http", "https", "ftp", ...)
    bool bTls = false;        // https: TLS to the server
    BOOL bViaProxy = FALSE;   // the proxy carries it (a tunnel for https)
    std::string strProxyURL;  // the proxy prefix and the URL, on the proxy route
    std::string strHost;      // where the connection goes: the server or the proxy
    long nPort = 80;          // -1: a port that no port can be
    std::string strOrigin;    // the server, in ASCII (IPv6 without brackets)
    long nOriginPort = 80;
    std::string strHostLine;  // the Host line's value: the server as the URL writes it, in ASCII
    std::string strTarget;    // the request line's target, as it is sent
    bool bBadHost = false;    // the server's name has no ASCII form, or its host-and-port
                              // holds a control character (a line break in the Host line)
    std::string strHostPart;  // the URL's host-and-port as written (what a bad one's space names)
    std::string strKey;       // the server's key (ServerKey of scheme, origin, origin port)

    // What the run counts connections by.
    const std::string& Key() const { return strKey; }
    // The protection space of the server's credentials: its key, or for an
    // address that names no server (a bad host or port) the scheme and the
    // host-and-port as written, which no server's key can be.
    std::string Space() const;
    // What the transport is made for.
    CTransportTarget Target() const;
};

CRoute RouteOf(const std::string& strURL, const CProxySettings& proxy);
