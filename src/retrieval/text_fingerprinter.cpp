#include "retrieval/text_fingerprinter.h"

#include <algorithm>
#include <bit>

namespace {

constexpr std::uint64_t kFnvBasis = 0xcbf29ce484222325ull;
constexpr std::uint64_t kFnvPrime = 0x100000001b3ull;

// The hash every masked number reads as.
constexpr std::uint64_t kNumberHash = 0x6a09e667f3bcc908ull;

// A 64-bit mix with full avalanche (MurmurHash3's finalizer).
constexpr std::uint64_t Mix(std::uint64_t n) {
    n ^= n >> 33;
    n *= 0xff51afd7ed558ccdull;
    n ^= n >> 33;
    n *= 0xc4ceb9fe1a85ec53ull;
    n ^= n >> 33;
    return n;
}

enum ByteClass : unsigned char {
    kWordByte,
    kDigit,  // a word byte too
    kBlank,
    kLead,  // may start a space or an invisible character in UTF-8
};

constexpr std::array<unsigned char, 256> kByteClass = [] {
    std::array<unsigned char, 256> a{};
    for (int c = 0; c <= 32; ++c)
        a[c] = kBlank;
    for (int c = '0'; c <= '9'; ++c)
        a[c] = kDigit;
    a[0xC2] = a[0xE2] = a[0xE3] = a[0xEF] = kLead;
    return a;
}();

constexpr std::array<unsigned char, 256> kFolded = [] {
    std::array<unsigned char, 256> a{};
    for (int c = 0; c < 256; ++c)
        a[c] = static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
    return a;
}();

// The letters of a word, up to nine, as one number: the first eight bytes,
// and a mark in the first for a ninth letter.
constexpr std::uint64_t PackLetters(std::string_view str) {
    std::uint64_t n = 0;
    for (std::size_t i = 0; i < str.size() && i < 8; ++i)
        n |= std::uint64_t{static_cast<unsigned char>(str[i])} << (8 * i);
    if (str.size() > 8) n |= 0x80;
    return n;
}

// Words that name a part of a date or a time, in English: they join the
// number beside them. Letters only: "a.m." is "am", "Sept." is "sept".
constexpr std::string_view kCalendarWords[] = {
    "january",   "february", "march",     "april",    "may",    "june",     "july",    "august",
    "september", "october",  "november",  "december", "jan",    "feb",      "mar",     "apr",
    "jun",       "jul",      "aug",       "sep",      "sept",   "oct",      "nov",     "dec",
    "monday",    "tuesday",  "wednesday", "thursday", "friday", "saturday", "sunday",  "mon",
    "tue",       "tues",     "wed",       "thu",      "thur",   "thurs",    "fri",     "sat",
    "sun",       "am",       "pm",        "sec",      "secs",   "second",   "seconds", "min",
    "mins",      "minute",   "minutes",   "hr",       "hrs",    "hour",     "hours",   "day",
    "days",      "wk",       "wks",       "week",     "weeks",  "mo",       "mos",     "month",
    "months",    "yr",       "yrs",       "year",     "years",
};

// They are looked up for most words: a table of 256 slots, open addressing.
constexpr std::size_t CalendarSlot(std::uint64_t nKey) {
    return static_cast<std::size_t>((nKey * 0x9e3779b97f4a7c15ull) >> 56);
}

constexpr auto kCalendarSlots = [] {
    std::array<std::uint64_t, 256> a{};  // 0: empty
    for (std::string_view str : kCalendarWords) {
        std::size_t i = CalendarSlot(PackLetters(str));
        while (a[i] != 0)
            i = (i + 1) % a.size();
        a[i] = PackLetters(str);
    }
    return a;
}();

bool IsCalendarKey(std::uint64_t nKey) {
    for (std::size_t i = CalendarSlot(nKey);; i = (i + 1) % kCalendarSlots.size()) {
        if (kCalendarSlots[i] == nKey) return true;
        if (kCalendarSlots[i] == 0) return false;
    }
}

}  // namespace

CTextFingerprinter::CTextFingerprinter(KeepText keep)
    : m_bKeep(keep == KeepText::yes), m_nWordHash(kFnvBasis) {}

