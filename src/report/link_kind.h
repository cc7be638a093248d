// How a run's links are counted: each link once, in one kind. The summary
// line, the dialog's counts, the modern page's figures and the JSON
// statistics all count by KindOf, so they agree with each other and add up
// to the links of the anchor file.
//
//   kind         the link
//   modified     was judged modified: dated at or after the reference time,
//                or without a date where such documents are listed
//   unchanged    answered, dated before the reference time, or without a
//                date where such documents are not listed
//   moved        its chain of redirects took it elsewhere; how its end was
//                judged is the result's outcome, and EndIsGood says whether
//                that end may stand for the bookmark
//   failed       failed where it stands (a redirect loop included)
//   notChecked   not retrieved: another scheme, or a link the run did not
//                reach
//
// A new kind is one row in LinkKind and kKindNames, and one row in the
// tables of the outputs that show kinds (the modern page's figures and
// sections, the JSON's counts).
#pragma once

#include <array>

#include "report/result_sink.h"

enum class LinkKind { modified, unchanged, moved, failed, notChecked };
inline constexpr int kLinkKinds = static_cast<int>(LinkKind::notChecked) + 1;

LinkKind KindOf(const CLinkResult& link);
// The end of a moved link's chain answered well (judged modified, unchanged
// or without a date): its address may replace the bookmark's when every move
// was permanent. A suspect end (a page that only looks good) is never good.
bool EndIsGood(const CLinkResult& link);
// Its moves were all permanent and its end is good: the corrected copy
// gives the bookmark its final address.
bool IsCorrectable(const CLinkResult& link);
// The kind's name in the JSON counts: "modified", "unchanged", "moved",
// "failed", "not_checked".
const char* KindName(LinkKind kind);

// Links counted by kind, the moved ones also by how they moved and ended.
struct CKindCounts {
    std::array<int, kLinkKinds> anLinks{};
    int nMovedPermanently = 0;  // of the moved, every move permanent
    int nMovedFailing = 0;      // of the moved, the end failed
    int nNotReached = 0;        // of the not checked, the run did not reach them

    void Add(const CLinkResult& link);
    int operator[](LinkKind kind) const { return anLinks[static_cast<std::size_t>(kind)]; }
};
