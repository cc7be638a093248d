// SplitHostPort: the host-and-port part of a URL into its host and port.
//
//   "www.example.com"        host "www.example.com", the default port
//   "www.example.com:8080"   host "www.example.com", 8080
//   "[2001:db8::1]:8443"     host "2001:db8::1" (no brackets), 8443
//   "[::1]"                  host "::1", the default port
//   "::1"                    a bare IPv6 literal (two colons or more): whole,
//                            with the default port
//
// The port is read as the C library's atoi reads it: leading white space,
// one sign, then digits; 0 when there are none ("host:" is port 0). A value
// that cannot be a port at all (negative and not 0, or above 65535) gives -1
// and false. An unclosed "[" or anything but ":port" after "]" is false too.
// The host is never checked: the lookup says whether it exists.
#pragma once

#include <string>

bool SplitHostPort(const std::string& strHostPort, long nDefaultPort, std::string* pHost,
                   long* pPort);
