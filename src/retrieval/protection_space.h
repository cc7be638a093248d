// The protection space a server's credential belongs to: the root of the
// server's address, "scheme://host:port", with the scheme and the host in
// lower case, the host in its ASCII form (an IPv6 literal in brackets) and
// the port always written: the server's key (ServerKey, route.h), which the
// run's slots and the TLS sessions go by too.
//
//   https://Bank.Example/login      https://bank.example:443
//   http://bank.example:80/a        http://bank.example:80
//   http://[2001:DB8::1]:8080/      http://[2001:db8::1]:8080
//
// Two addresses have the same space exactly when their requests go to the
// same server by the same scheme, so a credential given for
// https://bank.example:443 is never offered to http://bank.example:80, where
// anyone on the way could read it.
#pragma once

#include <string>

std::string ProtectionSpaceOf(const std::string& strURL);
// The space of a scheme and a host-and-port as an address writes it
// ("bank.example", "bank.example:8443", "[::1]"; no port: the scheme's
// own). Empty when the host-and-port names no server.
std::string ProtectionSpace(const std::string& strScheme, const std::string& strHostPort);
// A space into its scheme and its "host:port"; false for a text that is not one.
bool SplitProtectionSpace(const std::string& strSpace, std::string* pScheme,
                          std::string* pHostPort);
