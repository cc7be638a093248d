// EncodeRequestTarget: the request target as it may stand in a request line.
// Bytes that may not (space, control characters below 0x20 and 0x7F, bytes
// 0x80 and above) become %XX with upper-case hex; everything else, an
// existing %XX included, stays as written:
//   "/a b/ü?q=1"  ->  "/a%20b/%C3%BC?q=1"
#pragma once

#include <string>

std::string EncodeRequestTarget(const std::string& strTarget);
