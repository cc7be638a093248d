// What the history says about one new answer of a link, and the row to keep
// after it; and, before a check, what to ask the server with. Pure: no file,
// no clock; the run gives the time of the answer.
//
// - First seen: the history has no earlier answer of the link to compare
//   with (no row, or a row of failures only). Nothing can be said to have
//   changed; the answer is recorded.
// - Change, in this order of what can tell it:
//   - the text, when this answer's text was read (a content check) and the
//     row holds the text of an earlier one: changed when the fingerprint
//     moved by more than the threshold, or the title is another (basis
//     content). A content check against a row without text only records;
//   - for an answer with Last-Modified the verdict compares the texts (basis
//     lastModified), which only dates the change in the row: the page keeps
//     the date rule for those (ListsAsChanged);
//   - else by the ETag when both the stored answer and the new one carry one
//     (compared as weak validators, so W/"x" and "x" are the same), else by
//     Content-Length when neither carries an ETag and both carry a length;
//     anything else is unknown.
//   A 304 (the answer to a conditional request) is unchanged.
// - Validators that cannot be trusted tell nothing: a Last-Modified within
//   kLastModifiedNowSeconds of the answer's Date (the moment of the request:
//   a page made on request), and an ETag that changed at this check and the
//   one before while the size did not. PlanCheck then asks for the text.
// - A failure (the run's verdict, given as bFailed): failing since the stored
//   first failure when the link was failing already, else since now; failures
//   in a row counted on; "new" when the link worked at its last check. A
//   first check that fails is not "new": nothing says it ever worked. It is
//   dead once confirmed: failed at nConfirmFailures checks whose first and
//   latest are nConfirmDays days apart, or a 410 Gone, or a host not found,
//   at two checks a day apart. A day apart is 24 hours less kDaySlack, so that
//   a daily run that starts a little earlier than the day before, or a change
//   of the clocks, still counts. An answer that works ends the failures.
// - An inconclusive answer (the site refused the automated check) says
//   nothing of the link: of the row only the latest check's time, status and
//   reason change.
// - A move is "as before" when the latest check ended at the same address
//   after a move.
// - The row to keep: the answer's status, reason and final address; the
//   validators only from an answer that worked; the text only from a content
//   check (and dropped when the headers show a change without one).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "history/history_row.h"
#include "platform/net_failure.h"
#include "platform/types.h"

// What the comparison follows; the run takes the values from its settings.
struct CHistoryRules {
    static constexpr int kDefaultConfirmFailures = 3;
    static constexpr int kDefaultConfirmDays = 7;
    // The same number as retrieval's kDefaultChangeThreshold, which the run passes.
    static constexpr int kDefaultChangeThreshold = 14;

    int nConfirmFailures = kDefaultConfirmFailures;  // at least 1
    int nConfirmDays = kDefaultConfirmDays;          // at least 0
    int nChangeThreshold = kDefaultChangeThreshold;  // bits the fingerprint may move
    // Whether two titles are the same page's; nullptr: the same bytes. The run
    // passes CPageText::SameTitle, which sets numbers and case aside.
    bool (*pfnSameTitle)(std::string_view, std::string_view) = nullptr;
};

// A Last-Modified at most this many seconds before the answer's Date (or
// after it) is the moment of the request, not of a change.
constexpr int kLastModifiedNowSeconds = 5;
// What "a day apart" forgives.
constexpr int kDaySlack = 3600;

// The answer of this check, as the run saw it.
struct CHistoryAnswer {
    time64 tNow = 0;             // when it came
    bool bFailed = false;        // the run counts the link as failed
    bool bInconclusive = false;  // the site refused the check (blocked): nothing is known
    int nStatus = 0;             // 0: no answer came; 304: not modified
    std::string strReason;       // reason text, or why the check failed
    CNetFailure::Code failure = CNetFailure::Code::none;  // why no answer came
    std::string strFinalURL;           // address of the last retrieval; empty: the link itself
    std::string strLastModified;       // empty: none
    time64 tLastModified = 0;          // the same as a time; 0: none, or not a date
    time64 tDate = 0;                  // the answer's Date; 0: none (tNow stands in)
    std::string strETag;               // empty: none
    std::int64_t nContentLength = -1;  // -1: none
    // A content check: the body was read and its visible text fingerprinted.
    bool bContent = false;
    std::array<std::uint64_t, 2> anFingerprint{};  // CTextFingerprint::anBits
    std::string strTitle;                          // CPageText::Title()
    bool bCut = false;                             // the body went on past its limit
};

struct CHistoryVerdict {
    enum class Change { unknown, unchanged, changed };
    enum class Basis { none, lastModified, etag, size, content };

    bool bKnown = false;      // the history had a row for the link
    bool bFirstSeen = false;  // no earlier answer that worked: nothing to compare with

    Change change = Change::unknown;
    Basis basis = Basis::none;  // what was compared; none when nothing could be
    time64 tSince = 0;          // when the stored validator (or text) was seen (with a basis)
    // Content: how far the fingerprint moved, and the title it had when another now.
    int nDistance = -1;  // -1: no text compared
    bool bTitleChanged = false;
    std::string strPreviousTitle;
    bool bCut = false;  // this answer's text is of the first bytes of its body only
    // This answer's validators say nothing (see above).
    bool bLastModifiedUntrusted = false;
    bool bETagUntrusted = false;

    // A failure (zero and false for an answer that worked).
    time64 tFailingSince = 0;
    int nFailures = 0;         // this one included
    bool bNewFailure = false;  // it worked at its last check
    bool bDead = false;        // confirmed
    // Dead: what confirmed it ("failed at 3 checks since 2026-12-01", "410
    // Gone at 2 checks", "host not found at 2 checks"); failing, not yet
    // confirmed: "failing since 2026-12-01 (2 checks)".
    std::string strEvidence;

    bool bMovedAsBefore = false;  // it ended at the same moved address at its last check

    CHistoryRow row;  // to keep after this check

    // A change the page lists whatever the answer's date says (for one with
    // Last-Modified the date rule decides).
    bool ListsAsChanged() const {
        return change == Change::changed &&
               (basis == Basis::etag || basis == Basis::size || basis == Basis::content);
    }
};

// pStored: the link's row, nullptr for a link the history does not know.
CHistoryVerdict CompareWithHistory(const std::string& strURL, const CHistoryRow* pStored,
                                   CHistoryAnswer answer,
                                   const CHistoryRules& rules = CHistoryRules{});

// What the next check of a link asks. A value to send is never one that could
// end the header line: one with a control character, or over 512 bytes, is
// not sent (and counts as missing).
struct CCheckPlan {
    // No earlier answer that worked: a plain check. Once it is answered,
    // PlanCheck of the verdict's row tells whether its text is needed.
    bool bFirstSeen = false;
    std::string strIfNoneMatch;      // the ETag to send as If-None-Match; empty: none
    std::string strIfModifiedSince;  // the Last-Modified to send as If-Modified-Since
    bool bNeedsContent = false;      // validators missing or not to be trusted: read the text

    bool IsConditional() const { return !strIfNoneMatch.empty() || !strIfModifiedSince.empty(); }
};
CCheckPlan PlanCheck(const CHistoryRow* pStored);

// Weak comparison of two ETags: the same opaque tag, W/ or not.
bool SameETag(const std::string& strA, const std::string& strB);

// The day of a time, local: "2026-12-01".
std::string DayText(time64 t);
// "failing since 2026-12-01 (3 checks)", "(1 check)".
std::string FailingSinceText(time64 tSince, int nChecks);
