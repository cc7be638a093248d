// The one document type of anchor files: the A element and its attributes.
#pragma once

#include "anchors/sgml_parser.h"

extern const SGMLDocType g_anchorDocType;

// Indexes into g_anchorDocType's tables.
constexpr int ELEMENT_A = 0;
constexpr int ATTR_HREF = 1;
constexpr int ATTR_LAST_VISIT = 3;
