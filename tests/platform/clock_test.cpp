#include "platform/clock.h"

#include <cstdlib>
#include <ctime>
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

TEST(Clock, TestClockReplacesAndRestores) {
    SetClockForTesting([] { return time64{42}; });
    EXPECT_EQ(CurrentTime(), 42);
    SetClockForTesting({});
    EXPECT_GT(CurrentTime(), 1600000000);
}

}  // namespace
