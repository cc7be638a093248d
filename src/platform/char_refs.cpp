#include "platform/char_refs.h"

#include <cstdint>

namespace {

void AppendUtf8(std::uint32_t nCode, std::string* pOut) {
    if (nCode < 0x80) {
        *pOut += static_cast<char>(nCode);
    } else if (nCode < 0x800) {
        *pOut += static_cast<char>(0xC0 | (nCode >> 6));
        *pOut += static_cast<char>(0x80 | (nCode & 0x3F));
    } else if (nCode < 0x10000) {
        *pOut += static_cast<char>(0xE0 | (nCode >> 12));
        *pOut += static_cast<char>(0x80 | ((nCode >> 6) & 0x3F));
        *pOut += static_cast<char>(0x80 | (nCode & 0x3F));
    } else {
        *pOut += static_cast<char>(0xF0 | (nCode >> 18));
        *pOut += static_cast<char>(0x80 | ((nCode >> 12) & 0x3F));
        *pOut += static_cast<char>(0x80 | ((nCode >> 6) & 0x3F));
        *pOut += static_cast<char>(0x80 | (nCode & 0x3F));
    }
}

int DigitValue(char c, int nBase) {
    int n = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                   : 99;
    return n < nBase ? n : -1;
}

// The body of a numeric reference ("38", "x26") as a character; false when it
// is not one.
bool NumericCode(std::string_view strBody, std::uint32_t* pCode) {
    int nBase = 10;
    if (!strBody.empty() && (strBody[0] == 'x' || strBody[0] == 'X')) {
        nBase = 16;
        strBody.remove_prefix(1);
    }
    if (strBody.empty()) return false;
    std::uint32_t nCode = 0;
    for (char c : strBody) {
        int nDigit = DigitValue(c, nBase);
        if (nDigit < 0) return false;
        nCode = nCode * nBase + static_cast<std::uint32_t>(nDigit);
        if (nCode > 0x10FFFF) return false;
    }
    if (nCode == 0 || (nCode >= 0xD800 && nCode <= 0xDFFF)) return false;
    *pCode = nCode;
    return true;
}

// The text a reference body stands for, or nullptr when it is not one.
const char* NamedText(std::string_view strName) {
    static const struct {
        const char* pszName;
        const char* pszText;
    } kNames[] = {
        {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", "\xC2\xA0"},
    };
    for (const auto& entry : kNames)
        if (strName == entry.pszName) return entry.pszText;
    return nullptr;
}

// Where the ";" of a reference body starting at nFrom stands: a body is a
// short run of letters, digits and "#"; npos when there is none.
std::size_t ReferenceEnd(std::string_view strText, std::size_t nFrom) {
    constexpr std::size_t kLongest = 32;  // leading zeros of a number included
    for (std::size_t i = nFrom; i < strText.size() && i - nFrom <= kLongest; ++i) {
        char c = strText[i];
        if (c == ';') return i;
        bool bBody =
            (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '#';
        if (!bBody) break;
    }
    return std::string_view::npos;
}

}  // namespace

std::string DecodeCharRefs(std::string_view strText) {
    std::string strOut;
    strOut.reserve(strText.size());
    std::size_t i = 0;
    while (i < strText.size()) {
        char c = strText[i];
        std::size_t nSemi = c == '&' ? ReferenceEnd(strText, i + 1) : std::string_view::npos;
        if (nSemi == std::string_view::npos) {
            strOut += c;
            ++i;
            continue;
        }
        std::string_view strBody = strText.substr(i + 1, nSemi - i - 1);
        std::uint32_t nCode = 0;
        const char* pszNamed = nullptr;
        if (!strBody.empty() && strBody[0] == '#' && NumericCode(strBody.substr(1), &nCode)) {
            AppendUtf8(nCode, &strOut);
        } else if ((pszNamed = NamedText(strBody)) != nullptr) {
            strOut += pszNamed;
        } else {
            strOut += c;  // not a reference: the "&" stands, and the rest is read on
            ++i;
            continue;
        }
        i = nSemi + 1;
    }
    return strOut;
}
