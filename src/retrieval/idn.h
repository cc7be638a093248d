// HostToAscii: a host name as the lookup, the Host line and TLS need it. A
// name in Unicode (UTF-8) becomes its ASCII form, each label that needs it
// in punycode ("bücher.example" -> "xn--bcher-kva.example"), by the rules
// browsers follow (UTS #46, non-transitional). A name that is ASCII already,
// IP literals among them, is returned unchanged. False, with pAscii left
// alone, for a name that has no ASCII form (a character no host name may
// hold, or bytes that are not UTF-8).
#pragma once

#include <string>

bool HostToAscii(const std::string& strHost, std::string* pAscii);
