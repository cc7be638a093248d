#include "anchors/anchor.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "platform/text.h"

namespace {

// A title's bound: the names of links are short, and a hostile anchor file
// must not make one anchor take the memory of its whole text.
constexpr std::size_t kMaxTitle = 4096;
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";  // "…" in UTF-8

// The length to cut strText to so that it ends on a whole UTF-8 character:
// a lead byte at the end whose continuation bytes are not all there is dropped.
std::size_t WholeCharacters(const std::string& strText) {
    std::size_t nEnd = strText.size();
    std::size_t nContinuations = 0;
    while (nContinuations < 3 && nContinuations < nEnd &&
           (static_cast<unsigned char>(strText[nEnd - 1 - nContinuations]) & 0xC0) == 0x80)
        ++nContinuations;
    if (nContinuations == nEnd) return nEnd;
    auto uLead = static_cast<unsigned char>(strText[nEnd - 1 - nContinuations]);
    std::size_t nLength = (uLead & 0xE0) == 0xC0   ? 2
                          : (uLead & 0xF0) == 0xE0 ? 3
                          : (uLead & 0xF8) == 0xF0 ? 4
                                                   : 1;
    return nContinuations + 1 < nLength ? nEnd - 1 - nContinuations : nEnd;
}

}  // namespace

// The first byte past the bound cuts the text and ends it with "…"; the
// bytes after that are dropped.
void AppendTitleChar(std::string* pstrText, char c) {
    std::string& strText = *pstrText;
    if (strText.empty() && IsBlank(c)) return;
    if (strText.size() < kMaxTitle) {
        strText += c;
        return;
    }
    if (strText.ends_with(kEllipsis)) return;  // cut already (or ends in one of its own)
    strText.resize(WholeCharacters(strText));
    strText += kEllipsis;
    strText.shrink_to_fit();
}

void CAnchor::AddTitleChar(char c) {
    AppendTitleChar(&m_strTitle, c);
}

void CAnchor::SetTitle(const char* pszTitle) {
    m_strTitle = pszTitle != nullptr ? pszTitle : "";
}

// Read as the C library reads a long: leading white space, one optional sign,
// then digits up to the first other character. 64 bits wide; an overflow wraps.
void CAnchor::SetLastVisit(const std::string& strValue) {
    m_tLastVisit = ReadLeadingNumber(strValue).Wrapped();
}

void CAnchor::SetURL(const std::string& strURL) {
    if (strURL.find_first_of("\r\n") == std::string::npos) {
        m_strURL = strURL;
        return;
    }
    m_strURL.clear();
    for (char c : strURL) {
        if (c != '\r' && c != '\n') m_strURL += c;
    }
}

void CAnchor::SetHrefRange(std::int64_t nStart, std::int64_t nEnd) {
    // A range that cannot be kept is unknown: such an HREF is never corrected.
    if (nStart < 0 || nEnd < nStart || nEnd - nStart > std::int64_t{UINT32_MAX}) {
        m_nHrefStart = -1;
        m_nHrefLength = 0;
        return;
    }
    m_nHrefStart = nStart;
    m_nHrefLength = static_cast<std::uint32_t>(nEnd - nStart);
}

namespace {

#if defined(__SANITIZE_ADDRESS__)
#define LP_ANCHOR_POOL 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LP_ANCHOR_POOL 0
#endif
#endif
#ifndef LP_ANCHOR_POOL
#define LP_ANCHOR_POOL 1
#endif

// Anchors of all lists, in blocks of kPerBlock. A freed anchor's place is
// taken by the next one; the blocks go back when no anchor is left, as at the
// end of a run. (Under AddressSanitizer each anchor is allocated on its own,
// so that a use after free is still found.)
class CAnchorPool {
  public:
    void* Allocate() {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_pFree == nullptr) AddBlock();
        CSlot* pSlot = m_pFree;
        m_pFree = pSlot->pNext;
        ++m_nLive;
        return pSlot;
    }
    void Free(void* p) noexcept {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto* pSlot = static_cast<CSlot*>(p);
        pSlot->pNext = m_pFree;
        m_pFree = pSlot;
        if (--m_nLive == 0) {
            m_blocks.clear();
            m_pFree = nullptr;
        }
    }

  private:
    union CSlot {
        CSlot* pNext;
        alignas(CAnchor) unsigned char bytes[sizeof(CAnchor)];
    };
    static constexpr std::size_t kPerBlock = 1024;

    void AddBlock() {
        m_blocks.push_back(std::make_unique<CSlot[]>(kPerBlock));
        CSlot* pBlock = m_blocks.back().get();
        for (std::size_t i = kPerBlock; i-- > 0;) {
            pBlock[i].pNext = m_pFree;
            m_pFree = &pBlock[i];
        }
    }

    std::mutex m_mutex;
    std::vector<std::unique_ptr<CSlot[]>> m_blocks;
    CSlot* m_pFree = nullptr;
    std::size_t m_nLive = 0;
};

CAnchorPool& Pool() {
    static CAnchorPool* s_pPool = new CAnchorPool;  // never destroyed: anchors may outlive statics
    return *s_pPool;
}

}  // namespace

void* CAnchor::operator new(std::size_t nSize) {
    if (!LP_ANCHOR_POOL || nSize != sizeof(CAnchor)) return ::operator new(nSize);
    return Pool().Allocate();
}

void CAnchor::operator delete(void* p, std::size_t nSize) noexcept {
    if (p == nullptr) return;
    if (!LP_ANCHOR_POOL || nSize != sizeof(CAnchor)) {
        ::operator delete(p);
        return;
    }
    Pool().Free(p);
}
