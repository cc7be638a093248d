// ReadPlaces: the bookmarks of a Firefox profile's places.sqlite as the list
// of anchors.
// - The file is a Firefox store when it is an SQLite database with the tables
//   moz_bookmarks and moz_places; any other file is left to the HTML reader.
// - A running Firefox holds the database locked and keeps its newest changes
//   in the write-ahead log beside it: the file and its "-wal" (and a
//   "-journal") are copied to a private place (platform/private_copy.h) and
//   the copy is read, with the log, so a bookmark that is only in the log is
//   there too; what another connection has not committed is not. The live
//   file is only read with plain reads: nothing is locked or written beside it.
// - The roots in the browser's order, each a folder named as Firefox names it:
//   "Bookmarks Menu", "Bookmarks Toolbar", "Other Bookmarks", "Mobile
//   Bookmarks" (the tags are no bookmarks of their own). Within a folder its
//   items by position, depth first. Separators, queries (place: addresses),
//   bookmarks without an address and folders without links give nothing.
// - ADD_DATE from dateAdded, the last visit from moz_places.last_visit_date
//   (microseconds since 1970, as seconds); a place never visited has 0.
// - Bounds: a database over 1 GiB is refused, a text over 16 MiB fails the
//   read, titles and addresses are cut as an HTML file's are.
#pragma once

#include <string>

#include "anchors/store_read.h"

class CReferences;

StoreRead ReadPlaces(const std::string& strFile, CReferences* pRefs, std::string* pstrError);
