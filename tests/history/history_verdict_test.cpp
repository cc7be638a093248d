// The comparison of a new answer with what the history kept of the link:
// change without Last-Modified, failures in a row and when they confirm a
// death, validators to trust and what the next check asks, the page's text,
// moves as before, and the row kept afterwards.
#include "history/history_verdict.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "retrieval/page_text.h"
#include "retrieval/text_fingerprint.h"

namespace {

// Drives CompareWithHistory and PlanCheck through tables of cases, with fixed times and no network
// or stored history. Small builders make the two inputs, a row kept from earlier and the answer of
// a new check, and each case names the verdict it expects. Where one check depends on those before
// it, verdict.row of one comparison is copied out and passed as the stored row of the next, so
// these tests also cover the counters and dates carried inside the row. PlanCheck is then given
// such a row and must choose the next request from it alone. The expected dates in evidence texts
// hold only while a CUtc object is alive.
constexpr const char* kURL = "http://example.com/page";
// This is 22:13:20 UTC on 2023-11-14, so a check 0.2 days later already falls on the next calendar
// date. The evidence texts below depend on this value: changing it means changing their dates too.
constexpr time64 kSeen = 1700000000;    // when the stored answer came
constexpr time64 kNow = kSeen + 86400;  // the new check

using Change = CHistoryVerdict::Change;
using Basis = CHistoryVerdict::Basis;

// A link that answered at kSeen with these validators.
CHistoryRow Worked(std::string strETag, std::int64_t nLength, std::string strLastModified = "") {
    CHistoryRow row;
    // Differs from tLastCheck and tValidated on purpose of the checks below: a verdict that copied
    // the wrong one of the three times into tFirstSeen would not match.
    row.tFirstSeen = kSeen - 1000;
    row.tLastCheck = kSeen;
    row.nStatus = 200;
    row.strReason = "OK";
    row.strETag = std::move(strETag);
    // -1 stands for an answer that gave no size, while 0 is a real size that can be compared.
    row.nContentLength = nLength;
    row.strLastModified = std::move(strLastModified);
    // The time of the last answer that worked, which the verdict hands back as tSince. It is
    // separate from tLastCheck because failed checks move tLastCheck on and leave this one alone.
    row.tValidated = kSeen;
    return row;
}

// Builds a working answer one day after kSeen. Only the Last-Modified text is set here, not
// tLastModified or tDate; cases that judge how close the two times are must fill those in
// themselves.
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

// A status of 0 is for a check that got no HTTP answer at all, such as a timeout. The validators
// stay unset, so whatever the resulting row holds of them must come from the stored row.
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
    // A row exists but tValidated was never set, so there is nothing to compare with. The verdict
    // still has bKnown true, because that flag follows the presence of a row and not of a usable
    // answer.
    CHistoryRow onlyFailed;
    onlyFailed.tFirstSeen = onlyFailed.tLastCheck = kSeen;
    onlyFailed.nFailures = 1;
    onlyFailed.tFailingSince = kSeen;
    // The cases fix the order of the rules. Last-Modified on both sides decides even against a
    // different ETag and size; if only the stored side has it, the ETags decide; if only the new
    // side has it here, the result is unknown. Size counts only when neither side has an ETag:
    // sizes 10 and 11 mean changed without ETags, but unknown once one side has gained or lost
    // one. ETags compare without their W/ prefix, so W/"a" equals "a".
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
        // CompareWithHistory takes a pointer, with null for a link that has no row. The pointer
        // refers into the case table, which outlives the call.
        const CHistoryRow* pStored = c.stored ? &*c.stored : nullptr;
        CHistoryVerdict verdict = CompareWithHistory(kURL, pStored, c.answer);
        EXPECT_EQ(verdict.bKnown, pStored != nullptr);
        EXPECT_EQ(verdict.change, c.change);
        EXPECT_EQ(verdict.basis, c.basis);
        // A verdict without a basis has compared nothing, so it must not carry a date either.
        EXPECT_EQ(verdict.tSince, c.basis == Basis::none ? 0 : kSeen);
        // A change told by Last-Modified has its own date from the server, so it is left out of
        // the list of changes found by comparison.
        EXPECT_EQ(verdict.ListsAsChanged(),
                  c.change == Change::changed && c.basis != Basis::lastModified);
        // The new answer's validators are kept, and a change is dated.
        EXPECT_EQ(verdict.row.strETag, c.answer.strETag);
        EXPECT_EQ(verdict.row.nContentLength, c.answer.nContentLength);
        EXPECT_EQ(verdict.row.strLastModified, c.answer.strLastModified);
        EXPECT_EQ(verdict.row.tValidated, kNow);
        // Worked leaves tChanged unset, so 0 here shows that an unchanged or unknown result does
        // not invent a date of change.
        EXPECT_EQ(verdict.row.tChanged, c.change == Change::changed ? kNow : 0);
        // The first-seen time passes from row to row untouched; only a link without a row gets the
        // time of this check.
        EXPECT_EQ(verdict.row.tFirstSeen, pStored ? pStored->tFirstSeen : kNow);
    }
}

