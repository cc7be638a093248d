/*
 * Gives a host name in ASCII, asking libidn2 only when some byte is above 0x7F. The strict lookup
 * is tried first, and the transitional one runs only when the strict one reports a disallowed
 * character.
 */
#include "retrieval/idn.h"

#include <idn2.h>

#include <algorithm>
#include <cstdlib>

bool HostToAscii(const std::string& strHost, std::string* pAscii) {
    if (std::all_of(strHost.begin(), strHost.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        *pAscii = strHost;
        return true;
    }
    char* pszOut = nullptr;
    int nResult =
        idn2_lookup_u8(reinterpret_cast<const uint8_t*>(strHost.c_str()),
                       reinterpret_cast<uint8_t**>(&pszOut), IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
    // A few names valid under the older rules only (symbols, some joiners)
    // still have a transitional form.
    if (nResult == IDN2_DISALLOWED)
        nResult = idn2_lookup_u8(reinterpret_cast<const uint8_t*>(strHost.c_str()),
                                 reinterpret_cast<uint8_t**>(&pszOut),
                                 IDN2_NFC_INPUT | IDN2_TRANSITIONAL);
    if (nResult != IDN2_OK) return false;
    *pAscii = pszOut;
    // The library allocated this text, so it is freed here, after its copy into *pAscii.
    idn2_free(pszOut);
    return true;
}
