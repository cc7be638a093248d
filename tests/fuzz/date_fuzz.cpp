// The date parser and the readers built on it: any text gives a time without
// overflow, a time printed with DateText reads back as the same time, and the
// old readings stand.
//
// The parser takes the fields as local time with the zone's whole hours at the
// epoch, less one hour where summer time is in effect at the result. In a zone
// whose offset is that of the epoch plus one hour in summer, this gives back
// every time it printed, except in the last hour of summer time: its fields
// come again in the first hour after, which is the time read (one hour later).
// The printed year must read as a year: from 1970 (earlier ones are two-digit
// years) to 9999999 (eight digits are YYMMDDHH).
//
// Every text reads as the parser read it before ReadDate was split out (a copy
// kept in date_parser_before.h), and ReadDate gives that value too; the date
// field reads every text that is not an ISO 8601 date as the parser does.
// --since either refuses with "not a date: TEXT" or gives a time within the
// years 1 to 9999 whose date field text reads back as that time; a time
// printed in ISO 8601 reads back as itself.
//
// Input: the text, then (read from the end) a zone and a time.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>

#include "date_parser_before.h"
#include "dates/date_field.h"
#include "dates/date_parser.h"
#include "dates/iso_date.h"
#include "dates/since_date.h"
#include "fuzz_check.h"
#include "platform/clock.h"

namespace {

// Zones of whole hours whose only change is one hour of summer time, with
// standard time at the epoch: the rules hold for every year. The last is half
// an hour off, where the parser's whole hours and local time part: the
// printed-time rule is not checked there.
const char* const g_apszZones[] = {
    "UTC0",
    "CET-1CEST,M3.5.0,M10.5.0/3",  // east of Greenwich, summer time
    "EST5EDT,M3.2.0,M11.1.0",      // west of Greenwich, summer time
    "<+14>-14",                    // the farthest east
    "<-12>12",                     // the farthest west
    "<+0530>-5:30",
};
constexpr std::size_t kWholeHourZones = 5;

constexpr time64 kNow = 807786303;  // what "today" is for texts without a date

bool IsSummerTime(time64 t) {
    CalendarFields fields;
    return LocalFields(t, &fields) && fields.bDaylight;
}

void CheckRoundTrip(time64 t) {
    CalendarFields fields;
    if (!LocalFields(t, &fields) || fields.nYear < 1970 || fields.nYear > 9999999) return;
    time64 tRead = ParseDate(DateText(t));
    bool bLastSummerHour = IsSummerTime(t) && !IsSummerTime(t + 3600);
    Require(tRead == t || (bLastSummerHour && tRead == t + 3600),
            "a printed time reads back as itself");
}

void CheckIsoRoundTrip(time64 t) {
    CalendarFields fields;
    if (!LocalFields(t, &fields) || fields.nYear < 1 || fields.nYear > 9999) return;
    time64 tRead = 0;
    Require(ReadIsoDate(IsoDateText(t), &tRead) == IsoDate::date && tRead == t,
            "a time printed in ISO 8601 reads back as itself");
}

void CheckSince(const std::string& strText, time64 tNow) {
    time64 t = 0;
    std::string strError;
    if (!ParseSince(strText, tNow, &t, &strError)) {
        Require(strError == "not a date: " + strText, "a refusal names the text");
        return;
    }
    CalendarFields fields;
    Require(strText.empty() ? t == 0
                            : LocalFields(t, &fields) && fields.nYear >= 1 && fields.nYear <= 9999,
            "--since gives a time of the years 1 to 9999");
    Require(ReadDateField(SinceFieldText(strText, t, tNow), tNow).tDate == t,
            "the date field reads --since's text as its time");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    SetClockForTesting([] { return kNow; });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize) {
    FuzzedDataProvider provider(pData, nSize);
    const std::size_t iZone =
        provider.ConsumeIntegralInRange<std::size_t>(0, std::size(g_apszZones) - 1);
    time64 t = provider.ConsumeIntegral<time64>();
    const std::string strText = provider.ConsumeRemainingBytesAsString();
    setenv("TZ", g_apszZones[iZone], 1);

    const time64 tParsed = ParseDate(strText.c_str());
    Require(tParsed == before::ParseDate(strText.c_str()), "every text reads as before");
    Require(ReadDate(strText.c_str(), kNow).tTime == tParsed, "ReadDate gives ParseDate's value");
    time64 tIso = 0;
    if (ReadIsoDate(strText, &tIso) != IsoDate::date)
        Require(ParseDateField(strText) == (strText.empty() ? 0 : tParsed),
                "the date field reads a text that is no ISO date as before");

    const auto uTime = static_cast<std::uint64_t>(t);
    CheckSince(strText, kNow);
    CheckSince(strText, static_cast<time64>(uTime % 4102444800u));
    CheckIsoRoundTrip(t);
    CheckIsoRoundTrip(static_cast<time64>(uTime % 253402300800u));  // up to the year 9999

    if (iZone >= kWholeHourZones) return 0;
    CheckRoundTrip(tParsed);
    // The time as it comes (most of 64 bits print no year that reads back),
    // and brought into the years up to 2100 and up to the ten millionth.
    CheckRoundTrip(t);
    CheckRoundTrip(static_cast<time64>(uTime % 4102444800u));
    CheckRoundTrip(static_cast<time64>(uTime % 315569520000000u));
    return 0;
}
