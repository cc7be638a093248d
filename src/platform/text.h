// Small text helpers the whole program shares: numbers read the way the C
// library's atoi reads them, ASCII-only letter case (names in URLs, headers
// and settings are ASCII; the locale plays no part), and outside text made
// fit for a page or an XML document.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// A decimal number at the start of a text, as atoi and strtol read it:
// leading white space (space, \t \n \v \f \r), one optional sign, then digits
// up to the first other character.
struct CLeadingNumber {
    std::uint64_t nMagnitude = 0;  // the digits' value, wrapping modulo 2^64
    bool bNegative = false;
    bool bDigits = false;    // at least one digit was read
    bool bOverflow = false;  // the digits did not fit 64 bits
    std::size_t nEnd = 0;    // where reading stopped

    // The value modulo 2^64, as a wrapping conversion gives it.
    std::int64_t Wrapped() const;
    // The value held to [nMin, nMax].
    std::int64_t Clamped(std::int64_t nMin, std::int64_t nMax) const;
};
CLeadingNumber ReadLeadingNumber(std::string_view text);

inline char LowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
inline char UpperAscii(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
std::string LowerAscii(std::string_view text);
// Equal when only ASCII letter case differs.
bool EqualNoCase(std::string_view a, std::string_view b);

// Outside text made fit for a UTF-8 page or XML document: what is not UTF-8,
// the control characters (C0 but tab and line ends, DEL, C1) and the
// noncharacters such a document may not hold, become U+FFFD.
std::string ValidText(std::string_view str);
