// Judge: what one answer means for its link. It decides and writes nothing:
// the run applies the verdict (entries, counters, retries, the retry bound).
//
//   answer                                   verdict
//   no status line (nothing, or no code)     error
//   301, 302, 303, 307, 308: the Location resolved against the URL that answered;
//     on the list                            moved (301 and 308 permanently)
//     not on it                              moved, and retry at the new address
//     not a usable http(s) address           error "Bad redirect (why)"
//   401                                      retry with the server's credentials
//   407                                      retry with proxy credentials (asked anew)
//   405, 501 to a HEAD                       retry once with GET
//   429, 503 with a Retry-After within the   retry once after that wait; else error
//     time-out, the first time               "Rate limited (...)" / "Service unavailable (...)"
//   any other code above 200                 error
//   100..200 with a date                     modified when at or after the
//                                            reference time (the link's last visit
//                                            where asked for and known, else the
//                                            run's date), else unchanged
//   100..200 without a date                  modified "N/A" when such documents are
//                                            wanted, else nothing listed
//   a code outside 100..599                  error "Invalid status line"
// An error is listed only when the run lists documents without a date and errors.
//
// A run that follows every link to its own end does not ask "is it on the
// list" (no list given: every move is followed), and keeps its answers as
// KeepAnswer makes them, so that a text that is no HTTP answer reads
// "Invalid status line (...)".
#pragma once

#include <chrono>
#include <string>

#include "platform/types.h"
#include "report/result_sink.h"
#include "retrieval/retrieval.h"

class CCurrentAddresses;

// What the judgement needs to know of the run and the link.
struct CJudgeContext {
    time64 tDate = 0;  // the run's "modified since"
    BOOL bNoDate = FALSE;
    BOOL bLastVisit = FALSE;
    time64 tLastVisit = -1;                      // the link's LAST_VISIT
    const CCurrentAddresses* pOnList = nullptr;  // for "is the new address on the list";
                                                 // none: every move is followed
    std::string strURL;                          // the URL that answered (a Location's base)
    bool bGetTried = false;                      // this address was asked with GET already
    bool bWaited = false;                        // the link has waited for a Retry-After already
    std::chrono::seconds timeOut{64};            // the longest wait a Retry-After may ask
    time64 tNow = 0;                             // for a Retry-After date
};

struct CVerdict {
    enum class Next { none, retryAt, retryWithAuth, retryWithProxyAuth, retryWithGet, retryLater };

    CLinkResult::Outcome outcome = CLinkResult::Outcome::unchanged;
    bool bEntry = false;  // the answer makes an entry (its URL is the caller's to fill)
    CEntry entry;
    Next next = Next::none;
    std::string strRetryURL;  // retryAt: the new address
    long nWaitSeconds = 0;    // retryLater: how long to wait first
    bool bTimedOut = false;   // counts under "Retrievals timed out"
};

CVerdict Judge(const CAnswer& answer, const CJudgeContext& context);

// Why a retrieval failed, in the page's words: the server's reason when a
// status line came ("Retrieval timed out" when the rest did not), the text it
// sent without one, else what ended it: the transport's reason (TLS), Skip,
// Stop, the time-out, the socket's error ("Host not found", "Connection
// refused", "Connection reset", ...), or "No answer from the server".
std::string FailureReason(const CAnswer& answer);
// Why no connection could be started: "Could not open a connection (too many
// open files)" when the descriptors are used up.
std::string OpenFailureReason(const CNetFailure& failure);
// The error entry an answer gives: its code when it has one, and its reason.
CEntry ErrorEntry(const CAnswer& answer, BOOL bNoDate);

// The answer as a run that shares its answers keeps it: the status line's
// version dropped, each text held to a bound (the reason, dates, validators
// and realms to 1 KiB or less; a Location to one byte past the longest
// redirect followed, so that it still fails as too long), and a text
// without a status code that is not cut off by the time-out as
// InvalidStatusLine of it.
void KeepAnswer(CAnswer* pAnswer);
// "Invalid status line (TEXT)": the first 40 bytes of what came, each
// control character (below 0x20, 0x7F), each byte from 0x80 and the
// backslash as \xNN (two lower-case hex digits), "..." after them when more
// came: "Invalid status line (SSH-2.0-OpenSSH_9.2p1 Debian-2\x0d\x0a)".
std::string InvalidStatusLine(const std::string& strText);

// What a listed entry adds to the statistics: every one is displayed; a
// modified one with a Last-Modified text has a known date, and, where last
// visits count, one whose link has a known last visit a known visit.
void CountEntry(const CEntry& entry, BOOL bLastVisit, time64 tLastVisit, CRunStats* pStats);
