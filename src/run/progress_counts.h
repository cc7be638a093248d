// CProgressCounts: a run's links by how they ended, counted as they finish;
// what the dialog's status, the progress line, the summary line and the
// notice of a run say.
#pragma once

#include "report/result_sink.h"

// A link that moved counts as moved and also as what its new address gave;
// one without a date counts as modified when the page lists it so.
struct CProgressCounts {
    int nTotal = 0;  // anchors in the anchor file; 0 while unknown
    int nDone = 0;   // links finished
    int nModified = 0;
    int nMoved = 0;
    int nFailed = 0;
    int nNotChecked = 0;  // other schemes, and links the run did not come to

    void Add(const CLinkResult& result);
};
