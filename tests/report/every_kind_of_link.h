// One run with every kind of link, as the engine hands them to the sinks:
// for the outputs that list them one by one (the text report, JUnit).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "report/result_sink.h"

namespace every_kind {

using Outcome = CLinkResult::Outcome;
using Kind = CEntry::Kind;

constexpr time64 kStart = 1797755962;  // 2026-12-20 08:39:22 UTC

inline CEntry Entry(Kind kind, std::string strURL, std::string strText, int nStatus = 0) {
    CEntry entry;
    entry.kind = kind;
    entry.strURL = std::move(strURL);
    entry.strText = std::move(strText);
    entry.nStatus = nStatus;
    return entry;
}

inline CLinkResult Link(int nIndex, Outcome outcome, std::string strURL, std::string strTitle) {
    CLinkResult link;
    link.nIndex = nIndex;
    link.outcome = outcome;
    link.strURL = std::move(strURL);
    link.strTitle = std::move(strTitle);
    return link;
}

inline std::vector<CLinkResult> Links() {
    std::vector<CLinkResult> links;
    CLinkResult link = Link(0, Outcome::modified, "http://a.example/new.html", "News");
    link.folders = {"News", "Daily"};
    link.nStatus = 200;
    link.strModified = "Sun, 20 Dec 2026 07:39:22 GMT";
    link.entries.push_back(Entry(Kind::modified, link.strURL, link.strModified));
    links.push_back(link);

    links.push_back(Link(1, Outcome::unchanged, "http://a.example/old.html", "Old"));

    // Without a date, listed as modified; and found changed by its ETag.
    link = Link(2, Outcome::unknownDate, "http://b.example/", "Undated");
    link.entries.push_back(Entry(Kind::modified, link.strURL, ""));
    links.push_back(link);
    link = Link(3, Outcome::modified, "http://b.example/etag", "Tagged");
    link.entries.push_back(Entry(Kind::modified, link.strURL, ""));
    link.entries.back().basis = CEntry::Basis::etag;
    links.push_back(link);

    // Moved for good, and nothing else came of it.
    link = Link(4, Outcome::moved, "http://c.example/old", "Shop");
    link.strMovedTo = "https://c.example/new";
    link.bPermanentMove = true;
    link.entries.push_back(Entry(Kind::moved, link.strURL, link.strMovedTo));
    link.entries.back().bPermanent = true;
    links.push_back(link);
    // Moved for a while, and modified there.
    link = Link(5, Outcome::modified, "http://c.example/tmp", "Elsewhere");
    link.strMovedTo = "http://c.example/elsewhere";
    link.strModified = "Sun, 20 Dec 2026 08:00:00 GMT";
    link.entries.push_back(Entry(Kind::moved, link.strURL, link.strMovedTo));
    link.entries.push_back(Entry(Kind::modified, link.strMovedTo, link.strModified));
    links.push_back(link);
    // Moved for good to a page that is gone.
    link = Link(6, Outcome::error, "http://c.example/gone-old", "Gone after a move");
    link.strMovedTo = "http://c.example/gone";
    link.bPermanentMove = true;
    link.nStatus = 404;
    link.strReason = "Not Found";
    link.entries.push_back(Entry(Kind::moved, link.strURL, link.strMovedTo));
    link.entries.back().bPermanent = true;
    link.entries.push_back(Entry(Kind::error, link.strMovedTo, "Not Found", 404));
    links.push_back(link);

    // Failing for three runs now (the history knows).
    link = Link(7, Outcome::error, "http://d.example/gone", "Gone");
    link.nStatus = 404;
    link.strReason = "Not Found";
    link.entries.push_back(Entry(Kind::error, link.strURL, "Not Found", 404));
    link.entries.back().nFailures = 3;
    link.entries.back().tFailingSince = kStart - 3 * 86400;
    links.push_back(link);
    // An error the run was not asked to list; one without an answer.
    link = Link(8, Outcome::error, "http://e.example/slow", "Slow");
    link.strReason = "Retrieval timed out";
    link.entries.push_back(Entry(Kind::error, link.strURL, ""));
    link.entries.back().bListed = false;
    links.push_back(link);
    link = Link(9, Outcome::error, "http://e.example/refused", "Refused");
    link.strReason = "Connection refused";
    link.entries.push_back(Entry(Kind::error, link.strURL, "Connection refused"));
    links.push_back(link);

    links.push_back(Link(10, Outcome::notChecked, "mailto:ann@example.org", "Mail"));
    links.push_back(Link(11, Outcome::notReached, "http://f.example/", "After the stop"));

    // Outside text that would break a line or a document: a blank and a line
    // feed in the URL, markup and bytes that are not UTF-8 in the title, a
    // terminal's escape in the server's reason.
    link = Link(12, Outcome::error, "http://g.example/a b\nc?x=1&y=\"2\"", "<b>Caf\xe9</b> & Co");
    link.folders = {"Tools & <Things>"};
    link.nStatus = 500;
    link.strReason = "Bad\x1b[1mthing";
    link.entries.push_back(Entry(Kind::error, link.strURL, "Bad\x1b[1mthing", 500));
    links.push_back(link);
    return links;
}

inline CRunInfo Run() {
    CRunInfo run;
    run.strAnchorFile = "/home/ann/bookmarks.html";
    run.tStart = kStart;
    run.nLinks = static_cast<int>(Links().size());
    return run;
}

inline CRunSummary Summary() {
    CRunSummary summary;
    summary.tStart = kStart;
    summary.tEnd = kStart + 75;
    summary.bStopped = true;
    summary.nTotal = static_cast<int>(Links().size());
    summary.nDone = 11;
    return summary;
}

}  // namespace every_kind
