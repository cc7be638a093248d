// The corrected copy of a browser's bookmark store. A store has no bytes of
// an HREF to replace: a link to correct is told by its place in the list and
// the address the list gave it, and the copy is a bookmarks file written anew
// (report/bookmarks_export.h) from the store as it is when the copy is made.
// - The store is read again; when it no longer gives the list the run had
//   (another number of links, or another address where a corrected link
//   was), nothing is written, since the places may no longer be those links.
#pragma once

#include <string>
#include <vector>

struct CStoreCorrection {
    int nAnchor = -1;       // its index in the list
    std::string strOldURL;  // the address the list gave it
    std::string strNewURL;
};

// nLinks: how many links the run's list had. False with a message for the
// user in *pstrError when nothing was written.
bool WriteCorrectedStore(const std::string& strStore, int nLinks,
                         const std::vector<CStoreCorrection>& corrections,
                         const std::string& strOut, std::string* pstrError);
