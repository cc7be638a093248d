// CTextFingerprinter: the visible text of a page, read as it comes, reduced to
// a CTextFingerprint. It takes text bytes in blocks that may end anywhere (in
// a word, in a UTF-8 sequence) and keeps a fixed amount of state, unless it is
// asked to keep the text.
//
// Rules:
// - Words are runs of bytes between blanks. Blanks are the bytes up to 32
//   (space, tab, line ends, the other controls), AddBreak, and the spaces of
//   Unicode in UTF-8 (U+00A0 no-break, U+2000..200A, U+2028, U+2029, U+202F,
//   U+205F, U+3000). The invisible ones (soft hyphen U+00AD, U+200B..200F,
//   U+2060, U+FEFF) are dropped and split nothing. Every other byte belongs to
//   its word as it stands, also one that is not UTF-8: a page in another
//   ASCII-compatible charset reads the same at every check.
// - AddBreak also ends a block (a paragraph, a list item, a cell, a line of
//   the navigation). Words are compared without ASCII case.
// - Numbers are masked: a word with an ASCII digit in it ("12:34", "1,234",
//   "2026-12-01", "3rd", "$9.99") reads "#", and so does a run of them. An
//   English month or day name (full or short), "am"/"pm" or a time unit
//   ("minutes", "hrs") right before or after such a word joins its run:
//   "Dec 1, 2026", "Monday, 12:34 PM" and "3 minutes ago" read "#", "#" and
//   "# ago". So a date, a time or a counter that moves changes nothing. A run
//   ends with its block.
// - The fingerprint reads the masked words of each block three at a time
//   (shingles; the first two of a block are its first word and its first
//   two). A shingle of a long block (kLongBlock words or more) flips two
//   bits; one of a short block flips one bit, and only one shingle in
//   kShortBlockSampling does: short blocks are where a page keeps what
//   rotates (promotions, teasers, headlines of other pages, navigation),
//   paragraphs where it says what it has to say. So a word rewritten in a
//   paragraph moves the fingerprint by at most 12 bits (its 3 shingles out,
//   3 in), a paragraph by far more. The title (AddTitle) is a block that
//   counts as long, however short it is.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "retrieval/text_fingerprint.h"

class CTextFingerprinter {
  public:
    // Whether Text and MaskedText are kept: for tests and diagnostics; a
    // check needs only the fingerprint.
    enum class KeepText { no, yes };
    // The kept texts stop growing at this many bytes each.
    static constexpr std::size_t kMaxKeptText = 4 << 20;
    // A block of this many words or more is long.
    static constexpr int kLongBlock = 16;
    // One shingle of a short block in this many counts.
    static constexpr int kShortBlockSampling = 8;

    explicit CTextFingerprinter(KeepText keep = KeepText::no);

    // The next bytes of text.
    void AddText(const char* pText, std::size_t nCount);
    void AddText(std::string_view strText) { AddText(strText.data(), strText.size()); }
    // A boundary between words that is no character (a block element's edge).
    void AddBreak();
    // The page's title: a block of its own whose words all count.
    void AddTitle(std::string_view strTitle);
    // Ends the text and gives its fingerprint; nothing is to be added after.
    CTextFingerprint Finish();

    // With KeepText::yes: the words as they came, one space between them and
    // a line feed between blocks, and the same of the words as the
    // fingerprint reads them (masked, case as it came).
    const std::string& Text() const { return m_strText; }
    const std::string& MaskedText() const { return m_strMasked; }

  private:
    // The first bytes of a word kept to look it up among the calendar words.
    static constexpr std::size_t kShortWord = 12;
    static constexpr int kMaxPending = 3;

    // A calendar word not yet read: it joins a number that follows.
    struct CPending {
        std::uint64_t nHash = 0;
        std::string strText;  // with KeepText::yes
    };

    void StartWord();
    static void AppendKept(std::string* pText, const char* p, std::ptrdiff_t n);
    void AddAfterHeld(unsigned char c);
    void FlushHeld();
    void EndWord();
    bool IsCalendarWord() const;
    void ReadWord(std::uint64_t nHash, std::string_view strText);
    void FlushPending();
    void EndBlock();
    void AddShingle(std::uint64_t nWordHash);
    void FlipLong(std::uint64_t nShingle);
    void FlipShort(std::uint64_t nShingle);
    void Flip(unsigned nBit);

    bool m_bKeep;

    // The word being read.
    std::uint64_t m_nWordHash;
    std::size_t m_nWordLength = 0;
    std::size_t m_nWordStart = 0;  // where it starts in m_strText
    bool m_bWordDigit = false;
    std::array<unsigned char, kShortWord> m_achWord{};  // its first bytes, folded

    // The lead bytes of a UTF-8 sequence that may be a space or invisible.
    std::array<unsigned char, 2> m_anHeld{};
    int m_nHeld = 0;

    // Masking.
    bool m_bAfterNumber = false;  // the last word read was a number's "#"
    std::array<CPending, kMaxPending> m_aPending;
    int m_nPending = 0;

    // Shingles.
    std::uint64_t m_nPrevWord1 = 0;  // the word of the block read last
    std::uint64_t m_nPrevWord2 = 0;  // the one before it
    // The shingles of the block while it is short; none once it is long.
    std::array<std::uint64_t, kLongBlock> m_anBlock{};
    int m_nBlock = 0;
    bool m_bLongBlock = false;
    CTextFingerprint m_fingerprint;

    std::string m_strText;
    std::string m_strMasked;
    bool m_bTextBlockEnded = false;    // the next word of m_strText starts a line
    bool m_bMaskedBlockEnded = false;  // the same for m_strMasked
};
