// A cookie's Expires date (and the GMT time of calendar fields under it).
#include "dates/cookie_date.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dates/gmt_time.h"

namespace {

// One table runs cookie date texts through ParseCookieDate, checking whether each is read and
// which GMT second it gives. The other test splits times with GmtFields and rejoins them with
// GmtTimeOf, which must return the same number, and expects a month of 12 to be refused. Several
// spellings of one instant share t1994.
constexpr time64 t1994 = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT

struct DateCase {
    std::string strText;
    bool bRead;
    // Refused rows leave this at 0, and it is then not compared.
    time64 tExpected = 0;
};

TEST(CookieDateTest, ReadsTheFormsOfTheWeb) {
    // 1601 is read and 1600 refused; 29 February passes in 2000 but not in 1900.
    const std::vector<DateCase> cases = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", true, t1994},
        {"Sunday, 06-Nov-94 08:49:37 GMT", true, t1994},
        {"Sun Nov  6 08:49:37 1994", true, t1994},
        {"06 nov 1994 08:49:37", true, t1994},
        {"Sun, 06-NOVEMBER-1994 08:49:37GMT", true, t1994},  // runs on after a non-digit
        {"Thu, 01 Jan 1970 00:00:00 GMT", true, 0},
        {"Tue, 29 Feb 2000 12:00:00 GMT", true, 951825600},
        {"Tue, 01 Jan 69 00:00:00 GMT", true, 3124224000},  // 2069
        {"Thu, 01 Jan 70 00:00:01 GMT", true, 1},           // 1970
        {"Mon, 01 Jan 1601 00:00:00 GMT", true, -11644473600},
        // Refused: a field missing or out of range.
        {"", false},
        {"Sun, 06 Nov 1994 GMT", false},
        {"Sun, 06 1994 08:49:37 GMT", false},
        {"Sun, 31 Apr 1994 08:49:37 GMT", false},
        {"Sun, 29 Feb 1900 08:49:37 GMT", false},
        {"Sun, 06 Nov 1994 24:00:00 GMT", false},
        {"Sun, 06 Nov 1994 08:60:00 GMT", false},
        {"Sun, 06 Nov 1600 08:49:37 GMT", false},
        {"Sun, 06 Nov 19945 08:49:37 GMT", false},
        {"Sun, 006 Nov 1994 08:49:37 GMT", false},
        {"Sun, 00 Nov 1994 08:49:37 GMT", false},
        {"never", false},
    };
    for (const auto& [strText, bRead, tExpected] : cases) {
        SCOPED_TRACE(strText);
        // No row expects -1, so a parse that succeeds without writing t fails even where 0 is
        // expected.
        time64 t = -1;
        // A wrong verdict ends the test here, leaving later rows untried.
        ASSERT_EQ(ParseCookieDate(strText, &t), bRead);
        if (bRead) {
            EXPECT_EQ(t, tExpected);
        }
    }
}

TEST(CookieDateTest, GmtTimeOfIsTheInverseOfGmtFields) {
    // Besides the epoch, these include a leap day and a negative time, in 1601.
    for (time64 t :
         {time64{0}, t1994, time64{951825600}, time64{-11644473600}, time64{253402300799}}) {
        SCOPED_TRACE(t);
        CalendarFields fields;
        ASSERT_TRUE(GmtFields(t, &fields));
        time64 tBack = 0;
        ASSERT_TRUE(GmtTimeOf(fields, &tBack));
        EXPECT_EQ(tBack, t);
    }
    CalendarFields bad;
    bad.nMonth = 12;
    time64 t;
    EXPECT_FALSE(GmtTimeOf(bad, &t));
}

}  // namespace
