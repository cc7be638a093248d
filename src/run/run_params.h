// CRunParams: the Start command's hand-over of the dialog's fields to loading.
#pragma once

#include <string>

#include "platform/types.h"

struct CRunParams {
    const std::string* m_pstrLocalAnchor = nullptr;  // the dialog's anchor file name, no copy
    time64 m_tDate = 0;                              // "modified since"; 0 for an empty date field
    int m_nTimeOut = 0;                              // seconds, 0..60
    const std::string* m_pstrResult = nullptr;       // the dialog's result file name
    BOOL m_bNoDate = FALSE;                          // list documents without a date, and errors
    BOOL m_bLastVisit = FALSE;  // compare with an anchor's LAST_VISIT where it has one
    // Settings of the run beyond the dialog's fields.
    std::string m_strUserAgent = "Linkpeek";  // the User-Agent line's value
    std::string m_strFixedAnchors;  // where the corrected anchor file goes; empty: nowhere
    // One at a time with the classic page: every rule of the one-at-a-time
    // program (a move to an address on the list is not followed, each move
    // has its entry, every link asks for itself, an answer's text is shown
    // as it came). Otherwise each link follows its own chain to its end and
    // no request goes out twice (run/run_engine.h).
    bool m_bClassic = false;
};
