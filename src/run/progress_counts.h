// CProgressCounts: a run's links by how they ended, counted as they finish;
// what the dialog's status, the progress line, the summary line and the
// notice of a run say. Each link counts once, in its kind (KindOf,
// report/link_kind.h), as the pages' figures and the JSON count it.
#pragma once

#include "report/result_sink.h"

struct CProgressCounts {
    int nTotal = 0;  // anchors in the anchor file; 0 while unknown
    int nDone = 0;   // links finished
    int nModified = 0;
    int nUnchanged = 0;
    int nMoved = 0;
    int nMovedFailing = 0;  // of the moved, those whose chain ended in a failure
    int nFailed = 0;
    int nNotChecked = 0;  // other schemes, and links the run did not come to

    void Add(const CLinkResult& result);
};
