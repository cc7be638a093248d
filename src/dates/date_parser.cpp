/*
 * Reads free-form date text in two stages. CDateScanner walks the text once and sorts what it
 * finds into DateFields: months, pm, time-of-day parts, and numbers whose meaning is still open.
 * ReadDate then settles each field, from the eight-digit form, the open numbers in turn, or a
 * default, and only after that adjusts pm and the century. ParseDateFields turns the result into a
 * time without rejecting anything; whether the fields were possible is told by the flags beside
 * it.
 */
#include "dates/date_parser.h"

#include <cstdint>
#include <string_view>

#include "platform/clock.h"

namespace {

constexpr int kMaxNumbers = 10;
constexpr int kMaxDigits = 8;

// The index is the month, 0 for January; the empty last entry ends the search in ReadWord. Every
// name has the three letters compared there.
const char* const g_apszMonths[] = {
    "january", "february",  "march",   "april",    "may",      "june", "july",
    "august",  "september", "october", "november", "december", "",
};

// Days before each month in a common year.
constexpr int g_anDaysBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

inline bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
inline bool IsLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
inline bool IsSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}
inline char ToLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// One call's parse state; -1 is "not set".
struct DateFields {
    int nYear = -1;
    int nMonth = -1;  // 0 = January
    int nDay = -1;
    int nHour = -1;
    int nMinute = -1;
    int nSecond = -1;
    int nPacked = -1;  // the last run of exactly eight digits, YYMMDDHH
    int anNumbers[kMaxNumbers] = {};
    int nNumbers = 0;
    int nDropped = 0;  // numbers past the tenth, time-of-day parts past the third
    bool bPm = false;
};

// Walks the text once and fills the fields it names.
class CDateScanner {
  public:
    CDateScanner(const char* pszText, DateFields* pFields) : m_p(pszText), m_pFields(pFields) {}

    void Scan() {
        while (IsSpace(*m_p))
            ++m_p;
        while (*m_p != '\0') {
            // Each branch moves m_p on by at least one character, so the walk ends; none steps
            // past the closing zero.
            if (*m_p == ':' || IsDigit(*m_p)) {
                ReadNumber();
            } else if (IsLetter(*m_p)) {
                ReadWord();
            } else {
                ++m_p;
            }
        }
    }

  private:
    // At most eight digits; a ninth starts a new number.
    int ReadDigits(int* pnDigits) {
        // Eight digits, at most 99999999, fit an int. The digits after them are left for the next
        // ReadNumber call.
        int nValue = 0;
        int nDigits = 0;
        while (nDigits < kMaxDigits && IsDigit(*m_p)) {
            nValue = nValue * 10 + (*m_p - '0');
            ++m_p;
            ++nDigits;
        }
        *pnDigits = nDigits;
        return nValue;
    }

    // A colon on either side makes the number a time-of-day part.
    void ReadNumber() {
        // A colon after the digits is only looked at, not consumed, so the next call finds it as
        // its colon before: in "12:30" the first call sets hour 12, the second starts at ":30" and
        // sets minute 30. A colon with no digits after it counts as 0, so "12:" is hour 12, minute
        // 0.
        bool bColonBefore = *m_p == ':';
        if (bColonBefore) ++m_p;
        int nDigits = 0;
        int nValue = ReadDigits(&nDigits);
        if (nDigits == kMaxDigits) m_pFields->nPacked = nValue;
        if (!bColonBefore && *m_p != ':') {
            if (m_pFields->nNumbers < kMaxNumbers) {
                m_pFields->anNumbers[m_pFields->nNumbers++] = nValue;
            } else {
                ++m_pFields->nDropped;
            }
        } else if (m_pFields->nHour == -1) {
            m_pFields->nHour = nValue;
        } else if (m_pFields->nMinute == -1) {
            m_pFields->nMinute = nValue;
        } else if (m_pFields->nSecond == -1) {
            m_pFields->nSecond = nValue;
        } else {
            ++m_pFields->nDropped;
        }
    }

