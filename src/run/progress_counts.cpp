/*
 * Tallies one finished link per call: nDone goes up each time, and KindOf picks the kind's counter
 * that goes up with it.
 */
#include "run/progress_counts.h"

#include "report/link_kind.h"

void CProgressCounts::Add(const CLinkResult& result) {
    ++nDone;
    switch (KindOf(result)) {
        case LinkKind::modified:
            ++nModified;
            break;
        case LinkKind::unchanged:
            ++nUnchanged;
            break;
        case LinkKind::moved:
            ++nMoved;
            // A part of nMoved, so adding it to the kinds would count the link twice.
            if (result.outcome == CLinkResult::Outcome::error) ++nMovedFailing;
            break;
        case LinkKind::failed:
            ++nFailed;
            break;
        case LinkKind::notChecked:
            ++nNotChecked;
            break;
    }
}
