// The comparison of a new answer with what the history kept of the link:
// change without Last-Modified, failures in a row, moves as before, and the
// row kept afterwards.
#include "history/history_verdict.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

constexpr const char* kURL = "http://example.com/page";
constexpr time64 kSeen = 1700000000;    // when the stored answer came
// One day (86400 s) after kSeen. Keeping the two times apart lets an expectation tell a date taken
// over from the stored row from one set by the new check.
constexpr time64 kNow = kSeen + 86400;  // the new check

using Change = CHistoryVerdict::Change;
using Basis = CHistoryVerdict::Basis;

// A link that answered at kSeen with these validators.
CHistoryRow Worked(std::string strETag, std::int64_t nLength, std::string strLastModified = "") {
    CHistoryRow row;
    // Earlier than the other times in the row, so a verdict that mixed up the first sighting with
    // the last check or the last good answer would show.
    row.tFirstSeen = kSeen - 1000;
    row.tLastCheck = kSeen;
    row.nStatus = 200;
    row.strReason = "OK";
    row.strETag = std::move(strETag);
    row.nContentLength = nLength;
    row.strLastModified = std::move(strLastModified);
    // The time that belongs to the validators. It is set apart from tLastCheck because a later
    // failed check moves tLastCheck on but leaves this alone.
    row.tValidated = kSeen;
    return row;
}

// Takes its arguments in the same order as Worked, so a case reads as the stored answer beside the
// new one. The time is kNow throughout, and the final address is left unset.
CHistoryAnswer Answer(std::string strETag, std::int64_t nLength, std::string strLastModified = "") {
    CHistoryAnswer answer;
    answer.tNow = kNow;
    answer.nStatus = 200;
    answer.strReason = "OK";
    answer.strETag = std::move(strETag);
    answer.nContentLength = nLength;
    answer.strLastModified = std::move(strLastModified);
    return answer;
}

// Sets no validators at all, which lets the failure test see whether the stored ones survive a
// check that has none to offer.
CHistoryAnswer Failure(int nStatus, std::string strReason) {
    CHistoryAnswer answer;
    answer.tNow = kNow;
    answer.bFailed = true;
    answer.nStatus = nStatus;
    answer.strReason = std::move(strReason);
    return answer;
}

