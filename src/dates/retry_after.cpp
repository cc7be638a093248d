/*
 * Turns a Retry-After value into a number of seconds to wait. RetryAfterSeconds trims blanks and
 * lets the first character decide: a digit means a plain count, anything else goes to
 * ReadHttpDate. That tries the three date forms in turn, each with a new CDateReader that steps
 * through the text from left to right and stops at the first mismatch. The fields land in an
 * HttpDate, are checked for range and become seconds since 1970, which are then compared with
 * tNow. Nothing is kept between calls.
 */
#include "dates/retry_after.h"

#include <cstdint>
#include <string_view>

#include "platform/clock.h"

namespace {

constexpr std::int64_t kMaxDelta = 2147483648;  // what an overflowing value counts as

const char* const g_apszDays[] = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                  "Friday", "Saturday", "Sunday"};
const char* const g_apszMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

inline bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
inline char ToLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ToLower(a[i]) != ToLower(b[i])) return false;
    }
    return true;
}

bool IsLeapYear(int nYear) {
    return nYear % 4 == 0 && (nYear % 100 != 0 || nYear % 400 == 0);
}

int DaysInMonth(int nYear, int nMonth) {
    static constexpr int anDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return nMonth == 1 && IsLeapYear(nYear) ? 29 : anDays[nMonth];
}

// Days from 1 January 1970 to the given date of the Gregorian calendar.
std::int64_t DaysFromCivil(std::int64_t nYear, int nMonth, int nDay) {
    // Years are counted from March, so that a leap day is the last day of its year; January and
    // February belong to the year before.
    nYear -= nMonth < 2 ? 1 : 0;
    // Division rounds toward zero, so a negative year is shifted first: January of year 0 becomes
    // year -1 and must fall in era -1.
    std::int64_t nEra = (nYear >= 0 ? nYear : nYear - 399) / 400;
    std::int64_t nYearOfEra = nYear - nEra * 400;
    std::int64_t nMonthFromMarch = (nMonth + 10) % 12;
    // The fraction gives the days before a month counted from March: 0 for March, 31 for April
    // (155 / 5), 61 for May (308 / 5).
    std::int64_t nDayOfYear = (153 * nMonthFromMarch + 2) / 5 + nDay - 1;
    std::int64_t nDayOfEra = nYearOfEra * 365 + nYearOfEra / 4 - nYearOfEra / 100 + nDayOfYear;
    // 400 years have 146097 days. 1 January 1970 is era 4, year 369, day 306: 584388 + 135080 -
    // 719468 = 0.
    return nEra * 146097 + nDayOfEra - 719468;
}

// The fields of one HTTP date.
struct HttpDate {
    int nYear = 0;
    int nMonth = 0;  // 0 = January
    int nDay = 0;
    int nHour = 0;
    int nMinute = 0;
    int nSecond = 0;
};

// Reads one date form from the front of the text; each step fails when the
// text does not go on as the form says.
class CDateReader {
  public:
    explicit CDateReader(std::string_view str) : m_str(str) {}

    bool AtEnd() const { return m_i == m_str.size(); }

    bool Char(char c) {
        if (m_i >= m_str.size() || m_str[m_i] != c) return false;
        ++m_i;
        return true;
    }

    // Exactly nMin to nMax digits.
    bool Number(int nMin, int nMax, int* pnValue) {
        int nValue = 0;
        int nDigits = 0;
        while (nDigits < nMax && m_i < m_str.size() && IsDigit(m_str[m_i])) {
            nValue = nValue * 10 + (m_str[m_i] - '0');
            ++m_i;
            ++nDigits;
        }
        *pnValue = nValue;
        // A further digit fails the field instead of being left for the next step: "123" read as
        // one or two digits is no 12. The position has moved even on failure, so a reader is not
        // reused for another form.
        return nDigits >= nMin && (m_i == m_str.size() || !IsDigit(m_str[m_i]));
    }

    // A day name: its first three letters, or the whole name.
    bool DayName(bool bLong) {
        for (const char* pszDay : g_apszDays) {
            std::string_view day = bLong ? std::string_view(pszDay) : std::string_view(pszDay, 3);
            // Near the end substr gives a shorter piece, which EqualNoCase rejects by its size.
            if (EqualNoCase(m_str.substr(m_i, day.size()), day)) {
                m_i += day.size();
                return true;
            }
        }
        return false;
    }

    bool Month(int* pnMonth) {
        for (int i = 0; i < 12; ++i) {
            if (EqualNoCase(m_str.substr(m_i, 3), g_apszMonths[i])) {
                m_i += 3;
                *pnMonth = i;
                return true;
            }
        }
        return false;
    }

    bool Word(std::string_view word) {
        if (!EqualNoCase(m_str.substr(m_i, word.size()), word)) return false;
        m_i += word.size();
        return true;
    }

    // hh:mm:ss
    bool Time(HttpDate* pDate) {
        return Number(2, 2, &pDate->nHour) && Char(':') && Number(2, 2, &pDate->nMinute) &&
               Char(':') && Number(2, 2, &pDate->nSecond);
    }

