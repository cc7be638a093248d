// The dates tests' zone and clock: a zone set for one scope (and the old TZ
// put back after it), and GMT times written as text.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "platform/types.h"

class CZoneForTest {
  public:
    explicit CZoneForTest(const char* pszTZ) {
        const char* pszOld = std::getenv("TZ");
        m_bHadTZ = pszOld != nullptr;
        if (m_bHadTZ) m_strOldTZ = pszOld;
        Set(pszTZ);
    }
    ~CZoneForTest() {
        if (m_bHadTZ) {
            setenv("TZ", m_strOldTZ.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    CZoneForTest(const CZoneForTest&) = delete;
    CZoneForTest& operator=(const CZoneForTest&) = delete;

    void Set(const char* pszTZ) {
        setenv("TZ", pszTZ, 1);
        tzset();
    }

  private:
    bool m_bHadTZ = false;
    std::string m_strOldTZ;
};

// "2027-01-03 18:00:00" as GMT.
inline time64 Gmt(const char* pszText) {
    std::tm tm{};
    if (std::sscanf(pszText, "%d-%d-%d %d:%d:%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                    &tm.tm_min, &tm.tm_sec) != 6)
        std::abort();
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    return static_cast<time64>(timegm(&tm));
}
