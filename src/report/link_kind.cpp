#include "report/link_kind.h"

#include <algorithm>

namespace {

using Outcome = CLinkResult::Outcome;

constexpr const char* kKindNames[kLinkKinds] = {"modified", "unchanged", "moved", "failed",
                                                "not_checked"};

bool ListedAsModified(const CLinkResult& link) {
    return std::any_of(link.entries.begin(), link.entries.end(), [](const CEntry& entry) {
        return entry.bListed && entry.kind == CEntry::Kind::modified;
    });
}

}  // namespace

LinkKind KindOf(const CLinkResult& link) {
    switch (link.outcome) {
        case Outcome::notChecked:
        case Outcome::notReached:
            return LinkKind::notChecked;
        default:
            break;
    }
    // A move not followed (its target checked as a link of its own) is a move too.
    if (!link.strMovedTo.empty() || link.outcome == Outcome::moved) return LinkKind::moved;
    switch (link.outcome) {
        case Outcome::modified:
            return LinkKind::modified;
        case Outcome::unknownDate:
            // Listed as modified ("N/A") where documents without a date are wanted.
            return ListedAsModified(link) ? LinkKind::modified : LinkKind::unchanged;
        case Outcome::error:
            return LinkKind::failed;
        default:
            return LinkKind::unchanged;
    }
}

bool EndIsGood(const CLinkResult& link) {
    // Where the verdicts come to name suspect ends (a sign-in page, a parked
    // domain, a "not found" page that answers 200), they are not good here.
    return link.outcome == Outcome::modified || link.outcome == Outcome::unchanged ||
           link.outcome == Outcome::unknownDate;
}

bool IsCorrectable(const CLinkResult& link) {
    return !link.strMovedTo.empty() && link.bPermanentMove && EndIsGood(link);
}

const char* KindName(LinkKind kind) {
    return kKindNames[static_cast<std::size_t>(kind)];
}

void CKindCounts::Add(const CLinkResult& link) {
    const LinkKind kind = KindOf(link);
    ++anLinks[static_cast<std::size_t>(kind)];
    if (kind == LinkKind::moved) {
        if (link.bPermanentMove) ++nMovedPermanently;
        if (link.outcome == Outcome::error) ++nMovedFailing;
    }
    if (link.outcome == Outcome::notReached) ++nNotReached;
}
