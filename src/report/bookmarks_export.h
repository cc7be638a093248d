// The corrected copy of a browser's own bookmark store: a bookmarks file in
// the HTML form that every browser exports and imports
// ("<!DOCTYPE NETSCAPE-Bookmark-file-1>"), written anew from the list with
// the corrected addresses; the store itself is never written.
// - The form the browsers' own exports have, one item a line, since some
//   importers read it line by line: a heading and its list for each folder
//   (the toolbar marked PERSONAL_TOOLBAR_FOLDER, Firefox's other bookmarks
//   UNFILED_BOOKMARKS_FOLDER), "<DT><A HREF=... ADD_DATE=... LAST_VISIT=...>"
//   for each link. A line break in a title is written as a space.
// - Read back by the anchor file reader it gives the same links, titles,
//   folders and last visits.
// - It never goes over the store (or the log or journal beside it), and it is
//   written to a temporary file and renamed over strOut.
#pragma once

#include <string>
#include <vector>

#include "platform/types.h"

struct CExportFolder {
    enum class Mark { none, toolbar, unfiled };
    std::string strName;
    int nParent = -1;  // index in the folders; -1 at the top; always an earlier one
    Mark mark = Mark::none;
};

struct CExportLink {
    std::string strTitle;  // as the anchor list keeps it: HTML text, its references as written
    std::string strURL;
    time64 tAdded = 0;       // 0: unknown, no ADD_DATE
    time64 tLastVisit = -1;  // -1: no LAST_VISIT
    int nFolder = -1;        // -1: in no folder
};

struct CBookmarksExport {
    std::vector<CExportFolder> folders;
    std::vector<CExportLink> links;  // in the list's order; each folder's links together
};

// The file's bytes.
std::string BookmarksExportText(const CBookmarksExport& list);

// Writes the file to strOut; strStore is the store it comes from. False with
// a message for the user in *pstrError when nothing was written.
bool WriteBookmarksExport(const CBookmarksExport& list, const std::string& strStore,
                          const std::string& strOut, std::string* pstrError);

// The name offered for the copy of a store: beside the result page,
// "bookmarks-corrected.html".
std::string DefaultExportName(const std::string& strResult);
