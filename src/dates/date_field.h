// The date field: the main dialog's "modified since" text, filled from the
// stored Date= (which after a run holds its start as DateText writes it). It
// keeps ParseDate's reading, which stored settings and scripts rely on, with
// one addition in front: an ISO 8601 date or time (dates/iso_date.h) is read
// as one.
//   ""                            no date: 0, every document with a date counts
//   2026-12-01                    1 December 2026, 00:00:00 local time (read
//   2026-12-01T08:30              before as 12 January 2001); with a zone,
//   2026-12-01 08:30:15+01:00     that instant
//   Fri Jan 01 00:00:00 2027      and everything else as ParseDate reads it: the
//   Dec 1 2026, 17:30, banana     program's own DateText exactly as before
// ParseDate never fails, so ReadDateField also tells whether the text named a
// date at all, for the readout beside the field ("banana" runs since 1
// January of this year).
#pragma once

#include <string>

#include "platform/types.h"

enum class DateFound {
    empty,       // no text: 0, no date
    date,        // the text names a date or a time of day, every part of it possible
    noDate,      // nothing in it names one: 1 January of this year, 00:00:00
    impossible,  // a day, month or time that does not exist (31 Feb 2026, 2026-13-01,
                 // 25:00): read as ParseDate counts on from it (3 March 2026)
};

struct DateFieldReading {
    time64 tDate = 0;  // the run's "modified since"
    DateFound found = DateFound::empty;
};

// The run's "modified since" for the field's text: 0 when it is empty, else
// as above (at the current time).
time64 ParseDateField(const std::string& strText);

// The same with "now" given, and what the text named.
DateFieldReading ReadDateField(const std::string& strText, time64 tNow);

// The readout beside the field:
//   "since Fri Jan 01 2027"                             a date at midnight
//   "since Sun Jan 03 2027 17:30"                       a time; ":SS" when not 0
//   "since Fri Jan 01 2027 (no date found in the text)"
//   "since Tue Mar 03 2026 (no such date: counted on from it)"
//   "no date: every document with a date counts as modified"   an empty field
std::string DateFieldNote(const DateFieldReading& reading);
