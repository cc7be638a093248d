// --since: ISO 8601 first, then the relative words, then the date field's
// forms; what none of them reads, or reads as no real date, is refused. Each
// scene is a zone and a "now"; the values are GMT.
#include "dates/since_date.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dates/date_field.h"
#include "zone_for_test.h"

namespace {

struct SinceCase {
    const char* pszText;
    const char* pszGmt;  // nullptr: refused
};

struct Scene {
    const char* pszTZ;
    const char* pszNow;  // GMT
    std::vector<SinceCase> cases;
};

// Sunday 3 January 2027, 10:00 in Los Angeles.
const char* const kLosAngeles = "America/Los_Angeles";
const char* const kNow = "2027-01-03 18:00:00";

const std::vector<Scene> g_scenes = {
    {kLosAngeles,
     kNow,
     {
         // ISO 8601: local time, or with a zone that instant.
         {"2026-12-01", "2026-12-01 08:00:00"},
         {"2026-12", "2026-12-01 08:00:00"},
         {"2026-12-01T08:30", "2026-12-01 16:30:00"},
         {"2026-12-01t08:30", "2026-12-01 16:30:00"},
         {"2026-12-01 08:30:15", "2026-12-01 16:30:15"},
         {"2026-12-01T08:30:15.250", "2026-12-01 16:30:15"},
         {"2026-12-01T08:30:15,5Z", "2026-12-01 08:30:15"},
         {"2026-12-01T08:30Z", "2026-12-01 08:30:00"},
         {"2026-12-01T08:30z", "2026-12-01 08:30:00"},
         {"2026-12-01T08:30+01:00", "2026-12-01 07:30:00"},
         {"2026-12-01T08:30:15-0500", "2026-12-01 13:30:15"},
         {"2026-12-01T08:30+05", "2026-12-01 03:30:00"},
         {" 2026-12-01\t", "2026-12-01 08:00:00"},
         {"2024-02-29", "2024-02-29 08:00:00"},
         {"2027-06-01", "2027-06-01 07:00:00"},  // a year given: the future stays
         {"1969-07-20T20:17Z", "1969-07-20 20:17:00"},
         // Relative words.
         {"now", kNow},
         {"NOW", kNow},
         {"today", "2027-01-03 08:00:00"},
         {"Yesterday", "2027-01-02 08:00:00"},
         {"1 day ago", "2027-01-02 18:00:00"},
         {"3 days ago", "2026-12-31 18:00:00"},
         {" 3  Days  AGO ", "2026-12-31 18:00:00"},
         {"0 days ago", kNow},
         {"1 week ago", "2026-12-27 18:00:00"},
         {"2 weeks ago", "2026-12-20 18:00:00"},
         {"1 hour ago", "2027-01-03 17:00:00"},
         {"5 hours ago", "2027-01-03 13:00:00"},
         // The date field's forms, in local time.
         {"Dec 1 2026", "2026-12-01 08:00:00"},
         {"1 December 2026 18:30", "2026-12-02 02:30:00"},
         {"8/17/95", "1995-08-17 07:00:00"},
         {"Sat Jan 01 00:00:00 1994", "1994-01-01 08:00:00"},
         {"Sat Jan 02 10:00:00 2027", "2027-01-02 18:00:00"},
         {"95081712", "1995-08-17 19:00:00"},
         {"Feb 29 2024", "2024-02-29 08:00:00"},
         {"Dec 25 2027", "2027-12-25 08:00:00"},
         {"Sunday 9:00", "2027-01-03 17:00:00"},
         {"9", "2027-01-03 17:00:00"},  // one number alone: the hour today
         {"12 am", "2027-01-03 08:00:00"},
         {"12:30 a.m.", "2027-01-03 08:30:00"},
         // GMT in the text is GMT.
         {"Thu, 17 Aug 1995 12:30:45 GMT", "1995-08-17 12:30:45"},
         {"Thursday, 17-Aug-95 12:30:45 UTC", "1995-08-17 12:30:45"},
         // No year: the year before when it would lie ahead; no date: the day before.
         {"Dec 25", "2026-12-25 08:00:00"},
         {"25 Dec 10:00", "2026-12-25 18:00:00"},
         {"Jan 3", "2027-01-03 08:00:00"},
         {"Jan 4", "2026-01-04 08:00:00"},
         {"Aug.", "2026-08-01 07:00:00"},
         {"Sept 5", "2026-09-05 07:00:00"},
         {"9:00", "2027-01-03 17:00:00"},
         {"17:30", "2027-01-03 01:30:00"},
         {"12 pm", "2027-01-02 20:00:00"},
         {"5 P.M.", "2027-01-03 01:00:00"},
         // No date in the text.
         {"banana", nullptr},
         {"Tuesday", nullptr},
         {"GMT", nullptr},
         {"pm", nullptr},
         {"   ", nullptr},
         // No such date or time.
         {"31 Feb 2026", nullptr},
         {"Feb 29", nullptr},  // none in 2027, nor in 2026
         {"2026-02-30", nullptr},
         {"2026-13-01", nullptr},
         {"0000-01-01", nullptr},
         {"2026-12-01T24:00", nullptr},
         {"2026-12-01T08:60", nullptr},
         {"2026-12-01T08:30+24:00", nullptr},
         {"13/1/2026", nullptr},
         {"17.08.1995", nullptr},  // month 17
         {"20261201", nullptr},    // YYMMDDHH: month 26
         {"25:00", nullptr},
         {"12:60", nullptr},
         {"13 am", nullptr},
         {"1995", nullptr},      // the hour 1995
         {"1/1/1969", nullptr},  // the field reads 3869
                                 // What the field would read as something else.
         {"Janvier 2026", nullptr},
         {"5 PM.", nullptr},
         {"5 am pm", nullptr},
         {"3 days", nullptr},
         {"next week", nullptr},
         {"yesterday 10:00", nullptr},
         {"Dec 1 2026 +0200", nullptr},
         {"1 2 3 4 5 6 7", nullptr},
         {"3 months ago", nullptr},
         {"a day ago", nullptr},
         {"-3 days ago", nullptr},
         {"1234567 days ago", nullptr},
     }},
    // Summer time began on 14 March 2027 at 02:00; it ended on 1 November
    // 2026 at 02:00, so 01:30 came twice. Now is Monday 15 March, 12:00.
    {kLosAngeles,
     "2027-03-15 19:00:00",
     {
         {"today", "2027-03-15 07:00:00"},
         {"yesterday", "2027-03-14 08:00:00"},  // a day of 23 hours
         {"1 day ago", "2027-03-14 19:00:00"},
         {"2 days ago", "2027-03-13 20:00:00"},
         {"48 hours ago", "2027-03-13 19:00:00"},
         {"2027-03-14T02:30", "2027-03-14 10:30:00"},  // never on the clock: 03:30 new time
         {"Mar 14 2027 2:30", "2027-03-14 09:30:00"},  // as the field reads it: 01:30
         {"2026-11-01T01:30", "2026-11-01 08:30:00"},  // twice on the clock: the first
         {"Nov 1 2026 1:30", "2026-11-01 09:30:00"},   // as the field reads it: the second
         {"2026-11-01T01:30-08:00", "2026-11-01 09:30:00"},
         {"2026-11-01T01:30:00-07:00", "2026-11-01 08:30:00"},
         {"Mar 20", "2026-03-20 07:00:00"},
     }},
    // Half an hour off the whole hours: the new forms in local time exactly,
    // the field's as the field reads them (00:30).
    {"Asia/Kolkata",
     "2027-01-03 12:00:00",
     {
         {"today", "2027-01-02 18:30:00"},
         {"2026-12-01", "2026-11-30 18:30:00"},
         {"Dec 1 2026", "2026-11-30 19:00:00"},
     }},
    // A day that began at 01:00, summer time starting at midnight.
    {"America/Sao_Paulo",
     "2018-11-04 15:00:00",
     {
         {"today", "2018-11-04 03:00:00"},
         {"2018-11-04", "2018-11-04 03:00:00"},
         {"yesterday", "2018-11-03 03:00:00"},
     }},
};

TEST(ParseSince, ReadsOrRefusesTheTable) {
    CZoneForTest zone(kLosAngeles);
    for (const Scene& scene : g_scenes) {
        zone.Set(scene.pszTZ);
        const time64 tNow = Gmt(scene.pszNow);
        for (const SinceCase& c : scene.cases) {
            SCOPED_TRACE(std::string(scene.pszTZ) + ", now " + scene.pszNow + ": \"" + c.pszText +
                         "\"");
            time64 t = -1;
            std::string strError;
            const bool bRead = ParseSince(c.pszText, tNow, &t, &strError);
            EXPECT_EQ(bRead, c.pszGmt != nullptr);
            if (c.pszGmt == nullptr) {
                EXPECT_EQ(strError, std::string("not a date: ") + c.pszText);
                continue;
            }
            EXPECT_EQ(t, Gmt(c.pszGmt));
            // What the command line hands the date field reads as the same time.
            EXPECT_EQ(ReadDateField(SinceFieldText(c.pszText, t, tNow), tNow).tDate, t);
        }
    }
}

TEST(ParseSince, EmptyIsNoDate) {
    time64 t = -1;
    std::string strError;
    EXPECT_TRUE(ParseSince("", Gmt(kNow), &t, &strError));
    EXPECT_EQ(t, 0);
    EXPECT_EQ(SinceFieldText("", 0, Gmt(kNow)), "");
}

// The date field keeps a text it reads the same, else gets the time as the
// program writes it after a run, else in ISO 8601 with the local offset.
TEST(SinceFieldText, KeepsTheTextTheFieldReadsAlike) {
    struct Case {
        const char* pszTZ;
        const char* pszText;
        const char* pszField;
    };
    const Case cases[] = {
        {kLosAngeles, "Dec 1 2026", "Dec 1 2026"},
        {kLosAngeles, "Sat Jan 02 10:00:00 2027", "Sat Jan 02 10:00:00 2027"},
        {kLosAngeles, "2026-12-01T08:30Z", "Tue Dec 01 00:30:00 2026"},
        {kLosAngeles, "yesterday", "Sat Jan 02 00:00:00 2027"},
        {kLosAngeles, "Dec 25", "Fri Dec 25 00:00:00 2026"},
        {kLosAngeles, "Thu, 17 Aug 1995 12:30:45 GMT", "Thu Aug 17 05:30:45 1995"},
        {"UTC", "Thu, 17 Aug 1995 12:30:45 GMT", "Thu, 17 Aug 1995 12:30:45 GMT"},
        // Where the date parser cannot give the time: the first 01:30 of a
        // night that has two, midnight half an hour off the whole hours.
        {kLosAngeles, "2026-11-01T01:30", "2026-11-01T01:30:00-07:00"},
        {"Asia/Kolkata", "Dec 1 2026", "Dec 1 2026"},
        {"Asia/Kolkata", "today", "2027-01-03T00:00:00+05:30"},
    };
    CZoneForTest zone(kLosAngeles);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pszTZ) + ": " + c.pszText);
        zone.Set(c.pszTZ);
        time64 t = 0;
        ASSERT_TRUE(ParseSince(c.pszText, Gmt(kNow), &t, nullptr));
        EXPECT_EQ(SinceFieldText(c.pszText, t, Gmt(kNow)), c.pszField);
    }
}

}  // namespace
