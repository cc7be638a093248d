// CNetFailure: why a connection, or the exchange over it, failed, as one
// value: a code of the program's own and the failure in words. It is made
// once, where the failure happens (a call of the socket, the name lookup,
// the TLS layer, the proxy's tunnel), and carried up unchanged to the answer
// that is judged; the page's words for it are the judge's (run/judge.cpp).
// The socket's callers still get WinSock-style codes (async_socket.h): those
// are made from this value, not the other way round.
#pragma once

#include <string>

struct CNetFailure {
    enum class Code {
        none,
        hostNotFound,        // the name lookup found no address
        refused,             // nothing listens there (ECONNREFUSED)
        reset,               // the connection broke (ECONNRESET, ECONNABORTED, EPIPE)
        hostUnreachable,     // EHOSTUNREACH, EHOSTDOWN
        networkUnreachable,  // ENETUNREACH, ENETDOWN
        timedOut,            // the system gave up connecting (ETIMEDOUT)
        noDescriptors,       // EMFILE, ENFILE
        noMemory,            // ENOBUFS, ENOMEM
        accessDenied,        // EACCES, EPERM
        familyNotSupported,  // no socket of the address's family (EAFNOSUPPORT)
        tls,                 // the TLS layer; strReason says why in the page's words
        tunnel,              // the proxy would not open the tunnel; strReason says why the same way
        other,               // any other failed call
    };

    Code code = Code::none;
    // In words: the system's for a failed call ("Broken pipe"), the lookup's,
    // or the TLS layer's and the tunnel's, which the page shows as they are.
    std::string strReason;
    int nErrno = 0;  // the failed call's errno; 0 for a failure that is not a call's

    explicit operator bool() const { return code != Code::none; }

    // A system call failed with err (not 0).
    static CNetFailure FromErrno(int err);
    static CNetFailure HostNotFound(const std::string& strHost);
    // What the layer decided, with the errno of the call that ended the
    // connection under it when that is why.
    static CNetFailure Tls(std::string strReason, int nErrno = 0);
    static CNetFailure Tunnel(std::string strReason);
};
