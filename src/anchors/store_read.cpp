/*
 * Stores a bookmark's title and address in its anchor, cutting both at a bound, and turns
 * microsecond counts into seconds.
 */
#include "anchors/store_read.h"

#include <cstdint>
#include <string>

#include "anchors/anchor.h"
#include "platform/char_refs.h"

void SetStoreTitle(CAnchor* pAnchor, std::string_view strTitle) {
    pAnchor->m_strTitle.clear();
    // Past the bound nothing more is kept: the rest need not be encoded.
    const std::string strText = EncodeCharRefs(strTitle.substr(0, 8 * 1024));
    for (char c : strText)
        pAnchor->AddTitleChar(c);
}

void SetStoreURL(CAnchor* pAnchor, std::string_view strURL) {
    pAnchor->m_bURLTooLong = strURL.size() > CAnchor::kMaxURL;
    pAnchor->SetURL(std::string(strURL.substr(0, CAnchor::kMaxURL)));
}

time64 MicrosecondsToTime(std::int64_t nMicroseconds, std::int64_t nEpochOffset) {
    if (nMicroseconds <= 0) return 0;
    const std::int64_t nSeconds = nMicroseconds / 1000000;
    // With an offset of 10, a count of 12500000 gives 12 and then 2, while 9000000 gives 9, which
    // is before 1970 and becomes 0.
    return nSeconds <= nEpochOffset ? 0 : nSeconds - nEpochOffset;
}
