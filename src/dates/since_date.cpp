/*
 * Turns a typed date into a time by trying three readers in turn, then finds a wording that the
 * date field reads as that same time. ParseSince asks for ISO 8601, then the relative words, then
 * the date field's own forms; a reader that knows the form but not the value ends the search, so
 * that a later one cannot give the text another meaning. ReadSinceOption takes the clock once for
 * both steps, because relative words and dates without a year depend on it.
 */
#include "dates/since_date.h"

#include <string_view>
#include <vector>

#include "dates/date_field.h"
#include "dates/date_parser.h"
#include "dates/iso_date.h"
#include "dates/local_time.h"
#include "platform/clock.h"

namespace {

// The limit also keeps the arithmetic within an int: 999999 weeks are 6999993 days.
constexpr int kMaxCountDigits = 6;  // "999999 days ago" is some 2700 years back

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

// The words between blanks, in lower case.
std::vector<std::string> BlankWords(const std::string& strText) {
    std::vector<std::string> words;
    std::string strWord;
    // The added blank ends the last word, which would otherwise never be stored.
    for (char c : strText + ' ') {
        if (!IsSpace(c)) {
            strWord += ToLower(c);
        } else if (!strWord.empty()) {
            words.push_back(strWord);
            strWord.clear();
        }
    }
    return words;
}

// A prefix of three letters or more of one of the names.
bool IsNameStart(std::string_view word, const char* const* ppszNames) {
    // The word must already be in lower case. "sept" matches "september", but "mayo" does not
    // match "may", since the shorter name is compared whole.
    if (word.size() < 3) return false;
    for (; *ppszNames != nullptr; ++ppszNames) {
        if (std::string_view(*ppszNames).substr(0, word.size()) == word) return true;
    }
    return false;
}

// What the words of a date-field form say, read as the date parser reads
// words (runs of letters and full stops).
struct FormWords {
    bool bKnown = true;  // every word is one the date can have
    bool bGmt = false;
    bool bAm = false;
    bool bPm = false;
};

FormWords ReadFormWords(const std::string& strText) {
    static const char* const s_apszMonths[] = {
        "january", "february",  "march",   "april",    "may",      "june", "july",
        "august",  "september", "october", "november", "december", nullptr};
    static const char* const s_apszDays[] = {"sunday",   "monday", "tuesday",  "wednesday",
                                             "thursday", "friday", "saturday", nullptr};
    FormWords words;
    // No step in the loop header: each pass either skips one character or consumes a whole word.
    for (std::size_t i = 0; i < strText.size();) {
        if (!IsLetter(strText[i])) {
            ++i;
            continue;
        }
        std::string strWord;
        for (; i < strText.size() && (IsLetter(strText[i]) || strText[i] == '.'); ++i)
            strWord += ToLower(strText[i]);
        if (strWord == "am" || strWord == "a.m.") {
            words.bAm = true;
            continue;
        }
        if (strWord == "pm" || strWord == "p.m.") {
            words.bPm = true;
            continue;
        }
        if (strWord == "gmt" || strWord == "utc" || strWord == "ut") {
            words.bGmt = true;
            continue;
        }
        std::string_view name(strWord);
        // Full stops at the end are an abbreviation's, as in "dec."; one left inside, as in
        // "dec.jan", makes the word unknown.
        while (!name.empty() && name.back() == '.')
            name.remove_suffix(1);
        if (name.find('.') != std::string_view::npos ||
            (!IsNameStart(name, s_apszMonths) && !IsNameStart(name, s_apszDays)))
            words.bKnown = false;
    }
    if (words.bAm && words.bPm) words.bKnown = false;
    return words;
}

// "no" lets the next reader try the text; "refused" means it was a relative date that cannot be
// used, and ends the search.
enum class Relative { no, read, refused };

// now, today, yesterday, N days/weeks/hours ago.
Relative ReadRelative(const std::string& strText, time64 tNow, time64* pt) {
    const std::vector<std::string> words = BlankWords(strText);
    if (words.empty()) return Relative::no;
    CalendarFields now;
    // Tested only where the local fields are needed: "now" and a count of hours work without them.
    const bool bNow = LocalFields(tNow, &now);
    if (words.size() == 1 && words[0] == "now") {
        *pt = tNow;
        return Relative::read;
    }
    // On the first of a month yesterday is day 0, which LocalTime takes as the last day of the
    // month before.
    if (words.size() == 1 && (words[0] == "today" || words[0] == "yesterday")) {
        if (!bNow) return Relative::refused;
        *pt =
            LocalTime(now.nYear, now.nMonth, now.nDay - (words[0] == "yesterday" ? 1 : 0), 0, 0, 0);
        return Relative::read;
    }
    // From here on the text counts as relative, so every fault is refused rather than passed on.
    if (words.back() != "ago") return Relative::no;
    if (words.size() != 3 || words[0].size() > kMaxCountDigits) return Relative::refused;
    int nCount = 0;
    for (char c : words[0]) {
        if (!IsDigit(c)) return Relative::refused;
        nCount = nCount * 10 + (c - '0');
    }
    const std::string& strUnit = words[1];
    if (strUnit == "hour" || strUnit == "hours") {
        // Hours are elapsed time, taken straight from tNow. 999999 of them are 3599996400 seconds,
        // too many for a 32-bit int, hence the wider type.
        return __builtin_sub_overflow(tNow, time64{nCount} * 3600, pt) ? Relative::refused
                                                                       : Relative::read;
    }
    // Days are taken from the day of the month, not as 86400 seconds each, so the clock time
    // survives a change of offset. Three days before 2 March is day -1, which is 27 February in a
    // common year.
    int nDays = 0;
    if (strUnit == "day" || strUnit == "days")
        nDays = nCount;
    else if (strUnit == "week" || strUnit == "weeks")
        nDays = nCount * 7;
    else
        return Relative::refused;
    if (!bNow) return Relative::refused;
    *pt = LocalTime(now.nYear, now.nMonth, now.nDay - nDays, now.nHour, now.nMinute, now.nSecond);
    return Relative::read;
}

// The date field's forms, read as the field reads them, refusing what the
// field would make up.
bool ReadForm(const std::string& strText, time64 tNow, time64* pt) {
    const FormWords words = ReadFormWords(strText);
    DateReading r = ReadDate(strText.c_str(), tNow);
    if (!words.bKnown || !r.bAllNumbersUsed || !r.bInRange || !(r.bDateNamed || r.bTimeNamed))
        return false;
    if (words.bAm) {
        // With "am" the hours end at 12, and 12 itself is midnight, hour 0.
        if (r.nHour > 12) return false;
        if (r.nHour == 12) r.nHour = 0;
    }
    // Captures r by reference, so that a second call sees the year or day moved below.
    auto fnTime = [&] {
        if (!words.bGmt)
            return ParseDateFields(r.nYear, r.nMonth, r.nDay, r.nHour, r.nMinute, r.nSecond);
        return CivilDays(r.nYear, r.nMonth, r.nDay) * 86400 +
               (time64{r.nHour} * 60 + r.nMinute) * 60 + r.nSecond;
    };
    *pt = fnTime();
    // Without a year the latest past occurrence is meant: at 09:00, "17:30" is yesterday's.
    if (!r.bYearNamed && *pt > tNow) {
        if (r.bDateNamed) {
            r.nYear -= 1;
            // In January 2028 "Feb 29" would move back to 2027, which has no such day.
            if (r.nDay > DaysInMonth(r.nYear, r.nMonth)) return false;  // 29 February
        } else {
            r.nDay -= 1;
        }
        *pt = fnTime();
    }
    return true;
}

}  // namespace

