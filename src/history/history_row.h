// What the history keeps of one link between runs. The history holds one row
// per link, keyed by the URL as the anchor file gives it (the key is not part
// of the row). Times are 0 where there is nothing to tell.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/types.h"

struct CHistoryRow {
    // The failures that confirm a link dead sooner than the count does.
    enum class FailureKind {
        none,
        gone,          // 410 Gone
        hostNotFound,  // the name lookup found no address
    };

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
    // Whether they can be trusted: a server that makes its validators anew at
    // each request says nothing with them.
    unsigned nETagChanges = 0;      // bit 0: the ETag changed at the latest check while the
                                    // size did not; bit 1: the same at the check before
    bool bLastModifiedNow = false;  // the latest Last-Modified was the moment of its answer

    // The page's text at the latest check that read it (a content check).
    time64 tFingerprinted = 0;                     // when; 0: no text was read yet
    std::array<std::uint64_t, 2> anFingerprint{};  // the text's fingerprint (16 bytes)
    std::string strTitle;                          // the page's title, at most 100 bytes
    bool bCut = false;                             // the body was read only up to its limit

    time64 tChanged = 0;       // when a change was last seen
    time64 tFailingSince = 0;  // first failure of the current failures in a row; 0: it works
    int nFailures = 0;         // failures in a row; 0: the latest check worked
    // The kind of the latest failure, and since when (and at how many checks)
    // the link has failed so without a break.
    FailureKind failureKind = FailureKind::none;
    time64 tKindSince = 0;
    int nKindChecks = 0;

    bool operator==(const CHistoryRow&) const = default;
};