    // Read whole however long; only "pm"/"p.m." and the first three
    // characters matter, so only the first four are kept.
    void ReadWord() {
        char achWord[4] = {};
        std::size_t nLength = 0;
        // A '.' continues a word but does not start one, which keeps "p.m." in one piece; the full
        // length is still counted, so longer words are not taken for pm.
        for (; IsLetter(*m_p) || *m_p == '.'; ++m_p, ++nLength) {
            if (nLength < sizeof achWord) achWord[nLength] = ToLower(*m_p);
        }
        std::string_view word(achWord, nLength < sizeof achWord ? nLength : sizeof achWord);
        if ((nLength == 2 && word == "pm") || (nLength == 4 && word == "p.m.")) {
            m_pFields->bPm = true;
            return;
        }
        if (nLength < 3) return;
        for (int i = 0; g_apszMonths[i][0] != '\0'; ++i) {
            if (word.substr(0, 3) == std::string_view(g_apszMonths[i], 3)) {
                m_pFields->nMonth = i;
                return;
            }
        }
    }

    const char* m_p;
    DateFields* m_pFields;
};

// Leap years from 1 to nYear.
inline std::int64_t LeapYearsUpTo(std::int64_t nYear) {
    return nYear / 4 - nYear / 100 + nYear / 400;
}

// The sum of DaysInYear over 1970 .. nYear-1, without a loop over the years.
std::int64_t DaysBeforeYear(std::int64_t nYear) {
    // For 2000: 365 * 30 = 10950, plus the leap years up to 1999 (484) less those up to 1969
    // (477), gives 10957 days.
    return 365 * (nYear - 1970) + LeapYearsUpTo(nYear - 1) - LeapYearsUpTo(1969);
}

}  // namespace

int DaysInYear(int nYear) {
    return (nYear % 4 == 0 && (nYear % 100 != 0 || nYear % 400 == 0)) ? 366 : 365;
}

int DaysInMonth(int nYear, int nMonth) {
    static constexpr int s_anDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // With 0 days no day of the month can pass ReadDate's range test, so a wrong month makes the
    // whole date out of range.
    if (nMonth < 0 || nMonth > 11) return 0;
    return nMonth == 1 && DaysInYear(nYear) == 366 ? 29 : s_anDays[nMonth];
}

std::int64_t CivilDays(int nYear, int nMonth, int nDay) {
    std::int64_t nDays = DaysBeforeYear(nYear);
    if (DaysInYear(nYear) == 366 && nMonth >= 2) nDays += 1;
    if (nMonth >= 0 && nMonth <= 11) nDays += g_anDaysBefore[nMonth];
    return nDays + nDay - 1;
}

time64 ZoneOffset() {
    CalendarFields local;
    CalendarFields gmt;
    LocalFields(0, &local);
    GmtFields(0, &gmt);
    // At the epoch GMT stands at hour 0 of 1 January, so a local day that differs is the day
    // before, west of Greenwich. Five hours west, local time is 19:00: 0 - 19 + 24 = 5 hours. One
    // hour east it is 01:00 on the same day: 0 - 1 = -1.
    time64 nHours = gmt.nHour - local.nHour;
    if (gmt.nDay != local.nDay) nHours += 24;
    return nHours * 3600;
}

