// Base64: what the encoder writes decodes to its input, in the form RFC 4648
// gives (length, alphabet, padding), and both entry points agree.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz_check.h"
#include "retrieval/base64.h"

namespace {

int ValueOf(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// A strict decoder: false for anything the encoder must not write.
bool Decode(const std::string& strIn, std::string* pOut) {
    if (strIn.size() % 4 != 0) return false;
    for (std::size_t i = 0; i < strIn.size(); i += 4) {
        bool bLast = i + 4 == strIn.size();
        int nPad = bLast ? (strIn[i + 3] == '=') + (strIn[i + 2] == '=') : 0;
        if (nPad == 1 && strIn[i + 2] == '=') return false;  // "x=y=" is no padding
        unsigned n = 0;
        for (int k = 0; k < 4; ++k) {
            int nValue = k >= 4 - nPad ? 0 : ValueOf(strIn[i + k]);
            if (nValue < 0) return false;
            n = n << 6 | static_cast<unsigned>(nValue);
        }
        // The bits under the padding are zero in the encoder's output.
        if ((nPad == 1 && (n & 0xFF) != 0) || (nPad == 2 && (n & 0xFFFF) != 0)) return false;
        pOut->push_back(static_cast<char>(n >> 16));
        if (nPad < 2) pOut->push_back(static_cast<char>(n >> 8 & 0xFF));
        if (nPad < 1) pOut->push_back(static_cast<char>(n & 0xFF));
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize) {
    const std::string strIn(reinterpret_cast<const char*>(pData), nSize);
    const std::string strOut = Base64Encode(strIn);
    Require(strOut.size() == (nSize + 2) / 3 * 4, "four characters for every three bytes begun");
    std::string strDecoded;
    Require(Decode(strOut, &strDecoded), "only the alphabet, padding only at the end");
    Require(strDecoded == strIn, "decoding gives the input");

    // Into a buffer of exactly the documented size, so that the address
    // sanitizer sees a write past it.
    const std::size_t nCapacity = nSize * 4 / 3 + 4;
    auto pszBuffer = std::make_unique<char[]>(nCapacity);
    int nWritten = Base64Encode(pData, static_cast<int>(nSize), pszBuffer.get());
    Require(nWritten >= 0 && static_cast<std::size_t>(nWritten) == strOut.size(),
            "the count is the string's length");
    Require(std::strcmp(pszBuffer.get(), strOut.c_str()) == 0, "both entry points agree");
    return 0;
}
