/*
 * Turns one answer of a link and the row stored for it into a verdict and the next row, and turns
 * a row into what the next check sends. CompareWithHistory fills the fields common to the answers,
 * then passes control to JudgeFailure, JudgeNotModified or JudgeWorked, which write the verdict
 * and the row inside it. JudgeWorked settles which validators count before JudgeText or
 * JudgeHeaders compares anything, and the outcome is recorded through Decide. The new row starts
 * from defaults, so a stored value that is not copied over is forgotten. Nothing is held between
 * calls: counts and dates go on only if the caller passes the returned row in again.
 */
#include "history/history_verdict.h"

#include <algorithm>
#include <bit>
#include <cstdio>

#include "platform/clock.h"

namespace {

using Change = CHistoryVerdict::Change;
using Basis = CHistoryVerdict::Basis;
using FailureKind = CHistoryRow::FailureKind;

constexpr double kDay = 86400;
constexpr std::size_t kMaxSent = 512;  // a validator longer than this is not sent back

// The view points into the argument, so it must not outlive that string. The quotes stay part of
// the tag.
std::string_view OpaqueTag(std::string_view str) {
    if (str.size() >= 2 && str[0] == 'W' && str[1] == '/') str.remove_prefix(2);
    return str;
}

// Days apart, a daily run's drift forgiven; no days is always.
bool DaysApart(time64 tLater, time64 tEarlier, int nDays) {
    if (nDays <= 0) return true;
    // In seconds: one day asks for 86400 - 3600 = 82800, which is 23 hours.
    return DiffTime(tLater, tEarlier) >= nDays * kDay - kDaySlack;
}

std::string Checks(int n) {
    return std::to_string(n) + (n == 1 ? " check" : " checks");
}

// A validator goes back to the server in a header line of its own: nothing
// that could end the line or the header, nothing unreasonably long.
bool Sendable(const std::string& str) {
    if (str.empty() || str.size() > kMaxSent) return false;
    return std::none_of(str.begin(), str.end(), [](char c) {
        // Without the cast, a byte from 0x80 up would be negative where char is signed, and would
        // be refused as a control character.
        auto u = static_cast<unsigned char>(c);
        return (u < 0x20 && u != '\t') || u == 0x7f;
    });
}

// Needs both ETag bits: 01 or 10 is a single change and still leaves the validators usable.
bool Unstable(const CHistoryRow& row) {
    return (row.nETagChanges & 3u) == 3u || row.bLastModifiedNow;
}

void Decide(CHistoryVerdict* pVerdict, Basis basis, bool bSame, time64 tSince) {
    pVerdict->basis = basis;
    pVerdict->change = bSame ? Change::unchanged : Change::changed;
    pVerdict->tSince = tSince;
}

// Compares the new answer's validators with the stored ones; validators
// this answer showed to be untrustworthy are passed over.
void JudgeHeaders(const CHistoryRow& stored, const CHistoryAnswer& answer,
                  CHistoryVerdict* pVerdict) {
    // An untrusted Last-Modified counts as absent here, so the ETag or the size gets its turn.
    const bool bLastModified = !answer.strLastModified.empty() && !pVerdict->bLastModifiedUntrusted;
    if (bLastModified) {
        // With no stored Last-Modified the verdict stays unknown; it does not fall through to the
        // ETag.
        if (!stored.strLastModified.empty())
            Decide(pVerdict, Basis::lastModified, answer.strLastModified == stored.strLastModified,
                   stored.tValidated);
    } else if (!answer.strETag.empty() || !stored.strETag.empty()) {
        // An ETag on one side only, or an untrusted one, ends here as unknown: the size is not
        // consulted in its place.
        if (!answer.strETag.empty() && !stored.strETag.empty() && !pVerdict->bETagUntrusted)
            Decide(pVerdict, Basis::etag, SameETag(answer.strETag, stored.strETag),
                   stored.tValidated);
    } else if (answer.nContentLength >= 0 && stored.nContentLength >= 0) {
        Decide(pVerdict, Basis::size, answer.nContentLength == stored.nContentLength,
               stored.tValidated);
    }
}

void JudgeText(const CHistoryRow& stored, const CHistoryAnswer& answer, const CHistoryRules& rules,
               CHistoryVerdict* pVerdict) {
    // Counts the bits that differ over both halves, 0 to 128: 1011 against 0001 differs in 2.
    const int nDistance = std::popcount(stored.anFingerprint[0] ^ answer.anFingerprint[0]) +
                          std::popcount(stored.anFingerprint[1] ^ answer.anFingerprint[1]);
    const bool bSameTitle = rules.pfnSameTitle != nullptr
                                ? rules.pfnSameTitle(stored.strTitle, answer.strTitle)
                                : stored.strTitle == answer.strTitle;
    pVerdict->nDistance = nDistance;
    if (!bSameTitle) {
        pVerdict->bTitleChanged = true;
        pVerdict->strPreviousTitle = stored.strTitle;
    }
    // With the threshold at 14, a distance of 14 under the same title is unchanged and 15 is
    // changed; another title is a change even at distance 0.
    Decide(pVerdict, Basis::content, bSameTitle && nDistance <= rules.nChangeThreshold,
           stored.tFingerprinted);
}

void KeepText(const CHistoryRow& from, CHistoryRow* pTo) {
    pTo->tFingerprinted = from.tFingerprinted;
    pTo->anFingerprint = from.anFingerprint;
    pTo->strTitle = from.strTitle;
    pTo->bCut = from.bCut;
}

// The change bits and the Last-Modified flag travel with the validators they describe, so that
// PlanCheck still knows after a failure whether to send them.
void KeepValidators(const CHistoryRow& from, CHistoryRow* pTo) {
    pTo->strLastModified = from.strLastModified;
    pTo->strETag = from.strETag;
    pTo->nContentLength = from.nContentLength;
    pTo->tValidated = from.tValidated;
    pTo->nETagChanges = from.nETagChanges;
    pTo->bLastModifiedNow = from.bLastModifiedNow;
}

void JudgeFailure(const CHistoryRow* pStored, const CHistoryAnswer& answer,
                  const CHistoryRules& rules, CHistoryVerdict* pVerdict) {
    CHistoryRow& row = pVerdict->row;
    const bool bFailingAlready = pStored != nullptr && pStored->nFailures > 0;
    pVerdict->tFailingSince = bFailingAlready ? pStored->tFailingSince : answer.tNow;
    pVerdict->nFailures = bFailingAlready ? pStored->nFailures + 1 : 1;
    pVerdict->bNewFailure = pStored != nullptr && !bFailingAlready;
    row.tFailingSince = pVerdict->tFailingSince;
    row.nFailures = pVerdict->nFailures;

    const FailureKind kind =
        answer.nStatus == 410 ? FailureKind::gone
        : answer.nStatus == 0 && answer.failure == CNetFailure::Code::hostNotFound
            ? FailureKind::hostNotFound
            : FailureKind::none;
    if (kind != FailureKind::none) {
        // The kind must hold without a break: after 410, 410, a timeout and another 410, the count
        // is 1 again, because the timeout left a row of kind none.
        const bool bSameKind = bFailingAlready && pStored->failureKind == kind;
        row.failureKind = kind;
        row.tKindSince = bSameKind ? pStored->tKindSince : answer.tNow;
        row.nKindChecks = bSameKind ? pStored->nKindChecks + 1 : 1;
    }
    // The last answer that worked stays to compare with, and its text.
    if (pStored != nullptr) {
        KeepValidators(*pStored, &row);
        KeepText(*pStored, &row);
    }

    // Two 410 answers 23 hours apart confirm the link dead; two that are an hour apart fall
    // through to the general count below.
    if (kind != FailureKind::none && row.nKindChecks >= 2 &&
        DaysApart(answer.tNow, row.tKindSince, 1)) {
        pVerdict->bDead = true;
        pVerdict->strEvidence =
            (kind == FailureKind::gone ? "410 Gone at " : "host not found at ") +
            Checks(row.nKindChecks);
    } else if (row.nFailures >= std::max(rules.nConfirmFailures, 1) &&
               DaysApart(answer.tNow, row.tFailingSince, rules.nConfirmDays)) {
        // With the default rules this takes three failures in a row, the first and the latest at
        // least 7 * 86400 - 3600 = 601200 seconds apart.
        pVerdict->bDead = true;
        pVerdict->strEvidence =
            "failed at " + Checks(row.nFailures) + " since " + DayText(row.tFailingSince);
    } else {
        pVerdict->strEvidence = FailingSinceText(row.tFailingSince, row.nFailures);
    }
}

// A 304: the server says the page is as it was when the validators came.
void JudgeNotModified(const CHistoryRow* pStored, const CHistoryAnswer& answer,
                      CHistoryVerdict* pVerdict) {
    CHistoryRow& row = pVerdict->row;
    if (pStored != nullptr) {
        KeepValidators(*pStored, &row);
        KeepText(*pStored, &row);
        // A row without either validator gives no basis, so the change stays unknown even though
        // the status is 304.
        if (pStored->tValidated != 0 &&
            (!pStored->strETag.empty() || !pStored->strLastModified.empty()))
            Decide(pVerdict, pStored->strETag.empty() ? Basis::lastModified : Basis::etag, true,
                   pStored->tValidated);
    }
    // A 304 counts as a check without an ETag change: 01 becomes 10 and 11 becomes 10, which
    // breaks a run of changes.
    row.nETagChanges = (row.nETagChanges << 1) & 3u;
    row.tValidated = answer.tNow;
}

void JudgeWorked(const CHistoryRow* pStored, CHistoryAnswer& answer, const CHistoryRules& rules,
                 CHistoryVerdict* pVerdict) {
    CHistoryRow& row = pVerdict->row;
    // A row of failures only has no validators to compare with, though its other fields still
    // count.
    const CHistoryRow* pBefore = pStored != nullptr && pStored->tValidated != 0 ? pStored : nullptr;

    // What this answer shows of its validators.
    const time64 tDate = answer.tDate != 0 ? answer.tDate : answer.tNow;
    pVerdict->bLastModifiedUntrusted =
        answer.tLastModified != 0 &&
        DiffTime(tDate, answer.tLastModified) <= kLastModifiedNowSeconds;
    bool bETagChanged = false;
    if (pBefore != nullptr && !answer.strETag.empty() && !pBefore->strETag.empty() &&
        !SameETag(answer.strETag, pBefore->strETag)) {
        // Both lengths must be known to show another size; if one is missing, the new ETag counts
        // as a change without one.
        const bool bSizeChanged = answer.nContentLength >= 0 && pBefore->nContentLength >= 0 &&
                                  answer.nContentLength != pBefore->nContentLength;
        bETagChanged = !bSizeChanged;
    }
    // The previous check's bit moves up and this one enters at bit 0: stored 01 with a change now
    // gives 11, untrusted, and without one gives 10. The mask drops older checks.
    const unsigned nChanges =
        (((pBefore != nullptr ? pBefore->nETagChanges : 0u) << 1) | (bETagChanged ? 1u : 0u)) & 3u;
    pVerdict->bETagUntrusted = nChanges == 3u;

    if (answer.bContent) {
        // When the text was read the headers are not compared, even if the stored row has no text
        // and the verdict stays unknown.
        if (pStored != nullptr && pStored->tFingerprinted != 0)
            JudgeText(*pStored, answer, rules, pVerdict);
        pVerdict->bCut = answer.bCut;
        row.tFingerprinted = answer.tNow;
        row.anFingerprint = answer.anFingerprint;
        row.strTitle = std::move(answer.strTitle);
        row.bCut = answer.bCut;
    } else {
        // Reads the two untrusted flags, so they must be set before this call.
        if (pBefore != nullptr) JudgeHeaders(*pBefore, answer, pVerdict);
        // A text from before a change the headers show would report it again.
        if (pStored != nullptr && pVerdict->change != Change::changed) KeepText(*pStored, &row);
    }

    // The strings are moved out of the answer from here on, so every comparison has to come
    // before.
    row.strLastModified = std::move(answer.strLastModified);
    row.strETag = std::move(answer.strETag);
    row.nContentLength = answer.nContentLength < 0 ? -1 : answer.nContentLength;
    row.tValidated = answer.tNow;
    row.nETagChanges = nChanges;
    row.bLastModifiedNow = pVerdict->bLastModifiedUntrusted;
}

}  // namespace

