/*
 * Writes a run as one JSON document, piece by piece: Start opens the target and writes the first
 * members and the head of the links array, Link adds one element and counts it, and Finish closes
 * the array and adds the end members with the statistics. The JSON library dumps the values, but
 * the outer braces, commas and indentation are laid by hand, so the pieces have to join across
 * calls. Write sends them to a replacement file or into a string that Finish prints. m_bStarted
 * guards the order: while it is unset, Link does nothing and Finish fails.
 */
#include "report/json_sink.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <nlohmann/json.hpp>

#include "platform/clock.h"
#include "platform/file.h"
#include "report/link_kind.h"

#ifndef LINKPEEK_VERSION
#define LINKPEEK_VERSION "1.1"
#endif

namespace {

using json = nlohmann::ordered_json;

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // The year is taken to start in March, so that a leap day is its last day: January and
    // February belong to the year before.
    y -= m <= 2;
    // Division truncates toward zero, so years below 0 are shifted first: -1 gives -400 / 400 =
    // -1, where -1 / 400 would give era 0 and a negative yoe.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Day of the March-based year, from 0: 1 March gives month 0 and day 0, 29 February gives
    // month 11 and (153 * 11 + 2) / 5 + 28 = 365.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 146097 is the number of days in 400 years, 719468 that from 0000-03-01 to 1970-01-01. For
    // 1970-01-01 itself, 4 * 146097 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The sign is split off before dividing, since / and % would both give negative parts: -210
// becomes '-', 3 and 30, printed -03:30. nMonth counts from 0.
std::string FormatFields(const CalendarFields& f, int nOffsetMinutes) {
    const char cSign = nOffsetMinutes < 0 ? '-' : '+';
    const int nAbs = nOffsetMinutes < 0 ? -nOffsetMinutes : nOffsetMinutes;
    char sz[96];
    std::snprintf(sz, sizeof sz, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", f.nYear, f.nMonth + 1,
                  f.nDay, f.nHour, f.nMinute, f.nSecond, cSign, nAbs / 60, nAbs % 60);
    return sz;
}

// A time, or null for the value that stands for "none".
json TimeOrNull(time64 t, time64 tNone = 0) {
    // With the default tNone, the time 0 itself comes out as null too.
    if (t == tNone) return nullptr;
    std::string str = IsoTime(t);
    return str.empty() ? json(nullptr) : json(str);
}

json TextOrNull(const std::string& str) {
    return str.empty() ? json(nullptr) : json(str);
}

// Two outcomes share not-checked; LinkJson tells them apart by not_reached.
const char* VerdictName(CLinkResult::Outcome outcome) {
    switch (outcome) {
        case CLinkResult::Outcome::modified:
            return "modified";
        case CLinkResult::Outcome::unchanged:
            return "unchanged";
        case CLinkResult::Outcome::unknownDate:
            return "unknown-date";
        case CLinkResult::Outcome::moved:
            return "moved";
        case CLinkResult::Outcome::error:
            return "error";
        case CLinkResult::Outcome::notChecked:
        case CLinkResult::Outcome::notReached:
            return "not-checked";
    }
    return "not-checked";
}

const char* BasisName(CEntry::Basis basis) {
    switch (basis) {
        case CEntry::Basis::lastModified:
            return "last-modified";
        case CEntry::Basis::etag:
            return "etag";
        case CEntry::Basis::size:
            return "size";
        case CEntry::Basis::content:
            return "content";
    }
    return "last-modified";
}

// The ordered JSON type keeps members in the order they are assigned here. What strText holds
// depends on the kind: the new address, the Last-Modified text or the reason.
json EntryJson(const CEntry& entry) {
    json j;
    switch (entry.kind) {
        case CEntry::Kind::moved:
            j["kind"] = "moved";
            j["url"] = entry.strURL;
            j["listed"] = entry.bListed;
            j["to"] = entry.strText;
            j["permanent"] = entry.bPermanent;
            j["as_before"] = entry.bAsBefore;
            break;
        case CEntry::Kind::modified:
            j["kind"] = "modified";
            j["url"] = entry.strURL;
            j["listed"] = entry.bListed;
            j["last_modified"] = TextOrNull(entry.strText);
            j["basis"] = BasisName(entry.basis);
            j["last_check"] = TimeOrNull(entry.tLastCheck);
            break;
        case CEntry::Kind::error:
            j["kind"] = "error";
            j["url"] = entry.strURL;
            j["listed"] = entry.bListed;
            j["reason"] = entry.strText;
            j["status"] = entry.nStatus > 0 ? json(entry.nStatus) : json(nullptr);
            j["failing_since"] = TimeOrNull(entry.tFailingSince);
            j["failures"] = entry.nFailures;
            j["new_failure"] = entry.bNewFailure;
            break;
    }
    return j;
}

json LinkJson(const CLinkResult& link) {
    // A link that moved is "moved", whatever its end: how that was judged is
    // final_verdict (none for a move not followed, or a chain cut off).
    const bool bMoved = KindOf(link) == LinkKind::moved;
    // A redirected link that ended in a 404 has verdict moved and final_verdict error; with
    // outcome moved there is no judged end to name.
    const bool bEnded = bMoved && link.outcome != CLinkResult::Outcome::moved;
    json j;
    j["index"] = link.nIndex;
    j["title"] = link.strTitle;
    j["url"] = link.strURL;
    j["folders"] = link.folders;
    j["verdict"] = bMoved ? "moved" : VerdictName(link.outcome);
    j["final_verdict"] = bEnded ? json(VerdictName(link.outcome)) : json(nullptr);
    j["not_reached"] = link.outcome == CLinkResult::Outcome::notReached;
    j["final_url"] = TextOrNull(link.strFinalURL);
    j["status"] = link.nStatus > 0 ? json(link.nStatus) : json(nullptr);
    j["reason"] = TextOrNull(link.strReason);
    j["modified"] = TimeOrNull(link.tModified);
    j["modified_text"] = TextOrNull(link.strModified);
    // -1: no LAST_VISIT; 0: never visited. Neither is a time.
    j["last_visit"] = link.tLastVisit > 0 ? TimeOrNull(link.tLastVisit) : json(nullptr);
    j["moved_to"] = TextOrNull(link.strMovedTo);
    j["permanent_move"] = !link.strMovedTo.empty() && link.bPermanentMove;
    j["error"] =
        link.outcome == CLinkResult::Outcome::error ? TextOrNull(link.strReason) : json(nullptr);
    // Made an array at once, so that a link without entries gives [] and not null.
    json entries = json::array();
    for (const CEntry& entry : link.entries)
        entries.push_back(EntryJson(entry));
    j["entries"] = std::move(entries);
    return j;
}

// The replace handler matters: by default dump throws on bytes that are not valid UTF-8. An indent
// of -1 puts everything on one line.
std::string Dump(const json& j, int nIndent = -1) {
    return j.dump(nIndent, ' ', false, json::error_handler_t::replace);
}

// One member of the top-level object, its value indented to sit inside it.
std::string Member(const char* pszKey, const json& value, bool bLast = false) {
    // pszKey goes in as it is, so it must be a name that needs no JSON escaping.
    std::string strValue = Dump(value, 2);
    std::string str = std::string("  \"") + pszKey + "\": ";
    str.reserve(str.size() + strValue.size() + 8);
    // Strings in the dump have their line feeds escaped: every one is layout.
    for (char c : strValue) {
        str += c;
        // Nested lines move two spaces right: a member of parameters dumped at 2 lands at 4, its
        // closing brace at 2.
        if (c == '\n') str += "  ";
    }
    str += bLast ? "\n" : ",\n";
    return str;
}

// write may take only part of the text, so the loop goes on from nDone. An interrupted call is
// repeated, and a result of 0 ends it as a failure, since it could otherwise loop forever.
bool WriteAll(int fd, const std::string& str, std::string* pstrError) {
    std::size_t nDone = 0;
    while (nDone < str.size()) {
        ssize_t n = ::write(fd, str.data() + nDone, str.size() - nDone);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            *pstrError = n < 0 ? std::strerror(errno) : "nothing written";
            return false;
        }
        nDone += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

std::string IsoTime(time64 t) {
    CalendarFields f;
    if (!LocalFields(t, &f) || f.nYear < 0 || f.nYear > 9999) return {};
    // The local fields are read as if they were UTC; what they exceed t by is the offset. For t =
    // 0 one hour east, nLocal is 3600, giving 60 minutes and +01:00.
    const std::int64_t nLocal =
        DaysFromCivil(f.nYear, static_cast<unsigned>(f.nMonth + 1), static_cast<unsigned>(f.nDay)) *
            86400 +
        f.nHour * 3600 + f.nMinute * 60 + f.nSecond;
    const std::int64_t nOffset = nLocal - t;
    if (nOffset % 60 == 0) return FormatFields(f, static_cast<int>(nOffset / 60));
    // f is filled anew and its year checked again, since UTC can fall in another year than local
    // time.
    if (!GmtFields(t, &f) || f.nYear < 0 || f.nYear > 9999) return {};
    return FormatFields(f, 0);
}

CJsonSink::CJsonSink(std::string strPath) : m_strPath(std::move(strPath)) {}

int CJsonSink::Start(const CRunInfo& run) {
    m_strError.clear();
    m_strOut.clear();
    m_nLinks = m_nModified = m_nUnchanged = m_nUnknownDate = 0;
    m_nMoved = m_nErrors = m_nNotChecked = m_nNotReached = 0;
    m_counts = CKindCounts{};
    if (ToStandardOutput()) {
        // The text is written only at Finish, so a closed or read-only standard output is caught
        // here, before any link comes in.
        const int nFlags = fcntl(STDOUT_FILENO, F_GETFL);
        if (nFlags < 0 || (nFlags & O_ACCMODE) == O_RDONLY) return CFile::invalidFile;
    } else {
        const int nCause = m_file.Open(m_strPath);
        if (nCause != 0) return nCause;
    }
    m_bStarted = true;

    json parameters;
    parameters["anchor_file"] = run.strAnchorFile;
    parameters["since"] = TimeOrNull(run.tDate);
    parameters["last_visit"] = run.bLastVisit != FALSE;
    parameters["list_errors"] = run.bNoDate != FALSE;
    parameters["timeout_ms"] = run.nTimeOutMs;
    parameters["history"] = run.bHistory;

    std::string str = "{\n";
    str += Member("format", "linkpeek-result");
    str += Member("version", 1);
    str += Member("program", std::string("linkpeek ") + LINKPEEK_VERSION);
    str += Member("start", TimeOrNull(run.tStart));
    str += Member("parameters", parameters);
    // Left open without a line feed: Link or Finish supplies what follows, so a run without links
    // gives [].
    str += "  \"links\": [";
    Write(str);
    return 0;
}

void CJsonSink::Link(const CLinkResult& link) {
    if (!m_bStarted) return;
    m_counts.Add(link);
    // The same test as in LinkJson, so a redirected link is counted under the verdict it is
    // written with.
    if (KindOf(link) == LinkKind::moved) {
        ++m_nMoved;
    } else {
        switch (link.outcome) {
            case CLinkResult::Outcome::modified:
                ++m_nModified;
                break;
            case CLinkResult::Outcome::unchanged:
                ++m_nUnchanged;
                break;
            case CLinkResult::Outcome::unknownDate:
                ++m_nUnknownDate;
                break;
            case CLinkResult::Outcome::moved:
                ++m_nMoved;
                break;
            case CLinkResult::Outcome::error:
                ++m_nErrors;
                break;
            case CLinkResult::Outcome::notChecked:
                ++m_nNotChecked;
                break;
            case CLinkResult::Outcome::notReached:
                ++m_nNotReached;
                break;
        }
    }
    // The separator goes before each element, so the last one has no comma after it.
    Write((m_nLinks++ == 0 ? "\n    " : ",\n    ") + Dump(LinkJson(link)));
}

bool CJsonSink::Finish(const CRunSummary& summary) {
    if (!m_bStarted) {
        if (m_strError.empty()) m_strError = "the document was never started";
        return false;
    }
    // Cleared first, so a second Finish fails instead of writing a second tail.
    m_bStarted = false;

    json verdicts;
    verdicts["modified"] = m_nModified;
    verdicts["unchanged"] = m_nUnchanged;
    verdicts["unknown-date"] = m_nUnknownDate;
    verdicts["moved"] = m_nMoved;
    verdicts["error"] = m_nErrors;
    // Both are written as not-checked, so the figures match the verdicts in the array.
    verdicts["not-checked"] = m_nNotChecked + m_nNotReached;

    // The one count (report/link_kind.h), as the summary line and the pages say it.
    json counts;
    for (int i = 0; i < kLinkKinds; ++i)
        counts[KindName(static_cast<LinkKind>(i))] = m_counts.anLinks[static_cast<std::size_t>(i)];

    const CRunStats& stats = summary.stats;
    json statistics;
    statistics["links"] = summary.nTotal;
    statistics["done"] = summary.nDone;
    statistics["verdicts"] = std::move(verdicts);
    statistics["counts"] = std::move(counts);
    statistics["moved_permanently"] = m_counts.nMovedPermanently;
    statistics["moved_failing"] = m_counts.nMovedFailing;
    statistics["not_reached"] = m_nNotReached;
    statistics["contacted"] = stats.nContacted;
    statistics["listed"] = stats.nDisplayed;
    statistics["timed_out"] = stats.nTimedOut;
    statistics["known_modified"] = stats.nKnownModified;
    statistics["known_visited"] = stats.nKnownVisited;
    statistics["other_schemes"] = stats.nNotChecked;
    // A negative figure becomes null; 0 stays a number.
    statistics["corrected"] = stats.nCorrected >= 0 ? json(stats.nCorrected) : json(nullptr);
    statistics["shared"] = stats.nShared >= 0 ? json(stats.nShared) : json(nullptr);

    std::string str = m_nLinks == 0 ? "],\n" : "\n  ],\n";
    str += Member("end", TimeOrNull(summary.tEnd));
    str += Member("stopped", summary.bStopped);
    str += Member("corrected_file", TextOrNull(summary.strCorrectedFile));
    str += Member("statistics", statistics, true);
    str += "}\n";
    Write(str);

    if (ToStandardOutput()) {
        std::string strOut;
        strOut.swap(m_strOut);
        return WriteAll(STDOUT_FILENO, strOut, &m_strError);
    }
    if (!m_file.Commit()) {
        m_strError = m_file.Error();
        return false;
    }
    return true;
}

void CJsonSink::Abandon() {
    m_bStarted = false;
    m_file.Abandon();
    // Swapping with an empty string gives the memory back, which clear need not do.
    std::string().swap(m_strOut);
}

void CJsonSink::Write(const std::string& str) {
    if (ToStandardOutput())
        m_strOut += str;
    else
        m_file.Write(str);
}
