// Base64 as RFC 4648 gives it: the standard alphabet, "=" padding, no line
// breaks. The credential text of Basic authentication is made with it.
#pragma once

#include <string>

// Encodes nLength bytes of pIn into pszOut and terminates it with a NUL.
// pszOut holds at least nLength * 4 / 3 + 4 characters. Returns the number of
// characters written, the NUL not counted.
int Base64Encode(const void* pIn, int nLength, char* pszOut);

// The same, for a whole string.
std::string Base64Encode(const std::string& strIn);
