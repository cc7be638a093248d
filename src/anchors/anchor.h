// CAnchor: one link of the anchor file, as the file has it: its title, its
// address, its LAST_VISIT and where its HREF lies. A run never changes it:
// what the run learns of the link (where it moved, its server's challenge,
// its answers) is the run's (run/link_run.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/types.h"

// Kept for every link of the file at once, so it stays small: what only
// some links need is held apart.
class CAnchor {
  public:
    // An HREF longer than this is never sent.
    static constexpr std::size_t kMaxURL = 64 * 1024;
    // One up to this long is still shown whole (no browser takes a longer
    // address); of a longer one only the start is kept, and it is marked.
    static constexpr std::size_t kMaxShownURL = 2 * 1024 * 1024;

    void AddTitleChar(char c);  // leading blanks dropped; cut with "…" past 4 KiB
    void SetTitle(const char* pszTitle);
    void SetLastVisit(const std::string& strValue);  // strtol-style reading into 64 bits
    // Line breaks inside an HREF are no part of the address.
    void SetURL(const std::string& strURL);

    std::string m_strTitle;
    std::string m_strURL;
    time64 m_tLastVisit = -1;  // -1: no LAST_VISIT attribute; 0: never visited
    // Where the HREF value lies in the anchor file, as byte offsets [start, end)
    // (between its quotes when quoted); -1 when unknown. The corrected copy
    // replaces exactly these bytes.
    std::int64_t m_nHrefStart = -1;
    std::int64_t HrefEnd() const {
        return m_nHrefStart < 0 ? -1 : m_nHrefStart + std::int64_t{m_nHrefLength};
    }
    void SetHrefRange(std::int64_t nStart, std::int64_t nEnd);
    // The HREF as the file writes it, when its character references made
    // m_strURL differ from it (null otherwise): the classic page shows it so.
    std::unique_ptr<std::string> m_pWrittenURL;
    std::uint32_t m_nHrefLength = 0;  // HrefEnd - m_nHrefStart, at most 4 GiB - 1
    bool m_bURLTooLong = false;       // the HREF was longer than kMaxURL
    bool m_bURLCut = false;           // m_strURL holds only the start of the HREF

    // A long list takes its anchors from blocks, with no allocator's header
    // for each one (anchor.cpp).
    static void* operator new(std::size_t nSize);
    static void operator delete(void* p, std::size_t nSize) noexcept;
};

// Adds a byte of an element's text as a title takes it: leading blanks
// dropped, cut with "…" past 4 KiB.
void AppendTitleChar(std::string* pstrText, char c);

// TRUE for tab, line feed, carriage return and space only.
inline BOOL IsBlank(char c) {
    return c == '\t' || c == '\n' || c == '\r' || c == ' ';
}
