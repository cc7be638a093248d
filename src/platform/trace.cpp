/*
 * Trace formats the whole line in memory and hands it to WriteLine, which opens and closes the
 * file on each call, so no descriptor is kept between calls. A failed open or write is silently
 * dropped.
 */
#include "platform/trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// One line per call, appended with a single write so lines from the helper
// thread never interleave with the loop's.
void WriteLine(std::string strLine) {
    const char* pszPath = std::getenv("LINKPEEK_TRACE");
    if (pszPath == nullptr || *pszPath == '\0') return;
    if (strLine.empty() || strLine.back() != '\n') strLine += '\n';
    int fd = open(pszPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    [[maybe_unused]] ssize_t n = write(fd, strLine.data(), strLine.size());
    close(fd);
}

}  // namespace

void TraceSocketError(const char* pszLabel, int nCode) {
    Trace("socket error: %s %d", pszLabel ? pszLabel : "", nCode);
}

void Trace(const char* pszFormat, ...) {
    // Spares the formatting work when tracing is off.
    if (std::getenv("LINKPEEK_TRACE") == nullptr) return;
    va_list args;
    va_start(args, pszFormat);
    va_list copy;
    // The measuring pass uses up its argument list, so the second pass needs its own.
    va_copy(copy, args);
    int nLen = std::vsnprintf(nullptr, 0, pszFormat, copy);
    va_end(copy);
    std::string strLine;
    if (nLen > 0) {
        // One byte more for the terminator vsnprintf writes, cut off again afterwards.
        strLine.resize(static_cast<std::size_t>(nLen) + 1);
        std::vsnprintf(strLine.data(), strLine.size(), pszFormat, args);
        strLine.resize(static_cast<std::size_t>(nLen));
    }
    va_end(args);
    WriteLine(std::move(strLine));
}
