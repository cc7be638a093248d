// What the history says about one new answer of a link, and the row to keep
// after it. Pure: no file, no clock; the run gives the time of the answer.
//
// - Change, for an answer without Last-Modified: by the ETag when both the
//   stored answer and the new one carry one (compared as weak validators, so
//   W/"x" and "x" are the same), else by Content-Length when neither carries
//   an ETag and both carry a length; anything else is unknown, and so is the
//   first check. For an answer with Last-Modified the verdict compares the
//   texts (basis lastModified), which only dates the change in the row: the
//   page keeps the date rule for those (ListsAsChanged).
// - A failure (the run's verdict, given as bFailed): failing since the stored
//   first failure when the link was failing already, else since now; failures
//   in a row counted on; "new" when the link worked at its last check. A
//   first check that fails is not "new": nothing says it ever worked.
// - A move is "as before" when the latest check ended at the same address
//   after a move.
// - The row to keep: the answer's status, reason and final address; the
//   validators only from an answer that worked.
#pragma once

#include <cstdint>
#include <string>

#include "history/history_row.h"
#include "platform/types.h"

// The answer of this check, as the run saw it.
struct CHistoryAnswer {
    time64 tNow = 0;                   // when it came
    bool bFailed = false;              // the run counts the link as failed
    int nStatus = 0;                   // 0: no answer came
    std::string strReason;             // reason text, or why the check failed
    std::string strFinalURL;           // address of the last retrieval; empty: the link itself
    std::string strLastModified;       // empty: none
    std::string strETag;               // empty: none
    std::int64_t nContentLength = -1;  // -1: none
};

struct CHistoryVerdict {
    enum class Change { unknown, unchanged, changed };
    enum class Basis { none, lastModified, etag, size };

    bool bKnown = false;  // the history had a row for the link

    Change change = Change::unknown;
    Basis basis = Basis::none;  // what was compared; none when nothing could be
    time64 tSince = 0;          // when the stored validator was seen (with a basis)

    // A failure (zero and false for an answer that worked).
    time64 tFailingSince = 0;
    int nFailures = 0;         // this one included
    bool bNewFailure = false;  // it worked at its last check

    bool bMovedAsBefore = false;  // it ended at the same moved address at its last check

    CHistoryRow row;  // to keep after this check

    // A change the page lists for a link without Last-Modified.
    bool ListsAsChanged() const {
        return change == Change::changed && (basis == Basis::etag || basis == Basis::size);
    }
};

// pStored: the link's row, nullptr for a link the history does not know.
CHistoryVerdict CompareWithHistory(const std::string& strURL, const CHistoryRow* pStored,
                                   CHistoryAnswer answer);

// Weak comparison of two ETags: the same opaque tag, W/ or not.
bool SameETag(const std::string& strA, const std::string& strB);
