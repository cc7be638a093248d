// The one document type of anchor files: the A element and its attributes,
// and the two markers of a bookmarks export's folders (H3, the folder's
// heading, and DL, its list). The markers are only reported, so the anchors
// read from a file are the same as without them.
#pragma once

#include "anchors/sgml_parser.h"

extern const SGMLDocType g_anchorDocType;

// Indexes into g_anchorDocType's tables.
constexpr int ELEMENT_A = 0;
constexpr int ELEMENT_DL = 1;
constexpr int ELEMENT_H3 = 2;
constexpr int ATTR_HREF = 1;
constexpr int ATTR_LAST_VISIT = 3;
