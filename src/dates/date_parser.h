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

#include <cstdint>
#include <string>

#include "platform/types.h"

time64 ParseDate(const char* pszText);
inline time64 ParseDate(const std::string& strText) {
    return ParseDate(strText.c_str());
}

// What ParseDate makes of a text, with "now" given: the fields it settles on
// (from the text, else from now or the start of their unit, as above), which
// of them the text itself named, and its value. The readers that must tell a
// date from the fallback (the date field's readout, --since) use this.
struct DateReading {
    int nYear = 1970;  // after the two-digit rule (95 is 1995)
    int nMonth = 0;    // 0 = January; outside 0..11 when the text says so
    int nDay = 1;      // may lie past the month's end
    int nHour = 0;
    int nMinute = 0;
    int nSecond = 0;
    bool bYearNamed = false;  // the text named the year
    bool bDateNamed = false;  // ... a year, a month or a day
    bool bTimeNamed = false;  // ... an hour, a minute or a second
    // The fields settled on make a real date and time: no month 13, no 31
    // February (nor a 30th that today's day gave to February), no hour 24, no
    // minute or second 60, no year past 9999, and no year 100-1969 in the text
    // (which would read as 2000-3869).
    bool bInRange = true;
    // Every number of the text went into a field: none dropped as the
    // eleventh free number or the fourth time-of-day part, none left over.
    bool bAllNumbersUsed = true;
    time64 tTime = 0;  // ParseDate's value
};
DateReading ReadDate(const char* pszText, time64 tNow);

// ParseDate's conversion of the fields it settled on: as GMT, plus
// ZoneOffset, less an hour where that lands in summer time.
time64 ParseDateFields(int nYear, int nMonth, int nDay, int nHour, int nMinute, int nSecond);

// 366 for a Gregorian leap year, else 365.
int DaysInYear(int nYear);

// Days of a month (0 = January) in a Gregorian year; 0 for no month.
int DaysInMonth(int nYear, int nMonth);

// Days from 1 January 1970 to a Gregorian date, years from 1 on; the day may
// run past either end of its month. A month outside 0..11 counts as ParseDate
// counts it: no month days, the leap day still from March on.
std::int64_t CivilDays(int nYear, int nMonth, int nDay);

// Seconds that GMT is ahead of local time at the epoch (positive west of
// Greenwich); whole hours only.
time64 ZoneOffset();
