/*
 * Cuts the text into tokens and offers each to the readers in turn until one takes it; a token
 * that none takes, such as a day name, is passed over. A field once found is not offered another
 * token, so the first match wins. The readers hand back their values only on success, so a token
 * that fails one form leaves nothing behind for the next. GmtTimeOf has the last word on the
 * finished fields.
 */
#include "dates/cookie_date.h"

#include <vector>

#include "dates/gmt_time.h"
#include "platform/clock.h"
#include "platform/text.h"

namespace {

using sv = std::string_view;

// ':' (0x3A) falls between two of the ranges, so a time stays one token; bytes from 0x80 up are no
// delimiters either.
bool IsDelimiter(unsigned char c) {
    return c == 0x09 || (c >= 0x20 && c <= 0x2F) || (c >= 0x3B && c <= 0x40) ||
           (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E);
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// 1 to nMax digits at *pn in token, then the end or a non-digit; their value.
bool ReadDigits(sv token, std::size_t* pn, std::size_t nMin, std::size_t nMax, int* pnValue) {
    std::size_t n = *pn;
    int nValue = 0;
    while (n < token.size() && IsDigit(token[n]) && n - *pn < nMax) {
        nValue = nValue * 10 + (token[n] - '0');
        ++n;
    }
    if (n - *pn < nMin) return false;
    // "1994" read with nMax 2 stops after "19" and fails here, which keeps a four-digit year from
    // being taken as the day.
    if (n < token.size() && IsDigit(token[n])) return false;  // more digits than nMax
    *pn = n;
    *pnValue = nValue;
    return true;
}

bool ReadTime(sv token, CalendarFields* pFields) {
    std::size_t n = 0;
    int nHour, nMinute, nSecond;
    if (!ReadDigits(token, &n, 1, 2, &nHour) || n >= token.size() || token[n++] != ':')
        return false;
    if (!ReadDigits(token, &n, 1, 2, &nMinute) || n >= token.size() || token[n++] != ':')
        return false;
    if (!ReadDigits(token, &n, 1, 2, &nSecond)) return false;
    pFields->nHour = nHour;
    pFields->nMinute = nMinute;
    pFields->nSecond = nSecond;
    return true;
}

bool ReadNumber(sv token, std::size_t nMin, std::size_t nMax, int* pnValue) {
    std::size_t n = 0;
    return ReadDigits(token, &n, nMin, nMax, pnValue);
}

bool ReadMonth(sv token, int* pnMonth) {
    static constexpr const char* kMonths[12] = {"jan", "feb", "mar", "apr", "may", "jun",
                                                "jul", "aug", "sep", "oct", "nov", "dec"};
    if (token.size() < 3) return false;
    for (int i = 0; i < 12; ++i) {
        if (EqualNoCase(token.substr(0, 3), kMonths[i])) {
            *pnMonth = i;
            return true;
        }
    }
    return false;
}

}  // namespace

bool ParseCookieDate(std::string_view strText, time64* pt) {
    CalendarFields fields;
    bool bTime = false, bDay = false, bMonth = false, bYear = false;
    int nYear = 0;
    std::size_t n = 0;
    while (n < strText.size()) {
        while (n < strText.size() && IsDelimiter(static_cast<unsigned char>(strText[n])))
            ++n;
        std::size_t nStart = n;
        while (n < strText.size() && !IsDelimiter(static_cast<unsigned char>(strText[n])))
            ++n;
        sv token = strText.substr(nStart, n - nStart);
        if (token.empty()) break;
        // The order matters where forms overlap: "94" fits day and year alike, and is the day as
        // long as none has been found. "08:49", without seconds, is no time and can be read as day
        // 8.
        if (!bTime && ReadTime(token, &fields)) {
            bTime = true;
        } else if (!bDay && ReadNumber(token, 1, 2, &fields.nDay)) {
            bDay = true;
        } else if (!bMonth && ReadMonth(token, &fields.nMonth)) {
            bMonth = true;
        } else if (!bYear && ReadNumber(token, 2, 4, &nYear)) {
            bYear = true;
        }
    }
    if (!bTime || !bDay || !bMonth || !bYear) return false;
    // At most one of these two steps applies: 94 becomes 1994, which the second test lets pass. A
    // year of 100 to 999 stays as it is and fails the 1601 limit.
    if (nYear >= 70 && nYear <= 99) nYear += 1900;
    if (nYear >= 0 && nYear <= 69) nYear += 2000;
    if (nYear < 1601) return false;
    fields.nYear = nYear;
    return GmtTimeOf(fields, pt);
}