TEST(HistoryVerdictTest, ChangeWithoutLastModified) {
    const std::string kLM = "Mon, 07 Aug 1995 09:05:03 GMT";
    struct Case {
        const char* pszName;
        std::optional<CHistoryRow> stored;
        CHistoryAnswer answer;
        Change change;
        Basis basis;
    };
    // A row exists but no answer ever worked, so there are no validators to compare with. The link
    // counts as known, yet its change must stay unknown.
    CHistoryRow onlyFailed;
    onlyFailed.tFirstSeen = onlyFailed.tLastCheck = kSeen;
    onlyFailed.nFailures = 1;
    onlyFailed.tFailingSince = kSeen;
    // The cases pin the order of the rules. Last-Modified decides when both sides have it: with
    // equal dates, ETag "a" to "b" and size 10 to 11 still give unchanged. Otherwise the ETags
    // decide, and the size counts only when neither side has an ETag. A Last-Modified that is new
    // blocks the ETag rule, while one that went does not. A size of -1 means none was given; 0 is
    // a real size.
    const Case cases[] = {
        {"first check", std::nullopt, Answer("\"a\"", 10), Change::unknown, Basis::none},
        {"no answer worked before", onlyFailed, Answer("\"a\"", 10), Change::unknown, Basis::none},
        {"ETag changed", Worked("\"a\"", 10), Answer("\"b\"", 10), Change::changed, Basis::etag},
        {"ETag same, size not asked", Worked("\"a\"", 10), Answer("\"a\"", 99), Change::unchanged,
         Basis::etag},
        {"weak and strong alike", Worked("W/\"a\"", 10), Answer("\"a\"", 10), Change::unchanged,
         Basis::etag},
        {"weak ETag changed", Worked("W/\"a\"", 10), Answer("W/\"b\"", 10), Change::changed,
         Basis::etag},
        {"size changed, no ETag", Worked("", 10), Answer("", 11), Change::changed, Basis::size},
        {"size same, no ETag", Worked("", 10), Answer("", 10), Change::unchanged, Basis::size},
        {"empty is a size", Worked("", 0), Answer("", 0), Change::unchanged, Basis::size},
        {"size appeared", Worked("", -1), Answer("", 0), Change::unknown, Basis::none},
        {"size went", Worked("", 10), Answer("", -1), Change::unknown, Basis::none},
        {"ETag appeared: no size rule", Worked("", 10), Answer("\"a\"", 11), Change::unknown,
         Basis::none},
        {"ETag went: no size rule", Worked("\"a\"", 10), Answer("", 11), Change::unknown,
         Basis::none},
        {"no validators", Worked("", -1), Answer("", -1), Change::unknown, Basis::none},
        {"Last-Modified dates it", Worked("\"a\"", 10, kLM),
         Answer("\"b\"", 10, "Tue, 08 Aug 1995 09:05:03 GMT"), Change::changed,
         Basis::lastModified},
        {"Last-Modified same", Worked("\"a\"", 10, kLM), Answer("\"b\"", 11, kLM),
         Change::unchanged, Basis::lastModified},
        {"Last-Modified new", Worked("\"a\"", 10), Answer("\"b\"", 10, kLM), Change::unknown,
         Basis::none},
        {"Last-Modified went: ETag", Worked("\"a\"", 10, kLM), Answer("\"b\"", 10), Change::changed,
         Basis::etag},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        // Null stands for a link without history. The pointer refers into the case itself, which
        // outlives the call.
        const CHistoryRow* pStored = c.stored ? &*c.stored : nullptr;
        CHistoryVerdict verdict = CompareWithHistory(kURL, pStored, c.answer);
        // Known means that a row was passed, not that something could be compared: the row with
        // failures only gives true here with Basis::none.
        EXPECT_EQ(verdict.bKnown, pStored != nullptr);
        EXPECT_EQ(verdict.change, c.change);
        EXPECT_EQ(verdict.basis, c.basis);
        EXPECT_EQ(verdict.tSince, c.basis == Basis::none ? 0 : kSeen);
        // A change found by Last-Modified is still Change::changed, but it is left out of this
        // listing; only ETag and size changes are in it.
        EXPECT_EQ(verdict.ListsAsChanged(),
                  c.change == Change::changed && c.basis != Basis::lastModified);
        // The new answer's validators are kept, and a change is dated.
        EXPECT_EQ(verdict.row.strETag, c.answer.strETag);
        // The new values replace the old even when they are empty or -1. After "size went" the row
        // holds -1, so the next check has no size to compare with.
        EXPECT_EQ(verdict.row.nContentLength, c.answer.nContentLength);
        EXPECT_EQ(verdict.row.strLastModified, c.answer.strLastModified);
        EXPECT_EQ(verdict.row.tValidated, kNow);
        // The stored rows carry no earlier change date, so 0 is right wherever this check finds no
        // change.
        EXPECT_EQ(verdict.row.tChanged, c.change == Change::changed ? kNow : 0);
        EXPECT_EQ(verdict.row.tFirstSeen, pStored ? pStored->tFirstSeen : kNow);
    }
}