TEST(HistoryVerdictTest, FailuresInARow) {
    // Four different times are in play: validated at kSeen, failing since kSeen + 100, last
    // checked at kSeen + 500, and checked now. A mix-up between any two of them shows in the
    // expectations below.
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
    // bNew is true only for the step from working to failing. A link that fails at its very first
    // check counts 1 failure but is not newly failing, as nothing shows that it ever worked. For
    // the row with 2 failures, the count goes to 3 and the start stays at kSeen + 100.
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
        EXPECT_EQ(row.nStatus, 0);
        EXPECT_EQ(row.strReason, "Timed out");
        // The last answer that worked stays to compare with.
        EXPECT_EQ(row.strETag, pStored ? "\"a\"" : "");
        // A failed check must not move this on, or a later change would be dated from a check that
        // brought nothing to compare.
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
    // Not kSeen + 500, the time of the last failed check: the comparison reaches back to the
    // answer that supplied ETag "a".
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
    // A final address equal to the link itself is stored as empty, the same as no move, so the
    // next check does not take it for one. In the other cases the new address replaces the old one
    // even when they differ, and a move counts as "as before" from the second check that ends at
    // the same place.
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
        // An empty optional means no row at all, while an optional holding an empty string means a
        // row whose link did not move. The two reach CompareWithHistory as a null pointer and as a
        // row with empty strFinalURL.
        std::optional<CHistoryRow> stored;
        if (c.storedFinal) {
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

// Dates in the texts are local days: UTC here, whatever the machine's zone.
class CUtc {
  public:
    // Changes the time zone of the whole process, so it must not overlap with other threads that
    // read the environment or convert local times. The old value is copied into a string first,
    // because setenv may invalidate the pointer that getenv returned.
    CUtc() {
        if (const char* psz = std::getenv("TZ")) m_strOld = psz;
        setenv("TZ", "UTC", 1);
        tzset();
    }
    // Puts back either the old value or the absence of one. Setting an empty TZ instead of
    // removing it would not be the same, since an unset TZ selects the system's default zone. The
    // second tzset makes the C library take up the restored value.
    ~CUtc() {
        if (m_strOld)
            setenv("TZ", m_strOld->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

  private:
    std::optional<std::string> m_strOld;
};

// One check of a sequence: when, in days after kSeen, and what came.
enum class Came { ok, failed, gone, noHost, blocked };
// Fractions of a day are allowed, so a case can place a check just before a limit: 6.99 days is
// 603936 seconds after kSeen, 864 short of seven days.
struct CCheck {
    double dDays;
    Came came;
};

// Turns one step into an answer without validators. Its change is therefore always unknown, and
// sequences built from it exercise only the counting of failures.
CHistoryAnswer AnswerAt(const CCheck& check) {
    CHistoryAnswer answer;
    answer.tNow = kSeen + static_cast<time64>(check.dDays * 86400);
    switch (check.came) {
        case Came::ok:
            answer.nStatus = 200;
            answer.strReason = "OK";
            break;
        case Came::failed:
            answer.bFailed = true;
            answer.nStatus = 503;
            answer.strReason = "Service Unavailable";
            break;
        case Came::gone:
            answer.bFailed = true;
            answer.nStatus = 410;
            answer.strReason = "Gone";
            break;
        case Came::noHost:
            answer.bFailed = true;
            // No HTTP status is set, since no server was reached; the failure code is what marks
            // the kind. Together with 410 this is one of the two kinds that can be confirmed
            // sooner than an ordinary failure.
            answer.failure = CNetFailure::Code::hostNotFound;
            answer.strReason = "Host not found";
            break;
        case Came::blocked:
            // bFailed stays false and only bInconclusive is set: such a check says neither that
            // the link works nor that it is dead.
            answer.bInconclusive = true;
            answer.nStatus = 999;
            answer.strReason = "Request denied";
            break;
    }
    return answer;
}

// The checks one after another, each compared with the row the one before kept.
CHistoryVerdict RunChecks(const std::vector<CCheck>& checks, const CHistoryRules& rules = {}) {
    std::optional<CHistoryRow> row;
    CHistoryVerdict verdict;
    for (const CCheck& check : checks) {
        verdict = CompareWithHistory(kURL, row ? &*row : nullptr, AnswerAt(check), rules);
        // Copied rather than pointed at, since verdict is overwritten by the next comparison while
        // the stored row is still its input.
        row = verdict.row;
    }
    return verdict;
}

TEST(HistoryVerdictTest, AFailureIsConfirmedOverTime) {
    CUtc utc;
    const std::string kDay0 = "2023-11-14";  // kSeen
    // Shows that both limits come from the caller: with 2 checks and 0 days, two failures 0.1 days
    // apart are enough, where the default rules would go on waiting.
    CHistoryRules quick;
    quick.nConfirmFailures = 2;
    quick.nConfirmDays = 0;
    struct Case {
        const char* pszName;
        std::vector<CCheck> checks;
        bool bDead;
        std::string strEvidence;
        CHistoryRules rules = {};
    };
    // An ordinary failure needs both limits, 3 checks and about 7 days: 3 checks over 6 days or 2
    // over 8 are not enough, but 6.99 days pass, so a run that starts slightly early does not lose
    // a day. A 410 or an unknown host needs 2 checks of the same kind about one day apart; 0.99
    // days pass and 0.5 do not. The span is elapsed time, not dates, for 0.5 days after kSeen is
    // already the next date.
    const Case cases[] = {
        {"3 failures over 8 days",
         {{0, Came::failed}, {4, Came::failed}, {8, Came::failed}},
         true,
         "failed at 3 checks since " + kDay0},
        {"3 failures in one day",
         {{0, Came::failed}, {0.2, Came::failed}, {0.4, Came::failed}},
         false,
         "failing since " + kDay0 + " (3 checks)"},
        {"3 failures over 6 days",
         {{0, Came::failed}, {3, Came::failed}, {6, Came::failed}},
         false,
         "failing since " + kDay0 + " (3 checks)"},
        {"2 failures over 8 days",
         {{0, Came::failed}, {8, Came::failed}},
         false,
         "failing since " + kDay0 + " (2 checks)"},
        {"a daily run a little earlier each day: 7 days",
         {{0, Came::failed}, {3, Came::failed}, {6.99, Came::failed}},
         true,
         "failed at 3 checks since " + kDay0},
        {"an answer in between restarts the count",
         {{0, Came::failed},
          {2, Came::failed},
          {3, Came::ok},
          {4, Came::failed},
          {8, Came::failed},
          {9, Came::failed}},
         false,
         "failing since 2023-11-18 (3 checks)"},
        {"a refused check neither counts nor restarts",
         {{0, Came::failed}, {4, Came::blocked}, {7, Came::failed}, {8, Came::failed}},
         true,
         "failed at 3 checks since " + kDay0},
        {"first failure", {{0, Came::failed}}, false, "failing since " + kDay0 + " (1 check)"},
        {"410 twice a day apart", {{0, Came::gone}, {1, Came::gone}}, true, "410 Gone at 2 checks"},
        {"410 twice the same day",
         {{0, Came::gone}, {0.5, Came::gone}},
         false,
         "failing since " + kDay0 + " (2 checks)"},
        {"410 three times from one day to the next",
         {{0, Came::gone}, {0.5, Came::gone}, {1, Came::gone}},
         true,
         "410 Gone at 3 checks"},
        {"410 a day apart, the daily run a little early",
         {{0, Came::gone}, {0.99, Came::gone}},
         true,
         "410 Gone at 2 checks"},
        {"host not found a day apart",
         {{0, Came::noHost}, {2, Came::noHost}},
         true,
         "host not found at 2 checks"},
        {"host not found twice the same day",
         {{0, Came::noHost}, {0.3, Came::noHost}},
         false,
         "failing since " + kDay0 + " (2 checks)"},
        {"410 after another failure: the 410s count from the first",
         {{0, Came::failed}, {1, Came::gone}, {1.5, Came::gone}},
         false,
         "failing since " + kDay0 + " (3 checks)"},
        {"410, then host not found: two kinds",
         {{0, Came::gone}, {1, Came::noHost}},
         false,
         "failing since " + kDay0 + " (2 checks)"},
        {"410 again after an answer",
         {{0, Came::gone}, {0.5, Came::ok}, {1.2, Came::gone}},
         false,
         "failing since 2023-11-16 (1 check)"},
        {"rules of the run: 2 checks, no days",
         {{0, Came::failed}, {0.1, Came::failed}},
         true,
         "failed at 2 checks since " + kDay0,
         quick},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        CHistoryVerdict verdict = RunChecks(c.checks, c.rules);
        EXPECT_EQ(verdict.bDead, c.bDead);
        EXPECT_EQ(verdict.strEvidence, c.strEvidence);
        // The verdict's count and the one kept in the row must agree, because the next check
        // continues from the row.
        EXPECT_EQ(verdict.nFailures, verdict.row.nFailures);
    }

    // Working again: good at once, nothing dead, nothing to say.
    CHistoryVerdict verdict =
        RunChecks({{0, Came::gone}, {1, Came::gone}, {2, Came::gone}, {3, Came::ok}});
    EXPECT_FALSE(verdict.bDead);
    EXPECT_EQ(verdict.strEvidence, "");
    EXPECT_EQ(verdict.row.nFailures, 0);
    EXPECT_EQ(verdict.row.failureKind, CHistoryRow::FailureKind::none);
    EXPECT_EQ(verdict.row.nKindChecks, 0);
}

// A link that answered at kSeen with a full set of validators and its text.
CHistoryRow Seen(std::string strETag, std::int64_t nLength, std::string strLastModified = "") {
    // The row has both headers and text, which lets a test show which of them decides. The title
    // holds a number so that the rule for comparing titles can be tried with only that number
    // changed.
    CHistoryRow row = Worked(std::move(strETag), nLength, std::move(strLastModified));
    row.tFingerprinted = kSeen;
    row.anFingerprint = {0x0123456789abcdefULL, 0xfedcba9876543210ULL};
    row.strTitle = "(3) Inbox";
    return row;
}

TEST(HistoryVerdictTest, ValidatorsToTrustAndWhatTheNextCheckAsks) {
    const std::string kLM = "Tue, 14 Nov 2023 22:00:00 GMT";
    struct Case {
        const char* pszName;
        std::vector<CHistoryAnswer> answers;  // one after another
        Change change;                        // of the last one
        bool bUntrusted;                      // the last one's validators say nothing
        std::string strIfNoneMatch;           // what the check after asks
        std::string strIfModifiedSince;
        bool bNeedsContent;
    };
    // Run n comes n days after kSeen, with the server's Date equal to the time of the check. Run 0
    // is the one that creates the row.
    auto At = [](int nRun, std::string strETag, std::int64_t nLength) {
        CHistoryAnswer answer = Answer(std::move(strETag), nLength);
        answer.tNow = kSeen + nRun * 86400;
        answer.tDate = answer.tNow;
        return answer;
    };
    // Places Last-Modified a number of seconds before the answer's Date; a negative number puts it
    // after. A tDate of 0 means the answer had no Date, and the time of the check is used as the
    // reference instead.
    auto Dated = [&](int nRun, time64 tModifiedBeforeDate, time64 tDate) {
        CHistoryAnswer answer = At(nRun, "", 10);
        answer.tDate = tDate;
        answer.strLastModified = kLM;  // the text does not matter here
        answer.tLastModified = (tDate != 0 ? tDate : answer.tNow) - tModifiedBeforeDate;
        return answer;
    };
    // A 304 carries no ETag or size here, so the validators expected afterwards can come only from
    // the stored row. Taking over the empty values would leave the check after it with nothing to
    // ask.
    auto NotModified = [&](int nRun) {
        CHistoryAnswer answer = At(nRun, "", -1);
        answer.nStatus = 304;
        answer.strReason = "Not Modified";
        return answer;
    };
    // An ETag loses trust when it is new at two checks in a row and the size does not change with
    // it: "a", "b", "c" at size 10 is untrusted, but with sizes 10, 11, 12 it counts as real
    // changes. One repeat ends the run, so "a", "b", "b", "c" is just one change. A Last-Modified
    // up to 5 seconds before the Date, or after it, is untrusted; 6 seconds is accepted. Once a
    // validator is untrusted, no condition is sent, even if the ETag matched.
    const Case cases[] = {
        {"the same ETag",
         {At(0, "\"a\"", 10), At(1, "\"a\"", 10)},
         Change::unchanged,
         false,
         "\"a\"",
         "",
         false},
        {"a new ETag once",
         {At(0, "\"a\"", 10), At(1, "\"b\"", 10)},
         Change::changed,
         false,
         "\"b\"",
         "",
         false},
        {"a new ETag at two checks, the same size",
         {At(0, "\"a\"", 10), At(1, "\"b\"", 10), At(2, "\"c\"", 10)},
         Change::unknown,
         true,
         "",
         "",
         true},
        {"a new ETag at two checks, no size",
         {At(0, "\"a\"", -1), At(1, "\"b\"", -1), At(2, "\"c\"", -1)},
         Change::unknown,
         true,
         "",
         "",
         true},
        {"a new ETag and a new size at two checks: real changes",
         {At(0, "\"a\"", 10), At(1, "\"b\"", 11), At(2, "\"c\"", 12)},
         Change::changed,
         false,
         "\"c\"",
         "",
         false},
        {"the same ETag again after two new ones: trusted again",
         {At(0, "\"a\"", 10), At(1, "\"b\"", 10), At(2, "\"c\"", 10), At(3, "\"c\"", 10)},
         Change::unchanged,
         false,
         "\"c\"",
         "",
         false},
        {"a new ETag, then the same, then a new one",
         {At(0, "\"a\"", 10), At(1, "\"b\"", 10), At(2, "\"b\"", 10), At(3, "\"c\"", 10)},
         Change::changed,
         false,
         "\"c\"",
         "",
         false},
        {"Last-Modified at its answer's Date",
         {Dated(0, 0, kSeen)},
         Change::unknown,
         true,
         "",
         "",
         true},
        {"Last-Modified 5 s before the Date",
         {Dated(0, 5, kSeen)},
         Change::unknown,
         true,
         "",
         "",
         true},
        {"Last-Modified after the Date",
         {Dated(0, -60, kSeen)},
         Change::unknown,
         true,
         "",
         "",
         true},
        {"Last-Modified 6 s before the Date",
         {Dated(0, 6, kSeen)},
         Change::unknown,
         false,
         "",
         kLM,
         false},
        {"no Date: the answer's time stands in",
         {Dated(0, 2, 0)},
         Change::unknown,
         true,
         "",
         "",
         true},
        {"a server clock far behind: its Date counts",
         {Dated(0, 2, kSeen - 7200)},
         Change::unknown,
         true,
         "",
         "",
         true},
        {"Last-Modified now, the ETag the same: the ETag tells",
         {At(0, "\"a\"", 10),
          [&] {
              // Last-Modified equals the Date of run 1 and so says nothing, yet the unchanged ETag
              // still gives a verdict. The flag for Last-Modified alone is enough to make the next
              // plan ask for the content.
              CHistoryAnswer answer = Dated(1, 0, kSeen + 86400);
              answer.strETag = "\"a\"";
              return answer;
          }()},
         Change::unchanged,
         true,
         "",
         "",
         true},
        {"no validators", {At(0, "", 10)}, Change::unknown, false, "", "", true},
        {"304: as it was",
         {At(0, "\"a\"", 10), NotModified(1)},
         Change::unchanged,
         false,
         "\"a\"",
         "",
         false},
        {"304 twice keeps the validators",
         {At(0, "\"a\"", 10), NotModified(1), NotModified(2)},
         Change::unchanged,
         false,
         "\"a\"",
         "",
         false},
        {"an ETag that would end the line is not sent",
         {At(0, "\"a\"\r\nX-Evil: 1", 10)},
         Change::unknown,
         false,
         "",
         "",
         true},
        {"nor one that is far too long",
         {At(0, "\"" + std::string(600, 'a') + "\"", 10)},
         Change::unknown,
         false,
         "",
         "",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        std::optional<CHistoryRow> row;
        CHistoryVerdict verdict;
        for (const CHistoryAnswer& answer : c.answers) {
            verdict = CompareWithHistory(kURL, row ? &*row : nullptr, answer);
            row = verdict.row;
        }
        EXPECT_EQ(verdict.change, c.change);
        // The two flags are merged, so a case says that some validator is untrusted but not which
        // one.
        EXPECT_EQ(verdict.bETagUntrusted || verdict.bLastModifiedUntrusted, c.bUntrusted);
        // The pointer is valid because each case has at least one answer. Planning uses the row
        // alone, so the loss of trust must have been saved in it and not just reported in the
        // verdict.
        CCheckPlan plan = PlanCheck(&*row);
        EXPECT_FALSE(plan.bFirstSeen);
        EXPECT_EQ(plan.strIfNoneMatch, c.strIfNoneMatch);
        EXPECT_EQ(plan.strIfModifiedSince, c.strIfModifiedSince);
        // Not the same as distrust: an answer with only a size, an ETag that holds a line break,
        // or one of 602 characters is not flagged, but leaves nothing to send as a condition, so
        // the page's text has to tell.
        EXPECT_EQ(plan.bNeedsContent, c.bNeedsContent);
        EXPECT_EQ(plan.IsConditional(), !c.strIfNoneMatch.empty() || !c.strIfModifiedSince.empty());
    }

    // Nothing known: a plain check, nothing sent.
    CHistoryRow onlyFailed;
    onlyFailed.tFirstSeen = onlyFailed.tLastCheck = onlyFailed.tFailingSince = kSeen;
    onlyFailed.nFailures = 1;
    // A braced list in a range-for needs elements of one type, hence the cast of nullptr and the
    // as_const that makes the other pointer point to const as well.
    for (const CHistoryRow* pRow :
         {static_cast<const CHistoryRow*>(nullptr), &std::as_const(onlyFailed)}) {
        CCheckPlan plan = PlanCheck(pRow);
        EXPECT_TRUE(plan.bFirstSeen);
        EXPECT_FALSE(plan.IsConditional());
        // The text is not demanded here: with no earlier answer there is nothing that it could be
        // compared with.
        EXPECT_FALSE(plan.bNeedsContent);
    }
}

TEST(HistoryVerdictTest, ThePagesTextTellsWhetherItChanged) {
    const CHistoryRow stored = Seen("\"a\"", 10);
    CHistoryRules sameTitle;
    // Only the title rule is replaced. The threshold stays at its default, which is why the cases
    // at 14 and 15 bits test the default limit.
    sameTitle.pfnSameTitle = &CPageText::SameTitle;
    CHistoryRules strict;
    strict.nChangeThreshold = 3;
    // Bits flipped in the stored fingerprint.
    auto Moved = [&](int nBits, std::string strTitle) {
        // This ETag differs from the stored "a" in every case, so an unchanged verdict proves that
        // the text outranks the headers when both sides have it.
        CHistoryAnswer answer = Answer("\"new-each-time\"", 10);
        answer.bContent = true;
        answer.anFingerprint = stored.anFingerprint;
        // Flips alternate between the two words and move up one bit after each pair, so no bit is
        // flipped back and the distance is exactly nBits. With 15, the first word gets 8 flips and
        // the second 7; neither passes the limit of 14 alone, so the distance must be summed over
        // both.
        for (int n = 0; n < nBits; ++n)
            answer.anFingerprint[n % 2] ^= std::uint64_t{1} << (n / 2);
        answer.strTitle = std::move(strTitle);
        return answer;
    };
    struct Case {
        const char* pszName;
        CHistoryAnswer answer;
        CHistoryRules rules;
        Change change;
        std::string strPreviousTitle;  // empty: the title is the same
    };
    // The threshold itself still counts as unchanged: 14 bits pass and 15 do not, and with a
    // threshold of 3 the fourth bit is a change. A different title is a change even at distance 0.
    // With SameTitle, "(3) Inbox" and "(12) Inbox" are equal; without it the bytes are compared
    // and they differ.
    const Case cases[] = {
        {"the same text", Moved(0, "(3) Inbox"), sameTitle, Change::unchanged, ""},
        {"moved as far as the threshold", Moved(14, "(3) Inbox"), sameTitle, Change::unchanged, ""},
        {"moved past it", Moved(15, "(3) Inbox"), sameTitle, Change::changed, ""},
        {"the run's threshold", Moved(4, "(3) Inbox"), strict, Change::changed, ""},
        {"a number in the title", Moved(0, "(12) Inbox"), sameTitle, Change::unchanged, ""},
        {"another title", Moved(0, "Archive"), sameTitle, Change::changed, "(3) Inbox"},
        {"another title's bytes, without the run's rule", Moved(0, "(12) Inbox"), CHistoryRules{},
         Change::changed, "(3) Inbox"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        CHistoryVerdict verdict = CompareWithHistory(kURL, &stored, c.answer, c.rules);
        EXPECT_EQ(verdict.basis, Basis::content);
        EXPECT_EQ(verdict.change, c.change);
        EXPECT_EQ(verdict.ListsAsChanged(), c.change == Change::changed);
        EXPECT_EQ(verdict.tSince, kSeen);
        EXPECT_EQ(verdict.bTitleChanged, !c.strPreviousTitle.empty());
        EXPECT_EQ(verdict.strPreviousTitle, c.strPreviousTitle);
        // The new fingerprint is kept even when the text counts as unchanged, so the next check
        // measures from this text and not from an older one.
        EXPECT_EQ(verdict.row.anFingerprint, c.answer.anFingerprint);
        EXPECT_EQ(verdict.row.strTitle, c.answer.strTitle);
        EXPECT_EQ(verdict.row.tFingerprinted, kNow);
        EXPECT_EQ(verdict.row.tChanged, c.change == Change::changed ? kNow : 0);
    }

    // The first text of a link only records it, also when its headers tell a change.
    CHistoryAnswer first = Moved(0, "Inbox");
    // A page read only in part must carry this mark into both the verdict and the row.
    first.bCut = true;
    const CHistoryRow headers = Worked("\"a\"", 10);
    for (const CHistoryRow* pStored : {static_cast<const CHistoryRow*>(nullptr), &headers}) {
        CHistoryVerdict verdict = CompareWithHistory(kURL, pStored, first);
        EXPECT_EQ(verdict.change, Change::unknown);
        // -1 means that no distance was measured, while 0 would claim that two texts were compared
        // and found equal.
        EXPECT_EQ(verdict.nDistance, -1);
        EXPECT_TRUE(verdict.bCut);
        EXPECT_TRUE(verdict.row.bCut);
        EXPECT_EQ(verdict.row.tFingerprinted, kNow);
        EXPECT_EQ(verdict.row.strTitle, "Inbox");
    }

    // Without a content check the text stays for the next one, unless the
    // headers show a change (the text would then report it again); a failure
    // keeps it.
    CHistoryVerdict verdict = CompareWithHistory(kURL, &stored, Answer("\"a\"", 10));
    EXPECT_EQ(verdict.basis, Basis::etag);
    EXPECT_EQ(verdict.row.anFingerprint, stored.anFingerprint);
    EXPECT_EQ(verdict.row.tFingerprinted, kSeen);
    verdict = CompareWithHistory(kURL, &stored, Answer("\"b\"", 10));
    EXPECT_EQ(verdict.change, Change::changed);
    // 0 marks the row as having no text, so the next content check records a new one without
    // comparing, as for a link whose text was never read.
    EXPECT_EQ(verdict.row.tFingerprinted, 0);
    EXPECT_EQ(verdict.row.strTitle, "");
    verdict = CompareWithHistory(kURL, &stored, Failure(503, "Service Unavailable"));
    EXPECT_EQ(verdict.row.tFingerprinted, kSeen);
    EXPECT_EQ(verdict.row.strTitle, stored.strTitle);
}

TEST(HistoryVerdictTest, FirstSeenWhenNothingEarlierWorked) {
    CHistoryRow onlyFailed;
    onlyFailed.tFirstSeen = onlyFailed.tLastCheck = onlyFailed.tFailingSince = kSeen;
    onlyFailed.nFailures = 1;
    // Has no ETag, size or Last-Modified. A working answer alone ends the first-seen state, even
    // if it left nothing to compare.
    const CHistoryRow worked = Worked("", -1);
    struct Case {
        const char* pszName;
        const CHistoryRow* pStored;
        bool bFirstSeen;
    };
    const Case cases[] = {
        {"no row", nullptr, true},
        {"only failures before", &onlyFailed, true},
        {"an answer before, whatever it carried", &worked, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        // Asked once with a working answer and once with a failure, because the flag depends on
        // the stored row and not on what the new check brought.
        EXPECT_EQ(CompareWithHistory(kURL, c.pStored, Answer("\"a\"", 10)).bFirstSeen,
                  c.bFirstSeen);
        EXPECT_EQ(CompareWithHistory(kURL, c.pStored, Failure(404, "Not Found")).bFirstSeen,
                  c.bFirstSeen);
    }
    // A refused check keeps the row as it was, and the link first seen.
    CHistoryVerdict verdict = CompareWithHistory(kURL, nullptr, AnswerAt({0, Came::blocked}));
    EXPECT_TRUE(verdict.bFirstSeen);
    EXPECT_EQ(verdict.row.tValidated, 0);
    EXPECT_EQ(verdict.row.tFirstSeen, kSeen);
    // The refused check did create a row, but with tValidated at 0 it plans like a link without
    // one.
    EXPECT_TRUE(PlanCheck(&verdict.row).bFirstSeen);
}

// The run passes retrieval's numbers and title rule: the defaults agree.
TEST(HistoryVerdictTest, TheDefaultsAreTheRunsDefaults) {
    // The threshold exists both here and in retrieval, and the two must change together. The 3 and
    // 7 below are the limits that the default cases of the confirmation test rely on.
    EXPECT_EQ(CHistoryRules{}.nChangeThreshold, kDefaultChangeThreshold);
    EXPECT_EQ(CHistoryRules{}.nConfirmFailures, 3);
    EXPECT_EQ(CHistoryRules{}.nConfirmDays, 7);
}

}  // namespace
