// GmtTimeOf: calendar fields read as GMT into a time value, the inverse of
// GmtFields. The fields must make a real moment of the Gregorian calendar:
// a month 0-11, a day that month has (29 February only in a leap year),
// hours 0-23, minutes and seconds 0-59; the weekday and the daylight flag
// are not read. False for any other, and for a year the time cannot hold.
#pragma once

#include "platform/clock.h"
#include "platform/types.h"

bool GmtTimeOf(const CalendarFields& fields, time64* pt);
