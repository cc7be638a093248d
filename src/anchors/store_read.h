// What the readers of a browser's own bookmark store share: what they made of
// a file, and how a bookmark's title and address go into its anchor, so that
// the list is the one the browser's HTML export of the same bookmarks gives.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/types.h"

class CAnchor;

enum class StoreRead {
    done,      // the file is such a store, and its bookmarks are on the list
    notStore,  // the file is no such store (read it as HTML); the list is untouched
    failed,    // it is such a store but cannot be read; the error says why
};

// The title as an export writes it (& < > " ' as character references, as
// the HTML reader keeps an anchor's text), cut past 4 KiB with "…".
void SetStoreTitle(CAnchor* pAnchor, std::string_view strTitle);
// The address; one longer than CAnchor::kMaxURL keeps its start and is
// marked too long, as an HREF past the bound is.
void SetStoreURL(CAnchor* pAnchor, std::string_view strURL);

// A count of microseconds as seconds since 1970 (the floor); nEpochOffset is
// how many seconds the count's own epoch lies before 1970. 0 for a count of
// 0 or less, or one that falls before 1970.
time64 MicrosecondsToTime(std::int64_t nMicroseconds, std::int64_t nEpochOffset = 0);