bool ParseSince(const std::string& strText, time64 tNow, time64* ptOut, std::string* pstrError) {
    if (strText.empty()) {
        *ptOut = 0;
        return true;
    }
    // Read into a local first, so *ptOut keeps its value when the text is refused.
    time64 t = 0;
    bool bRead = false;
    switch (ReadIsoDate(strText, &t)) {
        case IsoDate::date:
            bRead = true;
            break;
        case IsoDate::impossible:
            break;
        case IsoDate::notIso:
            switch (ReadRelative(strText, tNow, &t)) {
                case Relative::read:
                    bRead = true;
                    break;
                case Relative::refused:
                    break;
                case Relative::no:
                    bRead = ReadForm(strText, tNow, &t);
                    break;
            }
            break;
    }
    CalendarFields fields;
    // One limit for all the readers, on the local year: "999999 days ago" was read without
    // complaint but lands before year 1, and is refused here.
    if (bRead && LocalFields(t, &fields) && fields.nYear >= 1 && fields.nYear <= 9999) {
        *ptOut = t;
        return true;
    }
    if (pstrError != nullptr) *pstrError = "not a date: " + strText;
    return false;
}

std::string SinceFieldText(const std::string& strText, time64 tSince, time64 tNow) {
    time64 tIso = 0;
    // Only the kind of the text matters here; tIso is not used. ISO text is passed over even if
    // the field would read it correctly.
    if (ReadIsoDate(strText, &tIso) == IsoDate::notIso &&
        ReadDateField(strText, tNow).tDate == tSince)
        return strText;
    std::string strDate = DateText(tSince);
    if (!strDate.empty() && strDate.back() == '\n') strDate.pop_back();
    // Each wording is tried by reading it back at the same tNow, and is kept only if the exact
    // second returns.
    if (ReadDateField(strDate, tNow).tDate == tSince) return strDate;
    return IsoDateText(tSince);
}

bool ReadSinceOption(std::string* pstrText, std::string* pstrError) {
    const time64 tNow = CurrentTime();
    time64 tSince = 0;
    // On failure *pstrText still holds what was typed.
    if (!ParseSince(*pstrText, tNow, &tSince, pstrError)) return false;
    *pstrText = SinceFieldText(*pstrText, tSince, tNow);
    return true;
}
