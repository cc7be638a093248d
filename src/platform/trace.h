// Diagnostics for developers: written to the file named by LINKPEEK_TRACE, or
// nowhere. Never shown to the user.
#pragma once

void TraceSocketError(const char* pszLabel, int nCode);
void Trace(const char* pszFormat, ...) __attribute__((format(printf, 1, 2)));
