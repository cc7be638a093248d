/*
 * Reads leading decimal numbers, folds ASCII case and cleans outside text. A number is first
 * parsed into a CLeadingNumber, and the caller then picks how a value too large is treated:
 * wrapped or held to a range. Cleaning walks the text one UTF-8 sequence at a time, copying each
 * good one and putting U+FFFD for the rest.
 */
#include "platform/text.h"

#include <limits>

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// The length of the well-formed UTF-8 sequence at the start of str, 0 when
// it is not one (a stray, overlong, surrogate or out-of-range byte sequence).
std::size_t SequenceLength(std::string_view str) {
    auto b = [&](std::size_t i) { return static_cast<unsigned char>(str[i]); };
    // False past the end of the text, so a sequence cut short counts as malformed.
    auto cont = [&](std::size_t i, unsigned lo = 0x80, unsigned hi = 0xBF) {
        return i < str.size() && b(i) >= lo && b(i) <= hi;
    };
    // Reads the first byte unchecked: str must not be empty.
    unsigned c = b(0);
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        // The second byte's range shuts out overlong forms (E0 80 80) and surrogates (ED A0 80
        // would be U+D800).
        unsigned lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
        return cont(1, lo, hi) && cont(2) ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        // F0 needs 90 or more to avoid an overlong form; F4 stops at 8F because F4 8F BF BF is
        // U+10FFFF, the last code point.
        unsigned lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
        return cont(1, lo, hi) && cont(2) && cont(3) ? 4 : 0;
    }
    return 0;
}

// A noncharacter (U+FDD0..U+FDEF, and U+xFFFE, U+xFFFF of every plane) as
// UTF-8 of n bytes: no page may hold one.
bool IsNoncharacter(std::string_view str, std::size_t n) {
    auto b = [&](std::size_t i) { return static_cast<unsigned char>(str[i]); };
    if (n == 3)
        return (b(0) == 0xEF && b(1) == 0xB7 && b(2) >= 0x90 && b(2) <= 0xAF) ||
               (b(0) == 0xEF && b(1) == 0xBF && b(2) >= 0xBE);
    // U+1FFFE, for example, is F0 9F BF BE: the low four bits of the second byte are all set, the
    // third is BF, the last BE or BF.
    return n == 4 && (b(1) & 0x0F) == 0x0F && b(2) == 0xBF && b(3) >= 0xBE;
}

}  // namespace

CLeadingNumber ReadLeadingNumber(std::string_view text) {
    CLeadingNumber number;
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) number.bNegative = text[i++] == '-';
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        auto nDigit = static_cast<std::uint64_t>(text[i] - '0');
        // Tested before multiplying. After 1844674407370955161 a digit 5 still fits, giving 2^64 -
        // 1, while a 6 sets the flag. Reading goes on, so nEnd lies past all the digits.
        if (number.nMagnitude > (kMax - nDigit) / 10) number.bOverflow = true;
        number.nMagnitude = number.nMagnitude * 10 + nDigit;
        number.bDigits = true;
    }
    number.nEnd = i;
    return number;
}

std::int64_t CLeadingNumber::Wrapped() const {
    // Unsigned negation is defined modulo 2^64: magnitude 5 becomes 2^64 - 5, which converts to
    // -5.
    std::uint64_t n = bNegative ? 0 - nMagnitude : nMagnitude;
    return static_cast<std::int64_t>(n);
}

std::int64_t CLeadingNumber::Clamped(std::int64_t nMin, std::int64_t nMax) const {
    constexpr std::uint64_t kMagnitudeMax = std::numeric_limits<std::int64_t>::max();
    std::int64_t nValue;
    // The flag is needed because the magnitude has wrapped: 2^64 + 5 would look like 5. The
    // negative side reaches one further, to 2^63, the magnitude of the smallest std::int64_t.
    if (bNegative)
        nValue = bOverflow || nMagnitude > kMagnitudeMax + 1
                     ? std::numeric_limits<std::int64_t>::min()
                     : static_cast<std::int64_t>(0 - nMagnitude);
    else
        nValue = bOverflow || nMagnitude > kMagnitudeMax ? std::numeric_limits<std::int64_t>::max()
                                                         : static_cast<std::int64_t>(nMagnitude);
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

std::string ValidText(std::string_view str) {
    std::string strOut;
    strOut.reserve(str.size());
    while (!str.empty()) {
        std::size_t n = SequenceLength(str);
        unsigned char c = static_cast<unsigned char>(str[0]);
        bool bControl =
            (n == 1 && ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F)) ||
            (n == 2 && c == 0xC2 && static_cast<unsigned char>(str[1]) < 0xA0);
        if (n == 0) {
            strOut += kReplacement;
            // Skipping one byte keeps the loop moving and lets a good sequence right after a bad
            // byte survive: E2 82 41 gives two U+FFFD and then "A".
            n = 1;
        } else if (bControl || IsNoncharacter(str, n)) {
            strOut += kReplacement;  // the whole of it
        } else {
            strOut.append(str.substr(0, n));
        }
        str.remove_prefix(n);
    }
    return strOut;
}
