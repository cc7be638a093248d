#include "run/progress_counts.h"

#include <algorithm>

// A link that moved counts as moved whatever its new address gave (it is
// also modified or failed when that is what came of it there).
void CProgressCounts::Add(const CLinkResult& result) {
    ++nDone;
    if (!result.strMovedTo.empty() || result.outcome == CLinkResult::Outcome::moved) ++nMoved;
    switch (result.outcome) {
        case CLinkResult::Outcome::modified:
            ++nModified;
            break;
        case CLinkResult::Outcome::moved:
            break;
        case CLinkResult::Outcome::error:
            ++nFailed;
            break;
        case CLinkResult::Outcome::notChecked:
        case CLinkResult::Outcome::notReached:
            ++nNotChecked;
            break;
        case CLinkResult::Outcome::unknownDate:
            // Listed under Modified when documents without a date are wanted:
            // the count says what the page shows.
            if (std::any_of(result.entries.begin(), result.entries.end(), [](const CEntry& e) {
                    return e.bListed && e.kind == CEntry::Kind::modified;
                }))
                ++nModified;
            break;
        case CLinkResult::Outcome::unchanged:
            break;
    }
}
