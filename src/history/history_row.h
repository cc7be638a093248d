// What the history keeps of one link between runs. The history holds one row
// per link, keyed by the URL as the anchor file gives it (the key is not part
// of the row). Times are 0 where there is nothing to tell.
#pragma once

#include <cstdint>
#include <string>

#include "platform/types.h"

struct CHistoryRow {
    time64 tFirstSeen = 0;    // the first check of the link
    time64 tLastCheck = 0;    // the latest check, whatever came of it
    int nStatus = 0;          // status code of the latest check; 0: no answer came
    std::string strReason;    // its reason text, or why the check failed
    std::string strFinalURL;  // where the latest check ended after redirects; empty: at the link

    // The validators of the latest answer that worked, and when it came: a
    // failure in between keeps them, so the next answer is compared with the
    // last one that was seen.
    std::string strLastModified;       // as received; empty: none
    std::string strETag;               // as received; empty: none
    std::int64_t nContentLength = -1;  // -1: none (0 is a length)
    time64 tValidated = 0;             // when they came; 0: no answer has worked yet

    time64 tChanged = 0;       // when a change was last seen
    time64 tFailingSince = 0;  // first failure of the current failures in a row; 0: it works
    int nFailures = 0;         // failures in a row; 0: the latest check worked

    bool operator==(const CHistoryRow&) const = default;
};