  private:
    std::string_view m_str;
    std::size_t m_i = 0;
};

// Sun, 06 Nov 1994 08:49:37 GMT
bool ReadImfFixdate(std::string_view str, HttpDate* pDate) {
    *pDate = HttpDate{};
    CDateReader r(str);
    return r.DayName(false) && r.Char(',') && r.Char(' ') && r.Number(1, 2, &pDate->nDay) &&
           r.Char(' ') && r.Month(&pDate->nMonth) && r.Char(' ') && r.Number(4, 4, &pDate->nYear) &&
           r.Char(' ') && r.Time(pDate) && r.Char(' ') && r.Word("GMT") && r.AtEnd();
}

// Sunday, 06-Nov-94 08:49:37 GMT; the year is left in two digits.
bool ReadRfc850(std::string_view str, HttpDate* pDate) {
    *pDate = HttpDate{};
    CDateReader r(str);
    return r.DayName(true) && r.Char(',') && r.Char(' ') && r.Number(1, 2, &pDate->nDay) &&
           r.Char('-') && r.Month(&pDate->nMonth) && r.Char('-') && r.Number(2, 2, &pDate->nYear) &&
           r.Char(' ') && r.Time(pDate) && r.Char(' ') && r.Word("GMT") && r.AtEnd();
}

// Sun Nov  6 08:49:37 1994
bool ReadAsctime(std::string_view str, HttpDate* pDate) {
    *pDate = HttpDate{};
    CDateReader r(str);
    if (!(r.DayName(false) && r.Char(' ') && r.Month(&pDate->nMonth) && r.Char(' '))) {
        return false;
    }
    // The second space stands for the missing tens digit, so exactly one digit may follow it;
    // without it the day needs two.
    bool bDay = r.Char(' ') ? r.Number(1, 1, &pDate->nDay) : r.Number(2, 2, &pDate->nDay);
    return bDay && r.Char(' ') && r.Time(pDate) && r.Char(' ') && r.Number(4, 4, &pDate->nYear) &&
           r.AtEnd();
}

// The year within 50 years of now that ends in the two digits.
int FullYear(int nTwoDigits, time64 tNow) {
    CalendarFields now;
    GmtFields(tNow, &now);
    // Start in the current century, then shift by 100 if needed. In 2020, 94 gives 2094, past
    // 2070, so 1994; in 2060, 05 gives 2005, so 2105.
    int nYear = now.nYear - now.nYear % 100 + nTwoDigits;
    if (nYear > now.nYear + 50) {
        nYear -= 100;
    } else if (nYear <= now.nYear - 50) {
        nYear += 100;
    }
    return nYear;
}

bool ReadHttpDate(std::string_view str, time64 tNow, time64* pt) {
    HttpDate date;
    if (ReadRfc850(str, &date)) {
        // The century must be known before the day check below, since 29 February depends on the
        // full year.
        date.nYear = FullYear(date.nYear, tNow);
    } else if (!ReadImfFixdate(str, &date) && !ReadAsctime(str, &date)) {
        return false;
    }
    // Number reads no sign, so only the day needs a lower bound. Second 60 admits a leap second
    // and counts as the next minute's first.
    if (date.nDay < 1 || date.nDay > DaysInMonth(date.nYear, date.nMonth) || date.nHour > 23 ||
        date.nMinute > 59 || date.nSecond > 60) {
        return false;
    }
    *pt = DaysFromCivil(date.nYear, date.nMonth, date.nDay) * 86400 + date.nHour * 3600 +
          date.nMinute * 60 + date.nSecond;
    return true;
}

}  // namespace

long RetryAfterSeconds(const std::string& strValue, time64 tNow) {
    const char* const pszBlanks = " \t\r\n";
    std::size_t nFirst = strValue.find_first_not_of(pszBlanks);
    if (nFirst == std::string::npos) return -1;
    std::size_t nLast = strValue.find_last_not_of(pszBlanks);
    std::string_view value = std::string_view(strValue).substr(nFirst, nLast - nFirst + 1);

    if (IsDigit(value[0])) {
        std::int64_t nSeconds = 0;
        for (char c : value) {
            if (!IsDigit(c)) return -1;
            // Growth stops at the limit, so a long run of digits cannot overflow: the largest
            // value reached is 21474836479. The loop still goes on, because a later non-digit
            // makes the value unreadable.
            if (nSeconds < kMaxDelta) nSeconds = nSeconds * 10 + (c - '0');
        }
        return static_cast<long>(nSeconds < kMaxDelta ? nSeconds : kMaxDelta);
    }
    time64 t = 0;
    if (!ReadHttpDate(value, tNow, &t)) return -1;
    // A past date gives 0 rather than a negative difference, which could be mistaken for the -1 of
    // an unreadable value.
    return t > tNow ? static_cast<long>(t - tNow) : 0;
}
