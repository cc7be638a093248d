/*
 * Sorts the text by its shape: a leading bracket is looked for first, then the colons are counted.
 * The default port is stored before either, and ReadPort's result replaces it when a port text
 * follows. A false result can therefore leave the default in *pPort, as for "[::1]x", so callers
 * must test the result and not the port alone.
 */
#include "retrieval/host_port.h"

#include <algorithm>

namespace {

bool IsSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// atoi's reading of the text, -1 for what cannot be a port.
long ReadPort(const std::string& strText) {
    std::size_t i = 0;
    while (i < strText.size() && IsSpace(strText[i]))
        ++i;
    bool bNegative = false;
    if (i < strText.size() && (strText[i] == '+' || strText[i] == '-'))
        bNegative = strText[i++] == '-';
    long nValue = 0;
    for (; i < strText.size() && strText[i] >= '0' && strText[i] <= '9'; ++i) {
        nValue = nValue * 10 + (strText[i] - '0');
        // "80808" is 8080 after four digits and 80808 after the fifth, which ends it with -1.
        if (nValue > 65535) return -1;  // stops before it could overflow
    }
    // "-0" still reads as 0, while "-5" becomes -1.
    return bNegative && nValue != 0 ? -1 : nValue;
}

}  // namespace

bool SplitHostPort(const std::string& strHostPort, long nDefaultPort, std::string* pHost,
                   long* pPort) {
    *pPort = nDefaultPort;
    if (!strHostPort.empty() && strHostPort[0] == '[') {
        std::size_t nClose = strHostPort.find(']');
        if (nClose == std::string::npos) {
            *pHost = strHostPort.substr(1);
            return false;
        }
        *pHost = strHostPort.substr(1, nClose - 1);
        std::string strRest = strHostPort.substr(nClose + 1);
        if (strRest.empty()) return true;
        if (strRest[0] != ':') return false;
        *pPort = ReadPort(strRest.substr(1));
        return *pPort >= 0;
    }
    std::size_t nColon = strHostPort.find(':');
    if (nColon == std::string::npos ||
        std::count(strHostPort.begin(), strHostPort.end(), ':') >= 2) {
        *pHost = strHostPort;
        return true;
    }
    *pHost = strHostPort.substr(0, nColon);
    *pPort = ReadPort(strHostPort.substr(nColon + 1));
    return *pPort >= 0;
}
