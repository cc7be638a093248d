/*
 * Counts whole days from 1970 to a calendar date and adds the time of day in seconds. GmtTimeOf
 * checks the month before the day because DaysInMonth indexes its table with the month as given,
 * and *pt is written only after the checks pass.
 */
#include "dates/gmt_time.h"

#include <cstdint>

namespace {

bool IsLeapYear(std::int64_t nYear) {
    return nYear % 4 == 0 && (nYear % 100 != 0 || nYear % 400 == 0);
}

int DaysInMonth(std::int64_t nYear, int nMonth) {
    static constexpr int anDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return nMonth == 1 && IsLeapYear(nYear) ? 29 : anDays[nMonth];
}

// Days from 1 January 1970 to a date of the proleptic Gregorian calendar
// (month 0-11).
std::int64_t DaysFromCivil(std::int64_t nYear, int nMonth, int nDay) {
    // Years start in March here, so a leap day comes last: 1 January 1970 is month 10 of 1969, era
    // 4, year 369, day 306, and 584388 + 135080 - 719468 = 0.
    nYear -= nMonth < 2 ? 1 : 0;
    // Division rounds toward zero, so 399 is taken off first: year -1 belongs to era -1.
    std::int64_t nEra = (nYear >= 0 ? nYear : nYear - 399) / 400;
    std::int64_t nYearOfEra = nYear - nEra * 400;
    std::int64_t nMonthFromMarch = (nMonth + 10) % 12;
    std::int64_t nDayOfYear = (153 * nMonthFromMarch + 2) / 5 + nDay - 1;
    std::int64_t nDayOfEra = nYearOfEra * 365 + nYearOfEra / 4 - nYearOfEra / 100 + nDayOfYear;
    return nEra * 146097 + nDayOfEra - 719468;
}

}  // namespace

bool GmtTimeOf(const CalendarFields& fields, time64* pt) {
    if (fields.nMonth < 0 || fields.nMonth > 11) return false;
    if (fields.nDay < 1 || fields.nDay > DaysInMonth(fields.nYear, fields.nMonth)) return false;
    if (fields.nHour < 0 || fields.nHour > 23 || fields.nMinute < 0 || fields.nMinute > 59 ||
        fields.nSecond < 0 || fields.nSecond > 59)
        return false;
    // An int year is at most 2^31 years away: about 2^56 seconds, well within 64 bits.
    *pt = DaysFromCivil(fields.nYear, fields.nMonth, fields.nDay) * 86400 + fields.nHour * 3600 +
          fields.nMinute * 60 + fields.nSecond;
    return true;
}
