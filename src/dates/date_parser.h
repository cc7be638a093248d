// ParseDate: any date text to a time value, read as local time. It never fails:
// a text without any date in it gives 1 January of this year, 00:00:00.
//
// The text is read as words, numbers and separators (anything else, bytes
// outside ASCII included):
//   - a word whose first three letters name a month sets the month ("Aug",
//     "august", "AUG.", "Augustus"); a later month word wins;
//   - "pm" or "p.m." (any case) makes hours below 12 afternoon hours;
//     other words (day names, "GMT", "am") are ignored;
//   - a number with a colon before or after it is a time of day: hour, then
//     minute, then second ("12:30:45", "10:30");
//   - a run of exactly eight digits is YYMMDDHH ("95081712");
//   - any other number is free; free numbers fill the fields the text left
//     open in the order month, day, year, hour, minute, second ("8/17/95" is
//     17 August 1995, "17.08.1995" is 8 January 1995: month 17 is no month);
//   - one free number alone, with no date: today, and the number is the hour;
//   - years 0-69 are 2000-2069, 70-1969 have 1900 added (95 is 1995);
//   - what is still open comes from now or from the start of its unit
//     ("Aug" is 1 August 00:00:00, "17:30" is today at 17:30:00).
// So the three date forms of HTTP all read right:
//   Thu, 17 Aug 1995 12:30:45 GMT        (RFC 1123)
//   Thursday, 17-Aug-95 12:30:45 GMT     (RFC 850)
//   Thu Aug 17 12:30:45 1995             (asctime)
// A zone in the text is not read: the fields are always taken as local time,
// with the zone's whole hours at the epoch and one hour less in summer time.
#pragma once

#include <string>

#include "platform/types.h"

time64 ParseDate(const char* pszText);
inline time64 ParseDate(const std::string& strText) {
    return ParseDate(strText.c_str());
}

// 366 for a Gregorian leap year, else 365.
int DaysInYear(int nYear);

// Seconds that GMT is ahead of local time at the epoch (positive west of
// Greenwich); whole hours only.
time64 ZoneOffset();
