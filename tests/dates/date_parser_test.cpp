#include "dates/date_parser.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "platform/clock.h"

namespace {

// Days from 1970-01-01 to a civil date; day and month may run past their end.
time64 DaysFromCivil(time64 y, time64 m, time64 d) {
    y -= m <= 2;
    const time64 era = (y >= 0 ? y : y - 399) / 400;
    const time64 yoe = y - era * 400;
    const time64 doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const time64 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// One zone the tests run in, with what the parser must add for it: the whole
// hours at the epoch (Kolkata's half hour is dropped).
struct Zone {
    const char* pszTZ;
    time64 tOffset;
    bool bSummerTime;
};

const Zone g_zones[] = {
    {"UTC", 0, false},
    {"America/Los_Angeles", 8 * 3600, true},
    {"Asia/Kolkata", -5 * 3600, false},
};

// Where the date of a case comes from.
enum class From {
    fixed,          // year, month and day as given
    thisYear,       // month and day as given, this year
    thisYearToday,  // month as given, today's day of the month, this year
    today,          // today's date
};

struct DateCase {
    const char* pszText;
    From from;
    int nYear, nMonth, nDay;  // month from 1
    int nHour, nMinute, nSecond;
    bool bSummer;  // fixed dates: summer time in Los Angeles
};

const std::vector<DateCase> g_cases = {
    // The three HTTP forms, and a zone offset read as a number no field needs.
    {"Thu, 17 Aug 1995 12:30:45 GMT", From::fixed, 1995, 8, 17, 12, 30, 45, true},
    {"Thursday, 17-Aug-95 12:30:45 GMT", From::fixed, 1995, 8, 17, 12, 30, 45, true},
    {"Thu Aug 17 12:30:45 1995", From::fixed, 1995, 8, 17, 12, 30, 45, true},
    {"Thu, 17 Aug 1995 12:30:45 +0200", From::fixed, 1995, 8, 17, 12, 30, 45, true},
    {"  \t17 aug 1995 12:30:45", From::fixed, 1995, 8, 17, 12, 30, 45, true},
    // Missing fields.
    {"", From::thisYear, 0, 1, 1, 0, 0, 0, false},
    {"no date here", From::thisYear, 0, 1, 1, 0, 0, 0, false},
    {"Aug", From::thisYear, 0, 8, 1, 0, 0, 0, false},
    {"Aug 17", From::thisYear, 0, 8, 17, 0, 0, 0, false},
    {"17 Aug", From::thisYear, 0, 8, 17, 0, 0, 0, false},
    {"Aug 10:00", From::thisYearToday, 0, 8, 0, 10, 0, 0, false},
    // Free numbers fill month, day, year.
    {"8/17/95", From::fixed, 1995, 8, 17, 0, 0, 0, true},
    {"17.08.1995", From::fixed, 1995, 1, 8, 0, 0, 0, false},  // month 17 is no month
    {"1 2 3 4 5 6 7 8 9 10 11 12", From::fixed, 2003, 1, 2, 4, 5, 6, false},
    {"Dec 1995", From::thisYear, 0, 12, 1995, 0, 0, 0, false},  // with a month it is the day
    {"13/1/2024", From::fixed, 2024, 1, 2, 0, 0, 0, false},     // no month days, the leap day
    {"3/0/2024", From::fixed, 2024, 3, 0, 0, 0, 0, false},      // day 0: 29 February
    // Time of day.
    {"17:30", From::today, 0, 0, 0, 17, 30, 0, false},
    {"10:", From::today, 0, 0, 0, 10, 0, 0, false},
    {":30", From::today, 0, 0, 0, 30, 0, 0, false},       // a colon before makes it the hour
    {"10:30 5", From::today, 0, 0, 0, 10, 30, 5, false},  // one free number: today, seconds
    {"12:30:45", From::today, 0, 0, 0, 12, 30, 45, false},
    {"5 pm", From::today, 0, 0, 0, 17, 0, 0, false},
    {"5 P.M.", From::today, 0, 0, 0, 17, 0, 0, false},
    {"12:30 p.m.", From::today, 0, 0, 0, 12, 30, 0, false},
    {"12 pm", From::today, 0, 0, 0, 12, 0, 0, false},
    {"1:05 PM", From::today, 0, 0, 0, 13, 5, 0, false},
    {"1995", From::today, 0, 0, 0, 1995, 0, 0, false},  // one free number is an hour
    // Eight digits are YYMMDDHH; a ninth starts a new number.
    {"95081712", From::fixed, 1995, 8, 17, 12, 0, 0, true},
    {"95081712 30", From::fixed, 1995, 8, 17, 12, 30, 0, true},
    {"19950817", From::fixed, 2019, 1, 8, 17, 0, 0, false},    // month 95 is no month
    {"123456789", From::fixed, 2012, 1, 57, 78, 9, 0, false},  // 2012 is a leap year
    // Month words.
    {"Jan", From::thisYear, 0, 1, 1, 0, 0, 0, false},
    {"January", From::thisYear, 0, 1, 1, 0, 0, 0, false},
    {"JAN.", From::thisYear, 0, 1, 1, 0, 0, 0, false},
    {"Janvier", From::thisYear, 0, 1, 1, 0, 0, 0, false},
    {"Ju", From::thisYear, 0, 1, 1, 0, 0, 0, false},
    {"Aug Ju", From::thisYear, 0, 8, 1, 0, 0, 0, false},
    {"Jul Aug", From::thisYear, 0, 8, 1, 0, 0, 0, false},
    {"Aug am", From::thisYear, 0, 8, 1, 0, 0, 0, false},
    // Years: two digits, leap days, after 2038.
    {"1 Jan 70 0:00:00", From::fixed, 1970, 1, 1, 0, 0, 0, false},
    {"1/1/69", From::fixed, 2069, 1, 1, 0, 0, 0, false},
    {"1/1/0", From::fixed, 2000, 1, 1, 0, 0, 0, false},
    {"1/1/100", From::fixed, 2000, 1, 1, 0, 0, 0, false},
    {"1/1/1969", From::fixed, 3869, 1, 1, 0, 0, 0, false},
    {"Wed, 01 Mar 2000 00:00:00 GMT", From::fixed, 2000, 3, 1, 0, 0, 0, false},
    {"Mon, 01 Mar 2100 00:00:00 GMT", From::fixed, 2100, 3, 1, 0, 0, 0, false},
    {"Thu, 29 Feb 2024 23:59:59 GMT", From::fixed, 2024, 2, 29, 23, 59, 59, false},
    {"Sat, 01 Jan 2050 00:00:00 GMT", From::fixed, 2050, 1, 1, 0, 0, 0, false},
    {"Tue, 15 Jul 2042 08:00:00 GMT", From::fixed, 2042, 7, 15, 8, 0, 0, true},
    // Long words and bytes outside ASCII.
    {"17\xe9"
     "Aug\xff"
     "1995",
     From::fixed, 1995, 8, 17, 0, 0, 0, true},
};

class DateParserTest : public ::testing::TestWithParam<Zone> {
  protected:
    void SetUp() override {
        const char* pszOld = std::getenv("TZ");
        m_bHadTZ = pszOld != nullptr;
        if (m_bHadTZ) m_strOldTZ = pszOld;
        setenv("TZ", GetParam().pszTZ, 1);
        tzset();
        // "Now" is read once, so a case cannot straddle midnight.
        m_tNow = CurrentTime();
        time64 tNow = m_tNow;
        SetClockForTesting([tNow] { return tNow; });
        std::time_t tt = static_cast<std::time_t>(m_tNow);
        localtime_r(&tt, &m_today);
    }
    void TearDown() override {
        SetClockForTesting({});
        if (m_bHadTZ) {
            setenv("TZ", m_strOldTZ.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

    // What the parser must return for the local fields: the fields as GMT,
    // plus the zone's epoch offset, less an hour where that lands in summer time.
    time64 Expected(const DateCase& c) const {
        int nYear = c.nYear, nMonth = c.nMonth, nDay = c.nDay;
        if (c.from != From::fixed) nYear = m_today.tm_year + 1900;
        if (c.from == From::thisYearToday) nDay = m_today.tm_mday;
        if (c.from == From::today) {
            nMonth = m_today.tm_mon + 1;
            nDay = m_today.tm_mday;
        }
        time64 t = DaysFromCivil(nYear, nMonth, nDay) * 86400 + c.nHour * time64{3600} +
                   c.nMinute * 60 + c.nSecond + GetParam().tOffset;
        bool bSummer = c.bSummer;
        if (c.from != From::fixed) {
            std::time_t tt = static_cast<std::time_t>(t);
            std::tm tm{};
            localtime_r(&tt, &tm);
            bSummer = tm.tm_isdst > 0;
        }
        return GetParam().bSummerTime && bSummer ? t - 3600 : t;
    }

    time64 m_tNow = 0;
    std::tm m_today{};
    bool m_bHadTZ = false;
    std::string m_strOldTZ;
};

TEST_P(DateParserTest, ReadsTheTable) {
    for (const DateCase& c : g_cases) {
        SCOPED_TRACE(c.pszText);
        EXPECT_EQ(ParseDate(c.pszText), Expected(c));
    }
}

TEST_P(DateParserTest, ReadsWordsWholeHoweverLong) {
    std::string strText = "Aug" + std::string(5000, 'x') + " 17 1995 " + std::string(600, 'p');
    EXPECT_EQ(ParseDate(strText), Expected({"", From::fixed, 1995, 8, 17, 0, 0, 0, true}));
}

TEST_P(DateParserTest, ZoneOffsetIsWholeHoursAtTheEpoch) {
    EXPECT_EQ(ZoneOffset(), GetParam().tOffset);
    EXPECT_EQ(ParseDate("1 Jan 70 0:00:00"), GetParam().tOffset);
    // Summer fields convert an hour lower than with the standard offset alone.
    EXPECT_EQ(ParseDate("17 Aug 1995 12:30:45"),
              808662645 + GetParam().tOffset - (GetParam().bSummerTime ? 3600 : 0));
}

INSTANTIATE_TEST_SUITE_P(Zones, DateParserTest, ::testing::ValuesIn(g_zones), [](const auto& info) {
    std::string strName = info.param.pszTZ;
    for (char& c : strName) {
        if (c == '/') c = '_';
    }
    return strName;
});

TEST(DaysInYearTest, GregorianLeapYears) {
    for (auto [nYear, nDays] : {std::pair{1970, 365},
                                {1972, 366},
                                {1900, 365},
                                {2000, 366},
                                {2023, 365},
                                {2024, 366},
                                {2100, 365},
                                {2400, 366}}) {
        EXPECT_EQ(DaysInYear(nYear), nDays) << nYear;
    }
}

}  // namespace
