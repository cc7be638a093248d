/*
 * Amends an already judged result in place with what earlier checks recorded. An undated answer
 * may change its outcome and gain or lose an entry, while error and move entries only have fields
 * filled in. Each step searches the entries from the back, so that the latest one of its kind is
 * amended.
 */
#include "run/history_entries.h"

namespace {

// The last entry of a kind, or nullptr.
CEntry* Last(CLinkResult& result, CEntry::Kind kind) {
    for (auto it = result.entries.rbegin(); it != result.entries.rend(); ++it)
        if (it->kind == kind) return &*it;
    return nullptr;
}

}  // namespace

void ApplyHistoryVerdict(const CHistoryVerdict& verdict, time64 tModified,
                         const std::string& strURLNow, CLinkResult* pResult) {
    using Outcome = CLinkResult::Outcome;
    CLinkResult& result = *pResult;
    if (result.outcome == Outcome::unknownDate && tModified == 0) {
        // No date: a new ETag (or size) is a modification, the same one none.
        CEntry* pModified = Last(result, CEntry::Kind::modified);
        if (verdict.ListsAsChanged()) {
            if (pModified == nullptr) {
                CEntry entry;
                entry.kind = CEntry::Kind::modified;
                entry.strURL = strURLNow;
                result.entries.push_back(std::move(entry));
                // Taken after push_back, which may move the whole vector and would leave an
                // earlier pointer dangling.
                pModified = &result.entries.back();
            }
            pModified->bListed = true;
            pModified->basis = verdict.basis == CHistoryVerdict::Basis::etag ? CEntry::Basis::etag
                                                                             : CEntry::Basis::size;
            pModified->tLastCheck = verdict.tSince;
            result.outcome = Outcome::modified;
        } else if (verdict.change == CHistoryVerdict::Change::unchanged) {
            // Subtracting data() turns the pointer back into an index, since erase needs an
            // iterator: for the third entry this gives begin() + 2. pModified must not be used
            // afterwards.
            if (pModified != nullptr)
                result.entries.erase(result.entries.begin() + (pModified - result.entries.data()));
            result.outcome = Outcome::unchanged;
        }
    }
    if (CEntry* pError =
            result.outcome == Outcome::error ? Last(result, CEntry::Kind::error) : nullptr) {
        pError->tFailingSince = verdict.tFailingSince;
        pError->nFailures = verdict.nFailures;
        pError->bNewFailure = verdict.bNewFailure;
    }
    if (CEntry* pMoved = verdict.bMovedAsBefore ? Last(result, CEntry::Kind::moved) : nullptr)
        pMoved->bAsBefore = true;
}
