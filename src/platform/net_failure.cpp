/*
 * Builds failure values: a failed system call gets its code from one errno table and its words
 * from the system, while lookup, TLS and tunnel failures carry a fixed code and words of their
 * own.
 */
#include "platform/net_failure.h"

#include <cerrno>
#include <cstring>
#include <utility>

namespace {

CNetFailure::Code CodeOfErrno(int err) {
    using Code = CNetFailure::Code;
    switch (err) {
        case ECONNREFUSED:
            return Code::refused;
        case ECONNRESET:
        case ECONNABORTED:
        case EPIPE:
            return Code::reset;
        case EHOSTUNREACH:
        case EHOSTDOWN:
            return Code::hostUnreachable;
        case ENETUNREACH:
        case ENETDOWN:
            return Code::networkUnreachable;
        case ETIMEDOUT:
            return Code::timedOut;
        case EMFILE:
        case ENFILE:
            return Code::noDescriptors;
        case ENOBUFS:
        case ENOMEM:
            return Code::noMemory;
        case EACCES:
        case EPERM:
            return Code::accessDenied;
        case EAFNOSUPPORT:
            return Code::familyNotSupported;
        // An errno without a case, 0 included, still becomes a failure, so the result tests true.
        default:
            return Code::other;
    }
}

}  // namespace

CNetFailure CNetFailure::FromErrno(int err) {
    // The text is copied into strReason at once, since a later strerror call may overwrite its
    // buffer.
    return {CodeOfErrno(err), std::strerror(err), err};
}

CNetFailure CNetFailure::HostNotFound(const std::string& strHost) {
    return {Code::hostNotFound, "no address for " + strHost, 0};
}

CNetFailure CNetFailure::Tls(std::string strReason, int nErrno) {
    return {Code::tls, std::move(strReason), nErrno};
}

CNetFailure CNetFailure::Tunnel(std::string strReason) {
    return {Code::tunnel, std::move(strReason), 0};
}
