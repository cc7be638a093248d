/*
 * Turns bytes into Base64 text, three at a time, with the string overload wrapping the buffer
 * version.
 */
#include "retrieval/base64.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

int Base64Encode(const void* pIn, int nLength, char* pszOut) {
    const auto* p = static_cast<const unsigned char*>(pIn);
    char* pOut = pszOut;
    int i = 0;
    // Whole groups of three bytes become four characters.
    for (; i + 3 <= nLength; i += 3) {
        // "Man" is 0x4D616E; its six-bit pieces 19, 22, 5 and 46 give "TWFu".
        const unsigned n = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
        *pOut++ = kAlphabet[(n >> 18) & 0x3F];
        *pOut++ = kAlphabet[(n >> 12) & 0x3F];
        *pOut++ = kAlphabet[(n >> 6) & 0x3F];
        *pOut++ = kAlphabet[n & 0x3F];
    }
    // One or two bytes left: pad the group of four with "=".
    const int nLeft = nLength - i;
    if (nLeft > 0) {
        // Missing bytes count as zero bits: "M" gives "TQ==" and "Ma" gives "TWE=".
        unsigned n = p[i] << 16;
        if (nLeft == 2) n |= p[i + 1] << 8;
        *pOut++ = kAlphabet[(n >> 18) & 0x3F];
        *pOut++ = kAlphabet[(n >> 12) & 0x3F];
        *pOut++ = nLeft == 2 ? kAlphabet[(n >> 6) & 0x3F] : '=';
        *pOut++ = '=';
    }
    *pOut = '\0';
    return static_cast<int>(pOut - pszOut);
}

std::string Base64Encode(const std::string& strIn) {
    const int nLength = static_cast<int>(strIn.size());
    // Room for the whole groups, one padded group and the NUL: 5 bytes need 4 + 4 + 1 = 9. Any
    // excess is cut off by the resize.
    std::string strOut(static_cast<std::size_t>(nLength) / 3 * 4 + 4 + 1, '\0');
    strOut.resize(static_cast<std::size_t>(Base64Encode(strIn.data(), nLength, strOut.data())));
    return strOut;
}
