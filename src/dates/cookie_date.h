// ParseCookieDate: the date of a cookie's Expires attribute, read as RFC 6265
// (5.1.1) reads it, in GMT. The text is cut into tokens at the delimiters
// (tab, and the ASCII punctuation and space but ':'); the first token of
// each form, in this order of trying, sets its fields:
//   "08:49:37"   the time: 1-2 digits ':' 1-2 digits ':' 1-2 digits
//   "06"         the day of the month: 1-2 digits
//   "Nov"        the month: a token whose first three letters name one
//   "1994"       the year: 2-4 digits (70-99 are 1970-1999, 0-69 2000-2069)
// each of them allowed to run on after a non-digit ("37GMT"). So
//   Sun, 06 Nov 1994 08:49:37 GMT     Sunday, 06-Nov-94 08:49:37 GMT
//   Sun Nov  6 08:49:37 1994          06 Nov 1994 08:49:37
// all read the same. False when a field is missing or out of range (a day
// past the month's end, a year before 1601, 24:00:00).
#pragma once

#include <string_view>

#include "platform/types.h"

bool ParseCookieDate(std::string_view strText, time64* pt);
