/*
 * Turns the field's text into a time and a verdict on what the text named, and words both for the
 * readout. The ISO reader goes first and a date from it is final; otherwise ReadDate supplies the
 * time, and its flags together with the ISO reader's verdict choose the DateFound value.
 * DateFieldNote works from that reading alone.
 */
#include "dates/date_field.h"

#include <cstdio>

#include "dates/date_parser.h"
#include "dates/iso_date.h"
#include "platform/clock.h"

time64 ParseDateField(const std::string& strText) {
    return ReadDateField(strText, CurrentTime()).tDate;
}

DateFieldReading ReadDateField(const std::string& strText, time64 tNow) {
    DateFieldReading reading;
    if (strText.empty()) return reading;
    const IsoDate iso = ReadIsoDate(strText, &reading.tDate);
    if (iso == IsoDate::date) {
        reading.found = DateFound::date;
        return reading;
    }
    const DateReading parsed = ReadDate(strText.c_str(), tNow);
    // Replaces whatever ReadIsoDate may have left in tDate, so an impossible ISO date gets
    // ReadDate's value too.
    reading.tDate = parsed.tTime;
    if (iso == IsoDate::impossible ||
        (!parsed.bInRange && (parsed.bDateNamed || parsed.bTimeNamed)))
        reading.found = DateFound::impossible;
    else if (parsed.bDateNamed || parsed.bTimeNamed)
        reading.found = DateFound::date;
    else
        reading.found = DateFound::noDate;
    return reading;
}

std::string DateFieldNote(const DateFieldReading& reading) {
    static const char* const s_apszDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const s_apszMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // The test is on found, not on tDate: 0 is also the first second of 1970 in GMT, which is a
    // date.
    if (reading.found == DateFound::empty)
        return "no date: every document with a date counts as modified";
    CalendarFields f;
    if (!LocalFields(reading.tDate, &f)) f = CalendarFields{};
    char sz[80];
    int n = std::snprintf(sz, sizeof sz, "since %s %s %02d %d", s_apszDays[f.nWeekday % 7],
                          s_apszMonths[f.nMonth % 12], f.nDay, f.nYear);
    // Seconds alone also bring in the hour and minute: 00:00:05 adds " 00:00" here, and ":05"
    // follows at the advanced n.
    if (f.nHour != 0 || f.nMinute != 0 || f.nSecond != 0)
        n += std::snprintf(sz + n, sizeof sz - n, " %02d:%02d", f.nHour, f.nMinute);
    if (f.nSecond != 0) std::snprintf(sz + n, sizeof sz - n, ":%02d", f.nSecond);
    std::string strNote = sz;
    if (reading.found == DateFound::noDate) strNote += " (no date found in the text)";
    if (reading.found == DateFound::impossible) strNote += " (no such date: counted on from it)";
    return strNote;
}