void CTextFingerprinter::AddText(const char* pText, std::size_t nCount) {
    const auto* p = reinterpret_cast<const unsigned char*>(pText);
    const auto* pEnd = p + nCount;
    while (p < pEnd) {
        unsigned char c = *p;
        if (m_nHeld != 0) {
            ++p;
            AddAfterHeld(c);
            continue;
        }
        switch (kByteClass[c]) {
            case kBlank:
                ++p;
                EndWord();
                continue;
            case kLead:
                ++p;
                m_anHeld[0] = c;
                m_nHeld = 1;
                continue;
            default:
                break;
        }
        // A run of word bytes, taken at once.
        if (m_nWordLength == 0) StartWord();
        const auto* pRun = p;
        std::uint64_t nHash = m_nWordHash;
        std::size_t nLength = m_nWordLength;
        unsigned nDigits = 0;
        do {
            unsigned char cFolded = kFolded[c];
            nHash = (nHash ^ cFolded) * kFnvPrime;
            if (nLength < kShortWord) m_achWord[nLength] = cFolded;
            ++nLength;
            nDigits |= kByteClass[c];
            if (++p == pEnd) break;
            c = *p;
        } while (kByteClass[c] <= kDigit);
        m_nWordHash = nHash;
        m_nWordLength = nLength;
        m_bWordDigit = m_bWordDigit || nDigits != 0;
        if (m_bKeep) AppendKept(&m_strText, reinterpret_cast<const char*>(pRun), p - pRun);
    }
}

void CTextFingerprinter::AddBreak() {
    FlushHeld();
    EndWord();
    EndBlock();
}

void CTextFingerprinter::AddTitle(std::string_view strTitle) {
    AddBreak();
    m_bLongBlock = true;
    AddText(strTitle);
    AddBreak();
}

CTextFingerprint CTextFingerprinter::Finish() {
    AddBreak();
    return m_fingerprint;
}

// The kept text of a word that starts: after a space, or a line feed when
// it starts a block.
void CTextFingerprinter::StartWord() {
    if (!m_bKeep) return;
    if (!m_strText.empty()) AppendKept(&m_strText, m_bTextBlockEnded ? "\n" : " ", 1);
    m_bTextBlockEnded = false;
    m_nWordStart = m_strText.size();
}

void CTextFingerprinter::AppendKept(std::string* pText, const char* p, std::ptrdiff_t n) {
    std::size_t nRoom = kMaxKeptText - std::min(kMaxKeptText, pText->size());
    pText->append(p, std::min(nRoom, static_cast<std::size_t>(n)));
}

// The byte after held lead bytes: it completes a space (a blank), an
// invisible character (dropped), or a longer candidate; else the held bytes
// were word bytes after all and c is read afresh.
void CTextFingerprinter::AddAfterHeld(unsigned char c) {
    enum class Verdict { blank, invisible, more, none };
    Verdict verdict = Verdict::none;
    if (m_nHeld == 1) {
        switch (m_anHeld[0]) {
            case 0xC2:
                if (c == 0xA0) verdict = Verdict::blank;
                if (c == 0xAD) verdict = Verdict::invisible;
                break;
            case 0xE2:
                if (c == 0x80 || c == 0x81) verdict = Verdict::more;
                break;
            case 0xE3:
                if (c == 0x80) verdict = Verdict::more;
                break;
            case 0xEF:
                if (c == 0xBB) verdict = Verdict::more;
                break;
            default:
                break;
        }
    } else {
        switch (m_anHeld[0] << 8 | m_anHeld[1]) {
            case 0xE280:
                if ((c >= 0x80 && c <= 0x8A) || c == 0xA8 || c == 0xA9 || c == 0xAF)
                    verdict = Verdict::blank;
                if (c >= 0x8B && c <= 0x8F) verdict = Verdict::invisible;
                break;
            case 0xE281:
                if (c == 0x9F) verdict = Verdict::blank;
                if (c == 0xA0) verdict = Verdict::invisible;
                break;
            case 0xE380:
                if (c == 0x80) verdict = Verdict::blank;
                break;
            case 0xEFBB:
                if (c == 0xBF) verdict = Verdict::invisible;
                break;
            default:
                break;
        }
    }
    switch (verdict) {
        case Verdict::blank:
            m_nHeld = 0;
            EndWord();
            break;
        case Verdict::invisible:
            m_nHeld = 0;
            break;
        case Verdict::more:
            m_anHeld[m_nHeld++] = c;
            break;
        case Verdict::none:
            FlushHeld();
            AddText(reinterpret_cast<const char*>(&c), 1);
            break;
    }
}

// Held bytes that are no space after all: bytes of the word (from 128 up,
// so neither folded nor digits).
void CTextFingerprinter::FlushHeld() {
    if (m_nHeld == 0) return;
    if (m_nWordLength == 0) StartWord();
    for (int i = 0; i < m_nHeld; ++i) {
        m_nWordHash = (m_nWordHash ^ m_anHeld[i]) * kFnvPrime;
        if (m_nWordLength < kShortWord) m_achWord[m_nWordLength] = m_anHeld[i];
        ++m_nWordLength;
    }
    if (m_bKeep) AppendKept(&m_strText, reinterpret_cast<const char*>(m_anHeld.data()), m_nHeld);
    m_nHeld = 0;
}

