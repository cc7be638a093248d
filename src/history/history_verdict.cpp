/*
 * Turns one answer and the link's stored row into a verdict and the row to keep next.
 * CompareWithHistory first fills what both outcomes share, then splits: a failure counts the
 * streak on, copies the old validators and returns, while a working answer goes through
 * JudgeChange before its own validators replace the stored ones. The stored row is only read.
 */
#include "history/history_verdict.h"

#include <string_view>

namespace {

// W/"x" gives "x", quotes included; a lower-case w/ is not stripped. The result is a view into the
// argument's text and must not outlive it.
std::string_view OpaqueTag(std::string_view str) {
    if (str.size() >= 2 && str[0] == 'W' && str[1] == '/') str.remove_prefix(2);
    return str;
}

// Compares the new answer's validators with the stored ones.
void JudgeChange(const CHistoryRow& stored, const CHistoryAnswer& answer,
                 CHistoryVerdict* pVerdict) {
    using Change = CHistoryVerdict::Change;
    using Basis = CHistoryVerdict::Basis;
    if (stored.tValidated == 0) return;  // no answer has worked before: a first check
    auto Decide = [&](Basis basis, bool bSame) {
        pVerdict->basis = basis;
        pVerdict->change = bSame ? Change::unchanged : Change::changed;
        pVerdict->tSince = stored.tValidated;
    };
    // A validator found on one side only ends the comparison instead of falling through to a
    // weaker one: with one ETag missing, equal lengths of 500 still leave the verdict unknown.
    if (!answer.strLastModified.empty()) {
        if (!stored.strLastModified.empty())
            Decide(Basis::lastModified, answer.strLastModified == stored.strLastModified);
    } else if (!answer.strETag.empty() || !stored.strETag.empty()) {
        if (!answer.strETag.empty() && !stored.strETag.empty())
            Decide(Basis::etag, SameETag(answer.strETag, stored.strETag));
    } else if (answer.nContentLength >= 0 && stored.nContentLength >= 0) {
        Decide(Basis::size, answer.nContentLength == stored.nContentLength);
    }
}

}  // namespace

bool SameETag(const std::string& strA, const std::string& strB) {
    return OpaqueTag(strA) == OpaqueTag(strB);
}

CHistoryVerdict CompareWithHistory(const std::string& strURL, const CHistoryRow* pStored,
                                   CHistoryAnswer answer) {
    CHistoryVerdict verdict;
    verdict.bKnown = pStored != nullptr;
    if (answer.strFinalURL == strURL) answer.strFinalURL.clear();

    // The row is built from the answer; of the stored one only what it keeps.
    CHistoryRow& row = verdict.row;
    if (pStored != nullptr) {
        row.tFirstSeen = pStored->tFirstSeen;
        row.tChanged = pStored->tChanged;
        // Two empty addresses would compare equal, so the new one must be non-empty to count as a
        // move. Read here because the text is moved into the row below.
        verdict.bMovedAsBefore =
            !answer.strFinalURL.empty() && pStored->strFinalURL == answer.strFinalURL;
    }
    if (row.tFirstSeen == 0) row.tFirstSeen = answer.tNow;
    row.tLastCheck = answer.tNow;
    row.nStatus = answer.nStatus;
    row.strReason = std::move(answer.strReason);
    row.strFinalURL = std::move(answer.strFinalURL);

    if (answer.bFailed) {
        // Stored 2 failures since 100, failing again at 300: 3 failures since 100. Stored 0
        // failures: 1 since 300, and new.
        bool bFailingAlready = pStored != nullptr && pStored->nFailures > 0;
        verdict.tFailingSince = bFailingAlready ? pStored->tFailingSince : answer.tNow;
        verdict.nFailures = bFailingAlready ? pStored->nFailures + 1 : 1;
        verdict.bNewFailure = pStored != nullptr && !bFailingAlready;
        row.tFailingSince = verdict.tFailingSince;
        row.nFailures = verdict.nFailures;
        // The validators of the last answer that worked stay.
        if (pStored != nullptr) {
            row.strLastModified = pStored->strLastModified;
            row.strETag = pStored->strETag;
            row.nContentLength = pStored->nContentLength;
            row.tValidated = pStored->tValidated;
        }
        return verdict;
    }

    // Must come before the moves below, which take the texts JudgeChange compares.
    if (pStored != nullptr) JudgeChange(*pStored, answer, &verdict);
    if (verdict.change == CHistoryVerdict::Change::changed) row.tChanged = answer.tNow;
    row.strLastModified = std::move(answer.strLastModified);
    row.strETag = std::move(answer.strETag);
    row.nContentLength = answer.nContentLength < 0 ? -1 : answer.nContentLength;
    row.tValidated = answer.tNow;
    row.tFailingSince = 0;
    row.nFailures = 0;
    return verdict;
}
