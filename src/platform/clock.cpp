#include "platform/clock.h"

#include <unistd.h>  // environ

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// The environment as it was when TZ was last looked up: its array, its size,
// its last entry and TZ's entry (or none). Setting, putting or removing a
// variable replaces or moves one of them, so while they all stand TZ is what
// it was, and the lookup (a scan of every variable, three times a link for a
// date in an answer) is skipped.
struct CEnvironmentMark {
    char** ppEnv = nullptr;
    std::size_t nCount = 0;
    const char* pszLast = nullptr;
    std::size_t nZone = 0;  // index of TZ's entry; nCount when there is none
    const char* pszZone = nullptr;

    bool Stands() const {
        return ppEnv != nullptr && environ == ppEnv && environ[nCount] == nullptr &&
               (nCount == 0 || environ[nCount - 1] == pszLast) &&
               (nZone == nCount || environ[nZone] == pszZone);
    }
    void Take() {
        ppEnv = environ;
        nCount = 0;
        nZone = 0;
        bool bFound = false;
        for (; ppEnv != nullptr && ppEnv[nCount] != nullptr; ++nCount) {
            if (!bFound && std::strncmp(ppEnv[nCount], "TZ=", 3) == 0) {
                nZone = nCount;
                bFound = true;
            }
        }
        if (!bFound) nZone = nCount;
        pszLast = nCount > 0 ? ppEnv[nCount - 1] : nullptr;
        pszZone = bFound ? ppEnv[nZone] : nullptr;
    }
};

// TZ may change while the program runs (tests set it). tzset is costly when TZ
// is unset (it reads the zone file each time), so it runs only after a change.
void ReloadZoneIfChanged() {
    static bool s_bLoaded = false;
    static std::string s_strTZ;
    static bool s_bHadTZ = false;
    static CEnvironmentMark s_mark;
    if (s_bLoaded && s_mark.Stands()) return;
    s_mark.Take();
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
