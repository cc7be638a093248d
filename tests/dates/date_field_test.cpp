// The date field: an ISO 8601 date is read as one; every other text, the
// program's own DateText first, reads exactly as the date parser reads it.
// Now is Sunday 3 January 2027, 10:00 in Los Angeles; the values are GMT.
#include "dates/date_field.h"

#include <gtest/gtest.h>

#include <string>

#include "dates/date_parser.h"
#include "platform/clock.h"
#include "zone_for_test.h"

namespace {

const char* const kNow = "2027-01-03 18:00:00";

struct FieldCase {
    const char* pszTZ;
    const char* pszText;
    const char* pszGmt;  // nullptr: 0
    DateFound found;
    bool bIso;  // else the date parser's value
};

const char* const kLA = "America/Los_Angeles";
using F = DateFound;

const FieldCase g_cases[] = {
    {kLA, "", nullptr, F::empty, false},
    // ISO 8601, read before as 12 January 2001 and the like.
    {kLA, "2026-12-01", "2026-12-01 08:00:00", F::date, true},
    {kLA, "2026-12-01T08:30", "2026-12-01 16:30:00", F::date, true},
    {kLA, "2026-12-01 08:30:15", "2026-12-01 16:30:15", F::date, true},
    {kLA, "2026-12-01T08:30+01:00", "2026-12-01 07:30:00", F::date, true},
    {"Asia/Kolkata", "2026-12-01", "2026-11-30 18:30:00", F::date, true},
    // The old readings, values as before: the program's own date text, the
    // HTTP forms (their zone not read), the whole hours at the epoch.
    {kLA, "Fri Jan 01 00:00:00 2027", "2027-01-01 08:00:00", F::date, false},
    {kLA, "Sat Jan 02 10:00:00 2027", "2027-01-02 18:00:00", F::date, false},
    {kLA, "Dec 1 2026", "2026-12-01 08:00:00", F::date, false},
    {kLA, "Thu, 17 Aug 1995 12:30:45 GMT", "1995-08-17 19:30:45", F::date, false},
    {kLA, "17:30", "2027-01-04 01:30:00", F::date, false},
    {kLA, "Dec 25", "2027-12-25 08:00:00", F::date, false},
    {"Asia/Kolkata", "Dec 1 2026", "2026-11-30 19:00:00", F::date, false},
    {kLA, "banana", "2027-01-01 08:00:00", F::noDate, false},
    {kLA, "Tuesday", "2027-01-01 08:00:00", F::noDate, false},
    {kLA, "   ", "2027-01-01 08:00:00", F::noDate, false},
    {kLA, "31 Feb 2026", "2026-03-03 08:00:00", F::impossible, false},
    {kLA, "13/1/2024", "2024-01-02 08:00:00", F::impossible, false},
    {kLA, "2026-02-30", "2030-01-02 08:00:00", F::impossible, false},
    {kLA, "2026-13-01", "2001-01-13 08:00:00", F::impossible, false},
    {kLA, "1995", "2027-03-27 10:00:00", F::impossible, false},  // the hour 1995
};

TEST(DateField, IsoFirstElseTheDateParser) {
    CZoneForTest zone(kLA);
    const time64 tNow = Gmt(kNow);
    SetClockForTesting([tNow] { return tNow; });
    for (const FieldCase& c : g_cases) {
        SCOPED_TRACE(std::string(c.pszTZ) + ": \"" + c.pszText + "\"");
        zone.Set(c.pszTZ);
        const time64 tExpected = c.pszGmt != nullptr ? Gmt(c.pszGmt) : 0;
        const DateFieldReading reading = ReadDateField(c.pszText, tNow);
        EXPECT_EQ(reading.tDate, tExpected);
        EXPECT_EQ(reading.found, c.found);
        EXPECT_EQ(ParseDateField(c.pszText), tExpected);
        if (!c.bIso && *c.pszText != '\0') {
            EXPECT_EQ(ParseDate(c.pszText), tExpected);
        }
    }
    SetClockForTesting({});
}

TEST(DateField, NoteTellsTheDateUsed) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "no date: every document with a date counts as modified"},
        {"Dec 1 2026", "since Tue Dec 01 2026"},
        {"2027-01-01", "since Fri Jan 01 2027"},
        {"17:30", "since Sun Jan 03 2027 17:30"},
        {"2026-12-01 08:30:15", "since Tue Dec 01 2026 08:30:15"},
        {"banana", "since Fri Jan 01 2027 (no date found in the text)"},
        {"31 Feb 2026", "since Tue Mar 03 2026 (no such date: counted on from it)"},
    };
    CZoneForTest zone(kLA);
    for (const auto& [pszText, pszNote] : cases) {
        SCOPED_TRACE(pszText);
        EXPECT_EQ(DateFieldNote(ReadDateField(pszText, Gmt(kNow))), pszNote);
    }
}

}  // namespace
