// Judge: what one answer means for its link. It decides and writes nothing:
// the run applies the verdict (entries, counters, retries, the retry bound).
//
//   answer                                   verdict
//   no status line (nothing, or no code)     error
//   301, 302 with a location on the list     moved
//   301, 302 with a location not on it       moved, and retry at the location
//   301, 302 without a location              nothing listed
//   401                                      retry with the server's credentials
//   407                                      retry with proxy credentials (asked anew)
//   any other code above 200                 error
//   1..200 (or a negative code) with a date  modified when at or after the
//                                            reference time (the link's last visit
//                                            where asked for and known, else the
//                                            run's date), else unchanged
//   1..200 without a date                    modified "N/A" when such documents are
//                                            wanted, else nothing listed
// An error is listed only when the run lists documents without a date and errors.
#pragma once

#include <string>

#include "platform/types.h"
#include "report/result_sink.h"
#include "retrieval/retrieval.h"

class CReferences;

// What the judgement needs to know of the run and the link.
struct CJudgeContext {
    time64 tDate = 0;  // the run's "modified since"
    BOOL bNoDate = FALSE;
    BOOL bLastVisit = FALSE;
    time64 tLastVisit = -1;              // the link's LAST_VISIT
    const CReferences* pRefs = nullptr;  // for "is the new address on the list"
};

struct CVerdict {
    enum class Next { none, retryAt, retryWithAuth, retryWithProxyAuth };

    CLinkResult::Outcome outcome = CLinkResult::Outcome::unchanged;
    bool bEntry = false;  // the answer makes an entry (its URL is the caller's to fill)
    CEntry entry;
    Next next = Next::none;
    std::string strRetryURL;  // retryAt: the new address
    bool bTimedOut = false;   // counts under "Retrievals timed out"
};

CVerdict Judge(const CAnswer& answer, const CJudgeContext& context);

// The error entry an answer gives: its code when it has one, and "Retrieval
// timed out" when it timed out or has no reason text, else the reason.
CEntry ErrorEntry(const CAnswer& answer, BOOL bNoDate);

// What a listed entry adds to the statistics: every one is displayed; a
// modified one with a Last-Modified text has a known date, and, where last
// visits count, one whose link has a known last visit a known visit.
void CountEntry(const CEntry& entry, BOOL bLastVisit, time64 tLastVisit, CRunStats* pStats);
