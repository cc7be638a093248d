// The date parser: any text gives a time without overflow, and a time printed
// with DateText reads back as the same time.
//
// The parser takes the fields as local time with the zone's whole hours at the
// epoch, less one hour where summer time is in effect at the result. In a zone
// whose offset is that of the epoch plus one hour in summer, this gives back
// every time it printed, except in the last hour of summer time: its fields
// come again in the first hour after, which is the time read (one hour later).
// The printed year must read as a year: from 1970 (earlier ones are two-digit
// years) to 9999999 (eight digits are YYMMDDHH).
//
// Input: the text, then (read from the end) a zone and a time.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>

#include "dates/date_parser.h"
#include "fuzz_check.h"
#include "platform/clock.h"

namespace {

// Zones of whole hours whose only change is one hour of summer time, with
// standard time at the epoch: the rules hold for every year.
const char* const g_apszZones[] = {
    "UTC0",
    "CET-1CEST,M3.5.0,M10.5.0/3",  // east of Greenwich, summer time
    "EST5EDT,M3.2.0,M11.1.0",      // west of Greenwich, summer time
    "<+14>-14",                    // the farthest east
    "<-12>12",                     // the farthest west
};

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

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    SetClockForTesting([] { return kNow; });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize) {
    FuzzedDataProvider provider(pData, nSize);
    const char* pszZone =
        g_apszZones[provider.ConsumeIntegralInRange<std::size_t>(0, std::size(g_apszZones) - 1)];
    time64 t = provider.ConsumeIntegral<time64>();
    const std::string strText = provider.ConsumeRemainingBytesAsString();
    setenv("TZ", pszZone, 1);

    CheckRoundTrip(ParseDate(strText.c_str()));
    // The time as it comes (most of 64 bits print no year that reads back),
    // and brought into the years up to 2100 and up to the ten millionth.
    CheckRoundTrip(t);
    const auto uTime = static_cast<std::uint64_t>(t);
    CheckRoundTrip(static_cast<time64>(uTime % 4102444800u));
    CheckRoundTrip(static_cast<time64>(uTime % 315569520000000u));
    return 0;
}
