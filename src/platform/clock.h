// Time: the current time (replaceable in tests), calendar fields in local time
// (through TZ) and GMT, and the date text the program prints.
#pragma once

#include <functional>
#include <string>

#include "platform/types.h"

struct CalendarFields {
    int nSecond = 0;
    int nMinute = 0;
    int nHour = 0;
    int nDay = 1;    // day of month, from 1
    int nMonth = 0;  // 0 = January
    int nYear = 1970;
    int nWeekday = 4;  // 0 = Sunday
    bool bDaylight = false;
};

time64 CurrentTime();
// Replaces the clock; an empty function restores the system clock.
void SetClockForTesting(std::function<time64()> fnNow);

// False when the year does not fit in an int.
bool LocalFields(time64 t, CalendarFields* pFields);
bool GmtFields(time64 t, CalendarFields* pFields);
// tEnd - tStart as difftime gives it: any two times, no overflow; exact up to
// 2^53 apart, and the sign always right (0 only for equal times).
double DiffTime(time64 tEnd, time64 tStart);

// "Mon Aug 07 09:05:03 1995\n" in local time: English names whatever the
// locale, day of month with a leading zero, trailing line feed.
std::string DateText(time64 t);