bool SameETag(const std::string& strA, const std::string& strB) {
    return OpaqueTag(strA) == OpaqueTag(strB);
}

std::string DayText(time64 t) {
    CalendarFields fields;
    if (!LocalFields(t, &fields)) return "?";
    char sz[32];
    std::snprintf(sz, sizeof sz, "%04d-%02d-%02d", fields.nYear, fields.nMonth + 1, fields.nDay);
    return sz;
}

std::string FailingSinceText(time64 tSince, int nChecks) {
    return "failing since " + DayText(tSince) + " (" + Checks(nChecks) + ")";
}

CHistoryVerdict CompareWithHistory(const std::string& strURL, const CHistoryRow* pStored,
                                   CHistoryAnswer answer, const CHistoryRules& rules) {
    CHistoryVerdict verdict;
    verdict.bKnown = pStored != nullptr;
    verdict.bFirstSeen = pStored == nullptr || pStored->tValidated == 0;
    // An empty final address means no move, both in the row and in the comparison with the stored
    // address below.
    if (answer.strFinalURL == strURL) answer.strFinalURL.clear();

    CHistoryRow& row = verdict.row;
    if (answer.bInconclusive) {
        // What was known stays; only that a check was made, and what it met.
        if (pStored != nullptr) row = *pStored;
        if (row.tFirstSeen == 0) row.tFirstSeen = answer.tNow;
        row.tLastCheck = answer.tNow;
        row.nStatus = answer.nStatus;
        row.strReason = std::move(answer.strReason);
        return verdict;
    }

    // The row is built from the answer; of the stored one only what it keeps.
    if (pStored != nullptr) {
        // The failure fields are not carried over here: an answer that worked leaves them at zero,
        // and JudgeFailure reads the stored ones itself.
        row.tFirstSeen = pStored->tFirstSeen;
        row.tChanged = pStored->tChanged;
        verdict.bMovedAsBefore =
            !answer.strFinalURL.empty() && pStored->strFinalURL == answer.strFinalURL;
    }
    if (row.tFirstSeen == 0) row.tFirstSeen = answer.tNow;
    row.tLastCheck = answer.tNow;
    row.nStatus = answer.nStatus;
    row.strReason = std::move(answer.strReason);
    row.strFinalURL = std::move(answer.strFinalURL);

    if (answer.bFailed) {
        JudgeFailure(pStored, answer, rules, &verdict);
        return verdict;
    }
    if (answer.nStatus == 304)
        JudgeNotModified(pStored, answer, &verdict);
    else
        JudgeWorked(pStored, answer, rules, &verdict);
    if (verdict.change == Change::changed) row.tChanged = answer.tNow;
    return verdict;
}

CCheckPlan PlanCheck(const CHistoryRow* pStored) {
    CCheckPlan plan;
    if (pStored == nullptr || pStored->tValidated == 0) {
        plan.bFirstSeen = true;
        return plan;
    }
    // Unstable validators are held back together, so the plan is not conditional and asks for the
    // text.
    if (!Unstable(*pStored)) {
        if (Sendable(pStored->strETag)) plan.strIfNoneMatch = pStored->strETag;
        if (Sendable(pStored->strLastModified)) plan.strIfModifiedSince = pStored->strLastModified;
    }
    // One sendable validator is enough for a conditional request; the text is asked for only when
    // neither can go out.
    plan.bNeedsContent = !plan.IsConditional();
    return plan;
}
