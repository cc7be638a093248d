// What the history's verdict (history/history_verdict.h) makes of a link's
// result, after its last answer was judged:
// - an answer without a date (unknownDate) is judged again by its
//   validators: a change the page lists (a new ETag or size) makes it
//   modified (an entry is added when "unknown date" did not list one), the
//   same validators unchanged (its entry goes); an unknown change leaves it;
// - an error's entry learns how long the link has failed, and whether the
//   failure is new;
// - a move's entry whether the link moved so at its last check.
#pragma once

#include <string>

#include "history/history_verdict.h"
#include "platform/types.h"
#include "report/result_sink.h"

// tModified: the answer's Last-Modified (0: none); strURLNow: the address the
// link stands at, for an entry added.
void ApplyHistoryVerdict(const CHistoryVerdict& verdict, time64 tModified,
                         const std::string& strURLNow, CLinkResult* pResult);
