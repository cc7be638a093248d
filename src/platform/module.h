// Parts of the program that bring large libraries along (the dialog's toolkit,
// the keyring's client) are modules, loaded only when a run needs them.
#pragma once

#include <string>

// The named function of the named module, looked for beside the binary (a
// build tree), then where it is installed (relative to the binary, then where
// it was meant to go); nowhere else, so that nothing outside can put its code
// in our place. nullptr with the reason when it cannot be had.
void* LoadModuleSymbol(const char* pszModule, const char* pszSymbol, std::string* pstrError);
