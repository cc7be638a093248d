#include "anchors/anchor_doc_type.h"

namespace {

// Sorted in the name order: '_' (0x5F) sorts before the lower-case letters.
const char* const g_apszAnchorAttrs[] = {
    "EFFECT", "HREF", "ID",  "LAST_VISIT", "METHODS", "NAME",
    "PRINT",  "REL",  "REV", "SHAPE",      "TITLE",
};

const SGMLElement g_anchorElements[] = {
    {"A", g_apszAnchorAttrs, 11, 5},
    {"DL", nullptr, 0, kContentMarker},
    {"H3", nullptr, 0, kContentMarker},
};

}  // namespace

const SGMLDocType g_anchorDocType = {g_anchorElements, 3, nullptr, 0};
