#include "dates/local_time.h"

#include "dates/date_parser.h"
#include "platform/clock.h"

namespace {

// The fields as if they were GMT.
time64 FieldSeconds(int nYear, int nMonth, int nDay, int nHour, int nMinute, int nSecond) {
    return CivilDays(nYear, nMonth, nDay) * 86400 + (time64{nHour} * 60 + nMinute) * 60 + nSecond;
}

}  // namespace

time64 LocalOffset(time64 t) {
    CalendarFields f;
    if (!LocalFields(t, &f)) return 0;
    return FieldSeconds(f.nYear, f.nMonth, f.nDay, f.nHour, f.nMinute, f.nSecond) - t;
}

time64 LocalTime(int nYear, int nMonth, int nDay, int nHour, int nMinute, int nSecond) {
    const time64 tFields = FieldSeconds(nYear, nMonth, nDay, nHour, nMinute, nSecond);
    // No zone is more than a day from GMT, so the offsets a day either side
    // are those before and after any change near these fields.
    const time64 tBefore = LocalOffset(tFields - 86400);
    bool bFound = false;
    time64 tBest = 0;
    for (time64 tOffset : {tBefore, LocalOffset(tFields), LocalOffset(tFields + 86400)}) {
        const time64 t = tFields - tOffset;
        if (LocalOffset(t) == tOffset && (!bFound || t < tBest)) {
            tBest = t;
            bFound = true;
        }
    }
    return bFound ? tBest : tFields - tBefore;
}
