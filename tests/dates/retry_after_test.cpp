/*
 * Runs one table of Retry-After values through RetryAfterSeconds and compares the wait in seconds
 * with the expected one. The current time is passed in as a constant, so the results don't depend
 * on the clock. The whole table is repeated under three time zones by changing TZ for the process,
 * which is put back at the end.
 */
#include "dates/retry_after.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {

constexpr time64 tNow = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT

struct RetryCase {
    std::string strValue;
    // Seconds from tNow: 0 for a date already past, -1 for text that is neither form, and at most
    // 2147483648 for a longer run of digits.
    long nExpected;
};

// Dates expect their distance from tNow: 08:51:37 less 08:49:37 is 120, and second 60 counts as
// 08:50:00, giving 23.
const std::vector<RetryCase> g_cases = {
    // Delta-seconds.
    {"120", 120},
    {" 120\t", 120},
    {"0", 0},
    {"00012", 12},
    {"2147483647", 2147483647L},
    {"2147483648", 2147483648L},
    {"99999999999999999999999", 2147483648L},
    // IMF-fixdate.
    {"Sun, 06 Nov 1994 08:51:37 GMT", 120},
    {"Sun, 06 Nov 1994 08:49:37 GMT", 0},
    {"Sun, 06 Nov 1994 08:49:36 GMT", 0},
    {"Sat, 01 Jan 1994 00:00:00 GMT", 0},
    {"Mon, 07 Nov 1994 08:49:37 GMT", 86400},
    {"Wed, 01 Jan 2030 00:00:00 GMT", 1109344223},
    {"Thu, 29 Feb 1996 00:00:00 GMT", 41440223},
    {"Sun, 06 Nov 1994 08:49:60 GMT", 23},  // a leap second
    {"sun, 06 NOV 1994 08:51:37 gmt", 120},
    {"Fri, 06 Nov 1994 08:51:37 GMT", 120},  // the day name is not checked
    {"Sun, 6 Nov 1994 08:51:37 GMT", 120},
    // RFC 850: the two-digit year is the one within 50 years of now.
    {"Sunday, 06-Nov-94 08:51:37 GMT", 120},
    {"Wednesday, 01-Jan-30 00:00:00 GMT", 1109344223},
    {"Sunday, 06-Nov-44 08:49:37 GMT", 1577923200},  // 2044: fifty years ahead
    {"Monday, 06-Nov-45 08:49:37 GMT", 0},           // 1945
    // asctime.
    {"Sun Nov  6 08:51:37 1994", 120},
    {"Sun Nov 06 08:51:37 1994", 120},
    {"Sun Nov  7 08:49:37 1994", 86400},
    // Neither.
    {"", -1},
    {" \t ", -1},
    {"-1", -1},
    {"+5", -1},
    {"1.5", -1},
    {"12 s", -1},
    {"1 2", -1},
    {"soon", -1},
    {"6 Nov 1994", -1},
    {"Sun, 31 Nov 1994 08:49:37 GMT", -1},
    {"Tue, 29 Feb 1995 08:49:37 GMT", -1},
    {"Sun, 06 Nov 1994 24:00:00 GMT", -1},
    {"Sun, 06 Nov 1994 08:60:00 GMT", -1},
    {"Sun, 06 Nov 1994 08:49:37 UTC", -1},
    {"Sun, 06 Nov 1994 08:49:37", -1},
    {"Sun, 06 Nov 1994 08:49:37 GMT+1", -1},
    {"Sun, 06 Nov 94 08:49:37 GMT", -1},
    {"Sun, 06 Foo 1994 08:49:37 GMT", -1},
    {"Sun, 06 Nov 1994 8:49:37 GMT", -1},
    {"Sun,06 Nov 1994 08:49:37 GMT", -1},
    {"Sun, 06-Nov-94 08:49:37 GMT", -1},  // RFC 850 wants the whole day name
    {"Sun Nov 6 08:49:37 1994", -1},
    {"Sun Nov  6 08:49:37 94", -1},
};

// The dates are read as GMT whatever the local zone is.
TEST(RetryAfterTest, SecondsOrHttpDate) {
    const char* pszOld = std::getenv("TZ");
    // Copied before the loop, since setenv may invalidate what getenv returned; afterwards pszOld
    // serves only to tell unset from empty.
    const std::string strOld = pszOld != nullptr ? pszOld : "";
    // Kolkata is 5:30 ahead of GMT, so a date read as local time there would be 19800 seconds off.
    for (const char* pszTZ : {"UTC", "America/Los_Angeles", "Asia/Kolkata"}) {
        setenv("TZ", pszTZ, 1);
        tzset();
        for (const auto& [strValue, nExpected] : g_cases) {
            // Names the zone and value in a failure, as EXPECT_EQ lets the remaining rows run.
            SCOPED_TRACE(std::string(pszTZ) + ": " + strValue);
            EXPECT_EQ(RetryAfterSeconds(strValue, tNow), nExpected);
        }
    }
    if (pszOld != nullptr) {
        setenv("TZ", strOld.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    // The C library keeps the last zone until it rereads TZ, which would otherwise carry over into
    // later tests.
    tzset();
}

}  // namespace
