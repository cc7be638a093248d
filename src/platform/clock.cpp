#include "platform/clock.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace {

std::function<time64()>& TestClock() {
    static std::function<time64()> s_fnNow;
    return s_fnNow;
}

// False for a year beyond an int: the C library counts years from 1900.
bool CopyFields(const std::tm& tm, CalendarFields* pFields) {
    if (tm.tm_year > INT_MAX - 1900) return false;
    pFields->nSecond = tm.tm_sec;
    pFields->nMinute = tm.tm_min;
    pFields->nHour = tm.tm_hour;
    pFields->nDay = tm.tm_mday;
    pFields->nMonth = tm.tm_mon;
    pFields->nYear = tm.tm_year + 1900;
    pFields->nWeekday = tm.tm_wday;
    pFields->bDaylight = tm.tm_isdst > 0;
    return true;
}

// TZ may change while the program runs (tests set it). tzset is costly when TZ
// is unset (it reads the zone file each time), so it runs only after a change.
void ReloadZoneIfChanged() {
    static bool s_bLoaded = false;
    static std::string s_strTZ;
    static bool s_bHadTZ = false;
    const char* pszTZ = std::getenv("TZ");
    bool bHasTZ = pszTZ != nullptr;
    if (s_bLoaded && bHasTZ == s_bHadTZ && (!bHasTZ || s_strTZ == pszTZ)) return;
    tzset();
    s_bLoaded = true;
    s_bHadTZ = bHasTZ;
    s_strTZ = bHasTZ ? pszTZ : "";
}

}  // namespace

time64 CurrentTime() {
    if (TestClock()) return TestClock()();
    return static_cast<time64>(std::time(nullptr));
}

void SetClockForTesting(std::function<time64()> fnNow) {
    TestClock() = std::move(fnNow);
}

bool LocalFields(time64 t, CalendarFields* pFields) {
    ReloadZoneIfChanged();
    std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm{};
    return localtime_r(&tt, &tm) != nullptr && CopyFields(tm, pFields);
}

bool GmtFields(time64 t, CalendarFields* pFields) {
    std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm{};
    return gmtime_r(&tt, &tm) != nullptr && CopyFields(tm, pFields);
}

double DiffTime(time64 tEnd, time64 tStart) {
    time64 nDiff = 0;
    if (!__builtin_sub_overflow(tEnd, tStart, &nDiff)) return static_cast<double>(nDiff);
    // Only times of opposite signs are this far apart: the difference of their
    // doubles has no cancellation and keeps the sign.
    return static_cast<double>(tEnd) - static_cast<double>(tStart);
}

std::string DateText(time64 t) {
    static const char* const s_days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const s_months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    CalendarFields f;
    // A time the calendar cannot hold shows as the epoch's fields rather than garbage.
    if (!LocalFields(t, &f)) f = CalendarFields{};
    char sz[64];
    std::snprintf(sz, sizeof sz, "%s %s %02d %02d:%02d:%02d %d\n", s_days[f.nWeekday % 7],
                  s_months[f.nMonth % 12], f.nDay, f.nHour, f.nMinute, f.nSecond, f.nYear);
    return sz;
}
