// The parts of a web address that the checks of an answer compare (the
// cookies of a redirect chain, where a move leads, which service a host
// belongs to), read as RFC 3986 reads an absolute URL:
//
//   https://ann:pw@Www.Example.COM:8443/docs/index.html?lang=en#intro
//   scheme  "https" (lower case)
//   host    "www.example.com" (lower case; an IPv6 literal without brackets);
//           the user info is no part of it
//   port    8443 (the scheme's, 80 or 443, when none is written; 0 for
//           another scheme)
//   path    "/docs/index.html" ("/" when the address has none)
//   query   "lang=en" (bQuery: a '?' was written, also with nothing after it)
// The fragment is dropped. The authority ends at the first '/', '?' or '#'.
#pragma once

#include <string>
#include <string_view>

struct CWebAddress {
    std::string strScheme;
    std::string strHost;
    long nPort = 0;
    std::string strPath = "/";
    std::string strQuery;
    bool bQuery = false;

    // The path and the query as a request line names them: "/docs/a?x=1".
    std::string PathAndQuery() const;
};

// False for a text that is no "scheme://host..." address (no scheme, no
// "//", an empty host, a port that no port can be).
bool ParseWebAddress(std::string_view strURL, CWebAddress* pAddress);

// Whether a lower-case host name is strDomain or a name under it:
// "www.example.com" is in "example.com", "badexample.com" is not.
bool HostInDomain(std::string_view strHost, std::string_view strDomain);

// Whether a host is an IP address literal (IPv4 dotted, or IPv6): it has no
// parent domain.
bool IsAddressLiteral(std::string_view strHost);
