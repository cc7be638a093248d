// Local calendar fields to a time under the zone's own rules (TZ), every
// change of offset included; ParseDate, which keeps the old reading, takes the
// zone's whole hours at the epoch instead. The readers of new date texts (ISO
// 8601 without a zone, the relative words of --since) use this.
//
// A local time that comes twice (the hour clocks are put back) is the first
// of the two; one that never comes (the hour they skip, or a day a zone left
// out) is read with the offset before the change, so 02:30 in a night that
// goes from 02:00 to 03:00 is 03:30 of the new time, and a day that starts at
// 01:00 starts there.
#pragma once

#include "platform/types.h"

// nMonth 0 = January; the day may run past either end of its month (day 0 is
// the last of the month before). Years 1 to 9999.
time64 LocalTime(int nYear, int nMonth, int nDay, int nHour, int nMinute, int nSecond);

// Seconds that local time is ahead of GMT at t (east of Greenwich positive);
// 0 where the calendar cannot hold t.
time64 LocalOffset(time64 t);
