// RetryAfterSeconds: how long a Retry-After header asks a client to wait. The
// value is delta-seconds or an HTTP date, and the date is read as GMT (unlike
// ParseDate, which reads its fields as local time):
//   120                              seconds: digits only, blanks around allowed;
//                                    more than 2147483648 counts as 2147483648
//   Sun, 06 Nov 1994 08:49:37 GMT    IMF-fixdate
//   Sunday, 06-Nov-94 08:49:37 GMT   RFC 850; the two-digit year is the one
//                                    within 50 years of now
//   Sun Nov  6 08:49:37 1994         asctime (a one-digit day after a space)
// Day and month names are matched in any letter case; the day name is not
// checked against the date. Fields out of range (31 April, 24:00:00) make the
// value unreadable.
#pragma once

#include <string>

#include "platform/types.h"

// Seconds from tNow until the value's time; 0 for a date not after tNow; -1
// when the value is neither delta-seconds nor an HTTP date.
long RetryAfterSeconds(const std::string& strValue, time64 tNow);
