#include "platform/clock.h"

#include <cstdlib>
#include <ctime>
#include <functional>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace {

// Sets TZ for one test and puts the old value back afterwards.
class CScopedTz {
  public:
    explicit CScopedTz(const char* pszTz) {
        const char* pszOld = std::getenv("TZ");
        m_bHad = pszOld != nullptr;
        if (m_bHad) m_strOld = pszOld;
        setenv("TZ", pszTz, 1);
        tzset();
    }
    ~CScopedTz() {
        if (m_bHad) {
            setenv("TZ", m_strOld.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

  private:
    bool m_bHad = false;
    std::string m_strOld;
};

TEST(Clock, DateTextHasLeadingZeroDayAndEnglishNames) {
    struct Case {
        const char* pszTz;
        time64 t;
        const char* pszText;
    };
    const Case cases[] = {
        {"UTC", 807786303, "Mon Aug 07 09:05:03 1995\n"},
        {"UTC", 0, "Thu Jan 01 00:00:00 1970\n"},
        {"UTC", 4102444800, "Fri Jan 01 00:00:00 2100\n"},                 // past 2038
        {"America/Los_Angeles", 807786303, "Mon Aug 07 02:05:03 1995\n"},  // daylight time
        {"America/Los_Angeles", 788918400, "Sat Dec 31 16:00:00 1994\n"},  // standard time
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pszTz) + " " + std::to_string(c.t));
        CScopedTz tz(c.pszTz);
        EXPECT_EQ(DateText(c.t), c.pszText);
    }
}

TEST(Clock, LocalAndGmtFieldsFollowTz) {
    CScopedTz tz("America/Los_Angeles");
    CalendarFields local, gmt;
    ASSERT_TRUE(LocalFields(807786303, &local));
    ASSERT_TRUE(GmtFields(807786303, &gmt));
    EXPECT_EQ(gmt.nHour, 9);
    EXPECT_EQ(local.nHour, 2);
    EXPECT_TRUE(local.bDaylight);
    EXPECT_FALSE(gmt.bDaylight);
    EXPECT_EQ(local.nDay, 7);
    EXPECT_EQ(local.nMonth, 7);
    EXPECT_EQ(local.nYear, 1995);
    EXPECT_EQ(local.nWeekday, 1);
    EXPECT_EQ(DiffTime(10, 4), 6.0);
}

// The zone is looked up again only when the environment changes; every way
// it can change is seen, also when other variables move TZ's entry around.
TEST(Clock, LocalFieldsFollowEveryChangeOfTheEnvironment) {
    CScopedTz restore("UTC");
    static char szPutZone[] = "TZ=Asia/Tokyo";
    struct Step {
        const char* pszWhat;
        std::function<void()> fnChange;
        int nHour;  // of 807786303 (09:05 GMT)
    };
    const Step steps[] = {
        {"set", [] { setenv("TZ", "UTC", 1); }, 9},
        {"another added", [] { setenv("LP_CLOCK_TEST_A", "1", 1); }, 9},
        {"set again", [] { setenv("TZ", "America/Los_Angeles", 1); }, 2},
        {"another removed", [] { unsetenv("LP_CLOCK_TEST_A"); }, 2},
        {"put", [] { putenv(szPutZone); }, 18},
        {"removed, then one added",
         [] {
             unsetenv("TZ");
             setenv("LP_CLOCK_TEST_B", "1", 1);
         },
         -1},
        {"one removed, then set",
         [] {
             unsetenv("LP_CLOCK_TEST_B");
             setenv("TZ", "America/Los_Angeles", 1);
         },
         2},
        {"back to an earlier value", [] { setenv("TZ", "UTC", 1); }, 9},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.pszWhat);
        step.fnChange();
        CalendarFields local;
        ASSERT_TRUE(LocalFields(807786303, &local));
        if (step.nHour >= 0) {
            EXPECT_EQ(local.nHour, step.nHour);
        }
    }
}

// Outside times (a LAST_VISIT, a Last-Modified) may be anywhere in 64 bits: their
// difference keeps its sign and never overflows, as difftime's does.
TEST(Clock, DifferencesOfExtremeTimesKeepTheirSign) {
    constexpr time64 kMax = std::numeric_limits<time64>::max();
    constexpr time64 kMin = std::numeric_limits<time64>::min();
    struct Case {
        time64 tEnd;
        time64 tStart;
        double dExpected;
    };
    const Case cases[] = {
        {0, kMax, -9223372036854775807.0},  // LAST_VISIT at the end of time, modified at the epoch
        {-3600, kMax, -9223372036854779407.0},  // the epoch read east of Greenwich
        {kMax, -1, 9223372036854775808.0},
        {kMin, 1, -9223372036854775809.0},
        {kMax, kMin, 18446744073709551615.0},
        {kMin, kMax, -18446744073709551615.0},
        {kMax, kMax - 1, 1.0},  // close together at the end: exact, not rounded to 0
        {kMax - 1, kMax, -1.0},
        {kMin, kMin, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.tEnd) + " - " + std::to_string(c.tStart));
        EXPECT_EQ(DiffTime(c.tEnd, c.tStart), c.dExpected);
    }
}

// Past the years an int holds, a time has no calendar fields (and no overflow making them).
TEST(Clock, TimesBeyondTheCalendarHaveNoFields) {
    CScopedTz tz("UTC");
    CalendarFields fields;
    const time64 aTimes[] = {std::numeric_limits<time64>::max(), 67767976233532800,
                             std::numeric_limits<time64>::min()};
    for (time64 t : aTimes) {
        SCOPED_TRACE(t);
        EXPECT_FALSE(LocalFields(t, &fields));
        EXPECT_FALSE(GmtFields(t, &fields));
        EXPECT_EQ(DateText(t), "Thu Jan 01 00:00:00 1970\n");
    }
    // The last second whose year fits.
    ASSERT_TRUE(GmtFields(67767976233532799, &fields));
    EXPECT_EQ(fields.nYear, 2147483647);
    EXPECT_EQ(fields.nMonth, 11);
    EXPECT_EQ(fields.nDay, 31);
}

TEST(Clock, TestClockReplacesAndRestores) {
    SetClockForTesting([] { return time64{42}; });
    EXPECT_EQ(CurrentTime(), 42);
    SetClockForTesting({});
    EXPECT_GT(CurrentTime(), 1600000000);
}

}  // namespace