// The named flags are set only from the text, not from a default. "Thu Aug 17 12:30:45 1995" scans
// to month 7, the time and the free numbers 17 and 1995, which then fill day and year.
DateReading ReadDate(const char* pszText, time64 tNow) {
    DateFields f;
    CalendarFields now;
    LocalFields(tNow, &now);

    CDateScanner(pszText != nullptr ? pszText : "", &f).Scan();

    // What the text names itself; the steps below fill the rest.
    bool bYear = false, bMonth = f.nMonth != -1, bDay = false;
    bool bTime = f.nHour != -1 || f.nMinute != -1 || f.nSecond != -1;

    int nNextFree = 0;
    if (f.nPacked != -1) {
        // 95081712 splits into year 95, month 8 - 1 = 7, day 17 and hour 12; these replace a month
        // word or an hour found by the scan.
        f.nYear = f.nPacked / 1000000;
        f.nMonth = (f.nPacked % 1000000) / 10000 - 1;
        f.nDay = (f.nPacked % 10000) / 100;
        f.nHour = f.nPacked % 100;
        // When the eight digits stand alone they are also the first free number; without this step
        // they would be used again as the minute.
        if (f.nNumbers > 0) nNextFree = 1;
        bYear = bMonth = bDay = bTime = true;
    }
    // Filling the date from today leaves the hour as the first open field, so "5 pm" takes 5 there
    // and becomes 17:00 today. The named flags stay false for the date.
    if (f.nNumbers == 1 && f.nYear == -1 && f.nMonth == -1 && f.nDay == -1) {
        f.nYear = now.nYear;
        f.nMonth = now.nMonth;
        f.nDay = now.nDay;
    }

    // Each open field takes the next free number, else its default; a field
    // filled by an earlier row counts as set for the later ones.
    auto fnTakeFree = [&](int* pnField, bool* pbNamed) {
        if (nNextFree >= f.nNumbers) return false;
        *pnField = f.anNumbers[nNextFree++];
        *pbNamed = true;
        return true;
    };
    if (f.nMonth == -1) {
        if (fnTakeFree(&f.nMonth, &bMonth)) {
            f.nMonth -= 1;
        } else {
            // A text with a time but no date means today, so the month comes from now; with
            // neither, the year starts at January. The day below follows the same rule.
            bool bNoTime = f.nDay == -1 && f.nHour == -1 && f.nMinute == -1 && f.nSecond == -1;
            f.nMonth = bNoTime ? 0 : now.nMonth;
        }
    }
    if (f.nDay == -1 && !fnTakeFree(&f.nDay, &bDay)) {
        f.nDay = (f.nHour == -1 && f.nMinute == -1 && f.nSecond == -1) ? 1 : now.nDay;
    }
    if (f.nYear == -1 && !fnTakeFree(&f.nYear, &bYear)) f.nYear = now.nYear;
    if (f.nHour == -1 && !fnTakeFree(&f.nHour, &bTime)) {
        f.nHour = (f.nMinute == -1 && f.nSecond == -1) ? 0 : now.nHour;
    }
    if (f.nMinute == -1 && !fnTakeFree(&f.nMinute, &bTime)) {
        f.nMinute = f.nSecond != -1 ? now.nMinute : 0;
    }
    if (f.nSecond == -1 && !fnTakeFree(&f.nSecond, &bTime)) f.nSecond = 0;

    // 12 pm stays 12. The default hour is raised as well: "Aug 17 pm" names no hour and becomes
    // 12:00.
    if (f.bPm && f.nHour < 12) f.nHour += 12;
    // Must be taken before the next line changes the year: 1950 becomes 3850, which would pass the
    // test against 9999.
    const bool bCenturyGuessed = bYear && f.nYear >= 100 && f.nYear < 1970;
    if (f.nYear < 1970) f.nYear += f.nYear < 70 ? 2000 : 1900;

    DateReading reading;
    reading.nYear = f.nYear;
    reading.nMonth = f.nMonth;
    reading.nDay = f.nDay;
    reading.nHour = f.nHour;
    reading.nMinute = f.nMinute;
    reading.nSecond = f.nSecond;
    reading.bYearNamed = bYear;
    reading.bDateNamed = bYear || bMonth || bDay;
    reading.bTimeNamed = bTime;
    reading.bInRange = !bCenturyGuessed && f.nYear <= 9999 && f.nDay >= 1 &&
                       f.nDay <= DaysInMonth(f.nYear, f.nMonth) && f.nHour >= 0 && f.nHour <= 23 &&
                       f.nMinute >= 0 && f.nMinute <= 59 && f.nSecond >= 0 && f.nSecond <= 59;
    reading.bAllNumbersUsed = f.nDropped == 0 && nNextFree == f.nNumbers;

    reading.tTime = ParseDateFields(f.nYear, f.nMonth, f.nDay, f.nHour, f.nMinute, f.nSecond);
    return reading;
}

// Fields may be far out of range, as a number can have eight digits; hours are widened before
// multiplying because 99999999 * 60 does not fit a 32-bit int. Excess simply counts on: 31
// February 2026 becomes 3 March.
time64 ParseDateFields(int nYear, int nMonth, int nDay, int nHour, int nMinute, int nSecond) {
    // A month outside 0..11 adds no month days; the leap day still counts from March.
    time64 t = CivilDays(nYear, nMonth, nDay) * 86400 +
               (static_cast<time64>(nHour) * 60 + nMinute) * 60 + nSecond;
    // Summer time is asked for only after the zone is applied, since the answer depends on the
    // instant. One hour east, 12:30 in August becomes 11:30 GMT, then 10:30 if summer time holds
    // there. If LocalFields fails, the standard-time value stands.
    t += ZoneOffset();
    CalendarFields local;
    if (LocalFields(t, &local) && local.bDaylight) t -= 3600;
    return t;
}

time64 ParseDate(const char* pszText) {
    return ReadDate(pszText, CurrentTime()).tTime;
}