TEST(HistoryVerdictTest, FailuresInARow) {
    // Three different times: the last good answer at kSeen, the first failure at kSeen + 100 and
    // the latest at kSeen + 500. Each expected date can thus come from one field only.
    CHistoryRow failing = Worked("\"a\"", 10);
    failing.tLastCheck = kSeen + 500;
    failing.nStatus = 404;
    failing.strReason = "Not Found";
    failing.tFailingSince = kSeen + 100;
    failing.nFailures = 2;
    struct Case {
        const char* pszName;
        std::optional<CHistoryRow> stored;
        time64 tSince;
        int nFailures;
        bool bNew;
    };
    // For the link failing already, 2 stored failures become 3 and the start stays at kSeen + 100.
    // A failure is new only when the check before it worked, so a first check that fails starts a
    // count of 1 without being new.
    const Case cases[] = {
        {"first check fails", std::nullopt, kNow, 1, false},
        {"worked at its last check", Worked("\"a\"", 10), kNow, 1, true},
        {"failing already", failing, kSeen + 100, 3, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        const CHistoryRow* pStored = c.stored ? &*c.stored : nullptr;
        CHistoryVerdict verdict = CompareWithHistory(kURL, pStored, Failure(0, "Timed out"));
        EXPECT_EQ(verdict.tFailingSince, c.tSince);
        EXPECT_EQ(verdict.nFailures, c.nFailures);
        EXPECT_EQ(verdict.bNewFailure, c.bNew);
        EXPECT_EQ(verdict.change, Change::unknown);
        const CHistoryRow& row = verdict.row;
        EXPECT_EQ(row.tFailingSince, c.tSince);
        EXPECT_EQ(row.nFailures, c.nFailures);
        EXPECT_EQ(row.tLastCheck, kNow);
        // Status and reason describe the latest check, so the stored 404 or 200 gives way to 0
        // although the validators stay.
        EXPECT_EQ(row.nStatus, 0);
        EXPECT_EQ(row.strReason, "Timed out");
        // The last answer that worked stays to compare with.
        EXPECT_EQ(row.strETag, pStored ? "\"a\"" : "");
        EXPECT_EQ(row.tValidated, pStored ? kSeen : 0);
    }

    // Working again: the failures end, and the answer is compared with the
    // one from before them, dated when that came.
    CHistoryVerdict verdict = CompareWithHistory(kURL, &failing, Answer("\"b\"", 10));
    EXPECT_EQ(verdict.nFailures, 0);
    EXPECT_EQ(verdict.tFailingSince, 0);
    EXPECT_FALSE(verdict.bNewFailure);
    EXPECT_EQ(verdict.row.nFailures, 0);
    EXPECT_EQ(verdict.row.tFailingSince, 0);
    EXPECT_TRUE(verdict.ListsAsChanged());
    // Dated by the last good answer, not by the last check at kSeen + 500, which was a failure.
    EXPECT_EQ(verdict.tSince, kSeen);
}

TEST(HistoryVerdictTest, MovedAsBefore) {
    const std::string kThere = "http://example.com/new";
    struct Case {
        const char* pszName;
        std::optional<std::string> storedFinal;  // nullopt: the link is new
        std::string strFinal;                    // where this check ended
        bool bAsBefore;
        std::string strKept;  // the final address kept in the row
    };
    // A move is as before only if both checks ended at the same address and that address is not
    // the link's own. Ending at kURL is kept as an empty string, the same as no move.
    const Case cases[] = {
        {"same place as last time", kThere, kThere, true, kThere},
        {"did not move last time", "", kThere, false, kThere},
        {"moved elsewhere last time", "http://example.com/old", kThere, false, kThere},
        {"does not move any more", kThere, "", false, ""},
        {"the link itself is no move", kThere, kURL, false, ""},
        {"a new link", std::nullopt, kThere, false, kThere},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        std::optional<CHistoryRow> stored;
        if (c.storedFinal) {
            // Without validators on either side the change rules have nothing to work on, which
            // leaves the move as the one thing under test.
            stored = Worked("", -1);
            stored->strFinalURL = *c.storedFinal;
        }
        CHistoryAnswer answer = Answer("", -1);
        answer.nStatus = 404;  // where it ended may fail; the move is judged alone
        answer.bFailed = true;
        answer.strFinalURL = c.strFinal;
        CHistoryVerdict verdict = CompareWithHistory(kURL, stored ? &*stored : nullptr, answer);
        EXPECT_EQ(verdict.bMovedAsBefore, c.bAsBefore);
        EXPECT_EQ(verdict.row.strFinalURL, c.strKept);
    }
}

}  // namespace
