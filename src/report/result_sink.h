// What a run hands to its outputs (the result page in either style, the JSON
// document), and the interface they implement. A sink only formats: the run
// has already decided what each link's outcome is, which entries are listed
// and what the statistics are.
//
// Order of calls: Start once; Link once for every anchor of the anchor file,
// in file order, whatever order the retrievals completed in; then Finish
// once, or Abandon when the program goes away in the middle of the run.
#pragma once

#include <string>
#include <vector>

#include "platform/types.h"

// The run as it starts.
struct CRunInfo {
    std::string strAnchorFile;  // as the user entered it
    time64 tStart = 0;          // when the run began (before the anchor file was read)
    time64 tDate = 0;           // documents modified since; 0 for an empty date field
    BOOL bLastVisit = FALSE;    // a link's last visit overrides the date
    BOOL bNoDate = FALSE;       // documents without a date, and errors, are listed
    unsigned nTimeOutMs = 0;    // one retrieval's time-out
    int nLinks = 0;             // anchors in the anchor file
    bool bHistory = false;      // a history of earlier runs is kept
};

// One entry of a link: it moved, it was modified, or it failed.
struct CEntry {
    enum class Kind { moved, modified, error };
    enum class Basis { lastModified, etag, size, content };  // what showed a modification

    Kind kind = Kind::error;
    std::string strURL;  // the address the entry's link points to: the link's URL at the time
    std::string
        strText;      // moved: the new address; modified: the Last-Modified text
                      // (empty: unknown); error: the reason ("Not Found", "Retrieval timed out")
    int nStatus = 0;  // error: the status code, shown when above 0
    bool bListed = true;      // false: an error the run was not asked to list
    bool bPermanent = false;  // moved: a permanent move (the bookmark should be updated)
    // What the history knows (zero or false when it knows nothing).
    Basis basis = Basis::lastModified;  // modified: by Last-Modified, a new ETag, size or text
    time64 tLastCheck = 0;              // modified by ETag, size or text: when the old one was seen
    time64 tFailingSince = 0;           // error: first failure of the current run of failures
    int nFailures = 0;                  // error: failures in a row, this one included
    bool bNewFailure = false;           // error: the link worked at its last check
    bool bAsBefore = false;             // moved: to the same place as at its last check
};

// One anchor of the anchor file, once the run is done with it. A link that
// moved has a chain: outcome is how its end was judged, strMovedTo where
// the chain ended, entries one moved entry (from the link to that end) and
// the end's own; one at a time with the classic page, a move to an address on
// the list is not followed, and each move has an entry of its own. How the
// link counts is KindOf it (report/link_kind.h).
struct CLinkResult {
    enum class Outcome {
        modified,     // listed as modified
        unchanged,    // dated before the reference time (or nothing listed for it)
        unknownDate,  // answered without a date
        moved,        // moved, and no later answer decided otherwise (a move not
                      // followed, or a chain the run's end cut off)
        error,        // failed
        notChecked,   // not a link the run retrieves (another scheme, no URL)
        notReached,   // the run stopped before it came to this link
    };

    int nIndex = 0;                    // position in the anchor file, from 0
    std::string strTitle;              // the anchor's text; empty for an image only
    std::string strURL;                // the link, its character references decoded
    std::string strWrittenURL;         // as the anchor file writes it, when that differs
    time64 tLastVisit = -1;            // LAST_VISIT; -1 without one, 0 never visited
    std::vector<std::string> folders;  // the bookmark folders it sits in, outermost first
    // strURL and strWrittenURL hold only the start of an HREF too long to show
    // (over 2 MiB): no output may link to that start, it is another address.
    bool bURLCut = false;

    Outcome outcome = Outcome::notReached;
    std::vector<CEntry> entries;  // in the order they arose
    std::string strFinalURL;      // the address of the last retrieval
    int nStatus = 0;              // status code of the last answer; 0 for none
    std::string strReason;        // its reason text, or the failure's reason
    time64 tModified = 0;         // Last-Modified of the last answer; 0 for none
    std::string strModified;      // its text as received
    std::string strMovedTo;       // where it moved, if it moved and the move stands
    bool bPermanentMove = false;  // every move of it was permanent
};

// The run's statistics.
struct CRunStats {
    int nContacted = 0;      // retrievals for which a connection was made or tried
    int nDisplayed = 0;      // listed entries
    int nTimedOut = 0;       // retrievals that timed out
    int nKnownModified = 0;  // listed modified entries with a Last-Modified text
    int nKnownVisited = 0;   // listed modified entries with a known last visit
    int nNotChecked = 0;     // links of other schemes passed over
    int nCorrected = -1;     // links fixed in the corrected anchor file; -1: none written
    int nShared = -1;        // answers taken instead of a request made; -1: a run that
                             // does not share its answers
};

// The run as it ends.
struct CRunSummary {
    time64 tStart = 0;
    time64 tEnd = 0;  // read once, when the run finished
    CRunStats stats;
    bool bStopped = false;           // ended before its last link
    int nDone = 0;                   // links finished
    int nTotal = 0;                  // anchors in the anchor file
    std::string strCorrectedFile;    // where the corrected anchor file went, if one was written
    bool bCorrectedExport = false;   // it is a bookmarks file to import (the anchors are a store's)
    std::string strCorrectionError;  // why the corrected anchor file could not be written
    std::string strHistoryError;     // why the history could not be kept whole
    std::string strFailedOutput;     // an output that could not be written (its path), if any
    std::string strFailedWhat;       // the same in a message (CResultSink::What)
    std::string strOutputError;      // and why
};

class CResultSink {
  public:
    virtual ~CResultSink() = default;

    // Opens the output and writes what it can at the start. 0, or the file
    // cause (1..14) when the output cannot be created.
    virtual int Start(const CRunInfo& run) = 0;
    virtual void Link(const CLinkResult& link) = 0;
    // Writes the end and puts the output in place. False when it could not
    // be written whole; Error() then says why.
    virtual bool Finish(const CRunSummary& summary) = 0;
    // The run will not finish: leave no half-written output in place.
    virtual void Abandon() {}
    // Where the output goes, and why it failed (empty when it did not).
    virtual std::string Path() const = 0;
    virtual std::string Error() const { return {}; }
    // The output in a message: "the result file PATH".
    virtual std::string What() const { return "the result file " + Path(); }
};

// An error entry's status and reason as the outputs show them: "404 Not
// Found", "Not Found" without a code; "Retrieval timed out" with neither.
inline std::string ReasonOf(const CEntry& entry) {
    std::string str = entry.nStatus > 0 ? std::to_string(entry.nStatus) : std::string();
    const bool bBlank = entry.strText.find_first_not_of(" \t\r\n") == std::string::npos;
    if (!bBlank) str += (str.empty() ? "" : " ") + entry.strText;
    return str.empty() ? std::string("Retrieval timed out") : str;
}
