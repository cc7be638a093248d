/*
 * Reads ISO 8601 text in two passes and writes a time back in the same form. ReadShape moves a
 * cursor over the trimmed text and fills IsoFields, judging the shape alone; ReadIsoDate then
 * checks the values, which is how a wrong shape (notIso) is told from a date that does not exist
 * (impossible). Fields without a zone go through LocalTime, while those with one are plain
 * arithmetic less the offset. *pt is set only for IsoDate::date.
 */
#include "dates/iso_date.h"

#include <cstdio>

#include "dates/date_parser.h"
#include "dates/local_time.h"
#include "platform/clock.h"

namespace {

inline bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
inline bool IsSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Reads the text from the front; every step is false when the text is not
// what it asks for.
class CIsoCursor {
  public:
    explicit CIsoCursor(std::string_view text) : m_text(text) {}

    bool AtEnd() const { return m_i == m_text.size(); }

    // Exactly nDigits digits.
    bool Digits(int nDigits, int* pnValue) {
        // A failure leaves *pnValue alone but not the position: digits already passed stay
        // consumed, so a caller must give up the text rather than try another form.
        int nValue = 0;
        for (int i = 0; i < nDigits; ++i, ++m_i) {
            if (AtEnd() || !IsDigit(m_text[m_i])) return false;
            nValue = nValue * 10 + (m_text[m_i] - '0');
        }
        *pnValue = nValue;
        return true;
    }

    // The next character when it is one of pszChars.
    bool Take(const char* pszChars, char* pc = nullptr) {
        // Nothing is consumed unless a character matches, which lets callers use this for optional
        // parts such as the seconds.
        if (AtEnd()) return false;
        for (const char* p = pszChars; *p != '\0'; ++p) {
            if (m_text[m_i] == *p) {
                if (pc != nullptr) *pc = *p;
                ++m_i;
                return true;
            }
        }
        return false;
    }

    // One digit or more.
    bool SkipDigits() {
        const std::size_t iStart = m_i;
        while (!AtEnd() && IsDigit(m_text[m_i]))
            ++m_i;
        return m_i > iStart;
    }

  private:
    // A view, so the text must outlive the cursor. m_i is the next unread character and never
    // passes the end.
    std::string_view m_text;
    std::size_t m_i = 0;
};

// The defaults stand for whatever the text leaves out: "2026-12" keeps day 1 and 00:00:00.
struct IsoFields {
    int nYear = 0, nMonth = 1, nDay = 1;  // month from 1
    int nHour = 0, nMinute = 0, nSecond = 0;
    // Kept apart from the offset because "+00:00" and no zone at all both leave the offset 0.
    bool bZone = false;
    int nZoneSign = 1, nZoneHours = 0, nZoneMinutes = 0;
};

// The zone after the time: Z, or an offset.
bool ReadZone(CIsoCursor* pCursor, IsoFields* pFields) {
    char cSign = 0;
    if (pCursor->Take("Zz")) {
        pFields->bZone = true;
        return true;
    }
    if (!pCursor->Take("+-", &cSign)) return false;
    pFields->bZone = true;
    pFields->nZoneSign = cSign == '-' ? -1 : 1;
    if (!pCursor->Digits(2, &pFields->nZoneHours)) return false;
    if (pCursor->AtEnd()) return true;
    // The colon is optional, so the result is ignored: "+01:00" and "+0100" go on alike, but
    // "+01:" fails for want of minutes.
    pCursor->Take(":");
    return pCursor->Digits(2, &pFields->nZoneMinutes);
}

// The shape only: false for a text that is not one of the forms.
bool ReadShape(std::string_view text, IsoFields* pFields) {
    CIsoCursor cursor(text);
    if (!cursor.Digits(4, &pFields->nYear) || !cursor.Take("-") ||
        !cursor.Digits(2, &pFields->nMonth))
        return false;
    if (cursor.AtEnd()) return true;
    if (!cursor.Take("-") || !cursor.Digits(2, &pFields->nDay)) return false;
    if (cursor.AtEnd()) return true;
    if (!cursor.Take("Tt ") || !cursor.Digits(2, &pFields->nHour) || !cursor.Take(":") ||
        !cursor.Digits(2, &pFields->nMinute))
        return false;
    if (cursor.Take(":")) {
        if (!cursor.Digits(2, &pFields->nSecond)) return false;
        // A separator must have a digit after it; the fraction is then dropped, not rounded.
        if (cursor.Take(".,") && !cursor.SkipDigits()) return false;
    }
    if (cursor.AtEnd()) return true;
    return ReadZone(&cursor, pFields) && cursor.AtEnd();
}

}  // namespace

IsoDate ReadIsoDate(std::string_view text, time64* pt) {
    while (!text.empty() && IsSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsSpace(text.back()))
        text.remove_suffix(1);
    IsoFields f;
    if (!ReadShape(text, &f)) return IsoDate::notIso;
    const int nMonth = f.nMonth - 1;
    if (f.nYear < 1 || f.nDay < 1 || f.nDay > DaysInMonth(f.nYear, nMonth) || f.nHour > 23 ||
        f.nMinute > 59 || f.nSecond > 59 || f.nZoneHours > 23 || f.nZoneMinutes > 59)
        return IsoDate::impossible;
    if (!f.bZone) {
        *pt = LocalTime(f.nYear, nMonth, f.nDay, f.nHour, f.nMinute, f.nSecond);
        return IsoDate::date;
    }
    // The sign covers hours and minutes together, so "-05:30" is -19800. Subtracting the offset
    // gives GMT: 08:30+01:00 is 30600 - 3600 = 27000, or 07:30.
    const time64 tOffset = f.nZoneSign * (time64{f.nZoneHours} * 3600 + f.nZoneMinutes * 60);
    *pt = CivilDays(f.nYear, nMonth, f.nDay) * 86400 + (time64{f.nHour} * 60 + f.nMinute) * 60 +
          f.nSecond - tOffset;
    return IsoDate::date;
}

std::string IsoDateText(time64 t) {
    char sz[64];
    CalendarFields f;
    const time64 tOffset = LocalOffset(t);
    // These are the limits of what can be read back: a year has exactly four digits and is not
    // 0000, and an offset has no place for seconds.
    if (LocalFields(t, &f) && f.nYear >= 1 && f.nYear <= 9999 && tOffset % 60 == 0) {
        // Made positive before it is split, so the sign is written once: -12600 gives 210 minutes
        // and "-03:30".
        const time64 tMinutes = (tOffset < 0 ? -tOffset : tOffset) / 60;
        std::snprintf(sz, sizeof sz, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", f.nYear,
                      f.nMonth + 1, f.nDay, f.nHour, f.nMinute, f.nSecond, tOffset < 0 ? '-' : '+',
                      static_cast<int>(tMinutes / 60), static_cast<int>(tMinutes % 60));
        return sz;
    }
    if (!GmtFields(t, &f) || f.nYear < 1 || f.nYear > 9999) f = CalendarFields{};
    std::snprintf(sz, sizeof sz, "%04d-%02d-%02dT%02d:%02d:%02dZ", f.nYear, f.nMonth + 1, f.nDay,
                  f.nHour, f.nMinute, f.nSecond);
    return sz;
}
