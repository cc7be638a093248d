// ParseSince: the --since value, typed by people and scripts. Unlike the date
// field it refuses what it cannot read, rather than falling back to a default.
// Tried in this order (words in any letter case, blanks around the text and
// between words allowed):
//   ""                          no date: 0, as an empty date field (every document
//                               with a date counts)
//   2026-12-01                  ISO 8601 (dates/iso_date.h): local time, or with "Z"
//   2026-12-01T08:30+01:00      or an offset that instant; an impossible one
//   2026-12-01 08:30:15         (2026-02-30, month 13) is refused
//   now                         tNow
//   today, yesterday            00:00:00 local time of that day
//   3 days ago, 1 day ago       the same local clock time that many days back (a
//   2 weeks ago                 day over a change of summer time is 23 or 25 hours)
//   5 hours ago                 exactly that many hours back
//   Dec 1 2026, 8/17/95,        the date field's forms, read as the field reads
//   Sat Jan 01 00:00:00 1994    them (dates/date_parser.h: the zone's whole hours
//   17:30, 12 am                at the epoch); but a time of "GMT", "UTC" or "UT"
//                               is GMT, and "12 am" is midnight
// A date of those forms without a year that would lie after tNow is in the
// year before ("Dec 25" on 3 January 2027 is 25 December 2026), and a time of
// day without a date that would lie after tNow is on the day before.
// Refused: a text in which no date or time is found ("banana", "Tuesday"); an
// impossible date or time ("31 Feb 2026", "13/1/2026", "25:00"); a word that
// is not a month or day name, am, pm, GMT, UTC or UT (so "3 months ago", "next
// week" or "Dec 1 2026 +0200" are never read as something else), or a number
// that no field takes; a "... ago" of another unit; a result outside the years
// 1 to 9999.
#pragma once

#include <string>

#include "platform/types.h"

// False with *pstrError = "not a date: TEXT" (the text as given).
bool ParseSince(const std::string& strText, time64 tNow, time64* ptOut, std::string* pstrError);

// The date field's text for a --since that ParseSince read as tSince, the
// first of these that the date field reads so at tNow: the text itself when
// it is not ISO 8601 ("Dec 1 2026"); tSince as DateText writes it ("Sat Jan 02
// 00:00:00 2027", as after a run); tSince in ISO 8601 with its local offset
// ("2026-12-01T00:00:00+05:30"), which the date field reads exactly. The
// first two read the same with ParseDate alone.
std::string SinceFieldText(const std::string& strText, time64 tSince, time64 tNow);

// The command line's --since value at the current time: *pstrText becomes
// its date field's text (SinceFieldText); false with ParseSince's error.
bool ReadSinceOption(std::string* pstrText, std::string* pstrError);
