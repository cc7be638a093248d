// ReadChromiumBookmarks: the bookmarks of a Chromium-family browser's
// Bookmarks file (Chromium, Chrome, Brave, Edge) as the list of anchors.
// - The file is such a store when it is one JSON object with a "roots"
//   object and a "version" or a "checksum"; any other file is left to the
//   HTML reader. (The checksum is not checked: the browser keeps a file whose
//   sum is wrong, so the list does too.) A file that holds "roots" but is no
//   whole JSON text (cut off while written) cannot be read.
// - The roots "bookmark_bar", "other" and "synced" in that order, each a
//   folder named as Chromium names it: "Bookmarks bar", "Other bookmarks",
//   "Mobile bookmarks". Within a folder its children in order, depth first;
//   folders without links give nothing.
// - ADD_DATE from date_added, microseconds since 1 January 1601. The last
//   visit from date_last_used, when it is not 0: the last time the bookmark
//   itself was opened, which is a visit, if not every one. Without it there
//   is no LAST_VISIT (-1), since the page may well have been visited.
// - Read as a stream, never whole: a file over 256 MiB is refused, JSON
//   nested deeper than 512 fails the read, titles and addresses are cut as an
//   HTML file's are.
#pragma once

#include <string>

#include "anchors/store_read.h"

class CReferences;

StoreRead ReadChromiumBookmarks(const std::string& strFile, CReferences* pRefs,
                                std::string* pstrError);
