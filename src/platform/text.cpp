/*
 * Reads a number in one pass into sign, magnitude and flags, and leaves the treatment of a value
 * out of range to the caller, who picks Wrapped or Clamped. The letter-case helpers work byte by
 * byte and leave bytes outside A to Z as they are.
 */
#include "platform/text.h"

#include <limits>

CLeadingNumber ReadLeadingNumber(std::string_view text) {
    CLeadingNumber number;
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) number.bNegative = text[i++] == '-';
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        auto nDigit = static_cast<std::uint64_t>(text[i] - '0');
        // Tested before multiplying, since the product itself would wrap unnoticed. With
        // 1844674407370955161 read so far, a next digit 5 just fits and a 6 sets the flag, which
        // then stays set.
        if (number.nMagnitude > (kMax - nDigit) / 10) number.bOverflow = true;
        number.nMagnitude = number.nMagnitude * 10 + nDigit;
        number.bDigits = true;
    }
    number.nEnd = i;
    return number;
}

std::int64_t CLeadingNumber::Wrapped() const {
    // Negating while unsigned is defined for every magnitude: 5 becomes 2^64 - 5, which converts
    // to -5.
    std::uint64_t n = bNegative ? 0 - nMagnitude : nMagnitude;
    return static_cast<std::int64_t>(n);
}

std::int64_t CLeadingNumber::Clamped(std::int64_t nMin, std::int64_t nMax) const {
    // The negative side reaches one further, so a magnitude of 2^63 is still exact there.
    constexpr std::uint64_t kMagnitudeMax = std::numeric_limits<std::int64_t>::max();
    std::int64_t nValue;
    if (bNegative)
        nValue = bOverflow || nMagnitude > kMagnitudeMax + 1
                     ? std::numeric_limits<std::int64_t>::min()
                     : static_cast<std::int64_t>(0 - nMagnitude);
    else
        nValue = bOverflow || nMagnitude > kMagnitudeMax ? std::numeric_limits<std::int64_t>::max()
                                                         : static_cast<std::int64_t>(nMagnitude);
    // Text without digits counts as 0 here, so limits of 1 and 10 give 1.
    return nValue < nMin ? nMin : nValue > nMax ? nMax : nValue;
}

std::string LowerAscii(std::string_view text) {
    std::string str(text);
    for (char& c : str)
        c = LowerAscii(c);
    return str;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    return true;
}