void CTextFingerprinter::EndWord() {
    if (m_nWordLength == 0) return;
    std::string_view strWord;
    if (m_bKeep) strWord = std::string_view(m_strText).substr(m_nWordStart);
    if (m_bWordDigit) {
        // A number: the calendar words before it join it, and so does a
        // number right after it.
        if (!m_bAfterNumber) {
            m_nPending = 0;
            ReadWord(kNumberHash, "#");
            m_bAfterNumber = true;
        }
    } else if (IsCalendarWord()) {
        if (!m_bAfterNumber) {
            if (m_nPending == kMaxPending) FlushPending();
            CPending& pending = m_aPending[m_nPending++];
            pending.nHash = Mix(m_nWordHash);
            if (m_bKeep) pending.strText = strWord;
        }
    } else {
        FlushPending();
        ReadWord(Mix(m_nWordHash), strWord);
        m_bAfterNumber = false;
    }
    m_nWordHash = kFnvBasis;
    m_nWordLength = 0;
    m_bWordDigit = false;
}

// A calendar word, with any "." or "," among its letters or after them. Most
// words end in neither: their bytes are looked up as they stand (a byte that
// is no letter matches no entry).
bool CTextFingerprinter::IsCalendarWord() const {
    std::size_t nLength = m_nWordLength;
    if (nLength > kShortWord) return false;
    unsigned char cLast = m_achWord[nLength - 1];
    if (cLast != '.' && cLast != ',') {
        if (nLength > 9) return false;
        return IsCalendarKey(PackLetters(
            std::string_view(reinterpret_cast<const char*>(m_achWord.data()), nLength)));
    }
    char achLetters[9];
    std::size_t nLetters = 0;
    for (std::size_t i = 0; i < nLength; ++i) {
        unsigned char c = m_achWord[i];
        if (c >= 'a' && c <= 'z') {
            if (nLetters == sizeof achLetters) return false;
            achLetters[nLetters++] = static_cast<char>(c);
        } else if (c != '.' && c != ',') {
            return false;
        }
    }
    return IsCalendarKey(PackLetters(std::string_view(achLetters, nLetters)));
}

void CTextFingerprinter::ReadWord(std::uint64_t nHash, std::string_view strText) {
    AddShingle(nHash);
    if (m_bKeep) {
        if (!m_strMasked.empty()) AppendKept(&m_strMasked, m_bMaskedBlockEnded ? "\n" : " ", 1);
        m_bMaskedBlockEnded = false;
        AppendKept(&m_strMasked, strText.data(), static_cast<std::ptrdiff_t>(strText.size()));
    }
}

void CTextFingerprinter::FlushPending() {
    for (int i = 0; i < m_nPending; ++i)
        ReadWord(m_aPending[i].nHash, m_aPending[i].strText);
    m_nPending = 0;
}

void CTextFingerprinter::EndBlock() {
    FlushPending();
    m_bAfterNumber = false;
    // A short block: a sample of its shingles.
    for (int i = 0; i < m_nBlock; ++i)
        FlipShort(m_anBlock[i]);
    m_nBlock = 0;
    m_bLongBlock = false;
    m_nPrevWord1 = 0;
    m_nPrevWord2 = 0;
    m_bTextBlockEnded = true;
    m_bMaskedBlockEnded = true;
}

void CTextFingerprinter::AddShingle(std::uint64_t nWordHash) {
    std::uint64_t nShingle =
        Mix(nWordHash ^ std::rotl(m_nPrevWord1, 21) ^ std::rotl(m_nPrevWord2, 42));
    m_nPrevWord2 = m_nPrevWord1;
    m_nPrevWord1 = nWordHash;
    if (m_bLongBlock) {
        FlipLong(nShingle);
        return;
    }
    m_anBlock[m_nBlock++] = nShingle;
    if (m_nBlock == kLongBlock) {
        for (std::uint64_t n : m_anBlock)
            FlipLong(n);
        m_nBlock = 0;
        m_bLongBlock = true;
    }
}

// A shingle of a long block flips the bits its hash's top seven bits and the
// seven below them pick.
void CTextFingerprinter::FlipLong(std::uint64_t nShingle) {
    Flip(static_cast<unsigned>(nShingle >> 57));
    Flip(static_cast<unsigned>(nShingle >> 50) & 127);
}

// One of a short block flips the first of them, if its low bits pick it.
void CTextFingerprinter::FlipShort(std::uint64_t nShingle) {
    if (nShingle % kShortBlockSampling == 0) Flip(static_cast<unsigned>(nShingle >> 57));
}

void CTextFingerprinter::Flip(unsigned nBit) {
    m_fingerprint.anBits[nBit >> 6] ^= std::uint64_t{1} << (nBit & 63);
}
