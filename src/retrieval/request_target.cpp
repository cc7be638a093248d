/*
 * Copies a request target byte by byte, percent-encoding those that could break the request line.
 */
#include "retrieval/request_target.h"

std::string EncodeRequestTarget(const std::string& strTarget) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string strOut;
    strOut.reserve(strTarget.size());
    for (char ch : strTarget) {
        // Unsigned, so 0xC3 shifts to index 12, never a negative one.
        auto c = static_cast<unsigned char>(ch);
        if (c > 0x20 && c < 0x7F) {
            strOut += ch;
            continue;
        }
        strOut += '%';
        strOut += kHex[c >> 4];
        strOut += kHex[c & 0x0F];
    }
    return strOut;
}
