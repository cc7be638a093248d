/*
 * Turns the bytes of an HTML page into words for a text fingerprint and picks out the page's
 * title. Parse may be given the page in pieces cut anywhere, since all progress is kept in
 * members; TakeRun swallows stretches of uniform bytes and ProcessChar gives the byte that ends
 * one to the handler of the current state. Visible text, decoded references and word breaks go to
 * m_words. The name of a tag decides whether it breaks words, is ignored, or starts content that
 * is skipped up to its end tag; the title is read by way of that same skipping. Finish must come
 * last: it settles what was left half read and takes the fingerprint.
 */
#include "retrieval/page_text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/char_refs.h"

namespace {

// Every control character counts as blank, NUL included. The cast keeps UTF-8 bytes from 0x80 up
// out, which would be negative where char is signed.
inline bool IsBlank(char c) {
    return static_cast<unsigned char>(c) <= 32;
}

// Setting bit 0x20 folds the case, and the unsigned cast turns what lies below 'a' into a large
// number, so one comparison does. 'G' gives 6 and passes; '@' becomes 0x60, gives -1, hence 255,
// and fails.
inline bool IsAsciiLetter(char c) {
    return static_cast<unsigned char>((c | 0x20) - 'a') < 26;
}

// The bytes a reference's body is made of, as DecodeCharRefs reads them.
inline bool IsRefChar(char c) {
    return IsAsciiLetter(c) || static_cast<unsigned char>(c - '0') < 10 || c == '#';
}

// Folds A to Z only. Bytes of UTF-8 characters pass unchanged, so other alphabets keep their case.
inline char Fold(char c) {
    return static_cast<unsigned char>(c - 'A') < 26 ? static_cast<char>(c + ('a' - 'A')) : c;
}

// Gives pEnd instead of null when c is not there, so that callers can use the result as their next
// position.
inline const char* Find(const char* p, const char* pEnd, char c) {
    const void* pFound = std::memchr(p, c, static_cast<std::size_t>(pEnd - p));
    return pFound != nullptr ? static_cast<const char*>(pFound) : pEnd;
}

// A name of up to eight bytes as one number.
constexpr std::uint64_t PackName(std::string_view str) {
    std::uint64_t n = 0;
    for (std::size_t i = 0; i < str.size() && i < 8; ++i)
        n |= std::uint64_t{static_cast<unsigned char>(str[i])} << (8 * i);
    return n;
}

struct CElementKind {
    std::uint64_t nName;  // 0: an empty slot
    int nKind;            // a CPageText::Kind, by its number
};

constexpr std::size_t ElementSlot(std::uint64_t nName) {
    // The shift by 57 leaves the top 7 bits of the product, a slot from 0 to 127. It must change
    // together with the table's size of 128.
    return static_cast<std::size_t>((nName * 0x9e3779b97f4a7c15ull) >> 57);
}

// The elements whose tags do something else than split words; the kinds in
// the order of CPageText::Kind: 0 inline, 2 hidden, 3 boxed, 4 foreign, 5 title.
// Looked up at every tag: a table of 128 slots, open addressing.
constexpr auto kElementKinds = [] {
    // Names not listed here are blocks, so kind 1 has no entries. A name added must be in lower
    // case and at most eight bytes long, as "noscript" is.
    constexpr std::pair<std::string_view, int> kTable[] = {
        {"a", 0},        {"abbr", 0},     {"acronym", 0},  {"b", 0},       {"bdi", 0},
        {"bdo", 0},      {"big", 0},      {"cite", 0},     {"code", 0},    {"data", 0},
        {"del", 0},      {"dfn", 0},      {"em", 0},       {"font", 0},    {"i", 0},
        {"ins", 0},      {"kbd", 0},      {"label", 0},    {"mark", 0},    {"nobr", 0},
        {"q", 0},        {"rb", 0},       {"rp", 0},       {"rt", 0},      {"rtc", 0},
        {"ruby", 0},     {"s", 0},        {"samp", 0},     {"small", 0},   {"span", 0},
        {"strike", 0},   {"strong", 0},   {"sub", 0},      {"sup", 0},     {"time", 0},
        {"tt", 0},       {"u", 0},        {"var", 0},      {"wbr", 0},     {"script", 2},
        {"style", 2},    {"template", 2}, {"noscript", 2}, {"noembed", 2}, {"noframes", 2},
        {"datalist", 2}, {"iframe", 3},   {"textarea", 3}, {"select", 3},  {"canvas", 3},
        {"audio", 3},    {"video", 3},    {"svg", 4},      {"math", 4},    {"title", 5},
    };
    std::array<CElementKind, 128> a{};
    for (const auto& [strName, nKind] : kTable) {
        // On a collision the next free slot is taken, going round at the end. KindOfName must
        // probe in the same way, and the table must keep empty slots, since they are what ends a
        // search for an unlisted name.
        std::size_t i = ElementSlot(PackName(strName));
        while (a[i].nName != 0)
            i = (i + 1) % a.size();
        a[i] = {PackName(strName), nKind};
    }
    return a;
}();

}  // namespace

CPageText::CPageText(CTextFingerprinter::KeepText keep) : m_words(keep) {
    // The '&' stays at index 0 for good; the body of a reference is written from index 1, so the
    // whole reference can be passed on as one stretch.
    m_achRef[0] = '&';
}

void CPageText::Parse(const char* pBytes, std::size_t nCount) {
    const char* p = pBytes;
    const char* pEnd = pBytes + nCount;
    while (p < pEnd) {
        p = TakeRun(p, pEnd);
        // The byte that ended the run is consumed here, so each round moves on by at least one
        // byte.
        if (p < pEnd) ProcessChar(*p++);
    }
}

// Where every byte but a few does the same, a whole run is taken at once; the
// byte that ends it goes to its state's handler. Returns where that byte is.
const char* CPageText::TakeRun(const char* p, const char* pEnd) {
    const char* q = p;
    switch (m_nState) {
        case PageState::text:
            while (q < pEnd && *q != '<' && *q != '&')
                ++q;
            if (q > p) m_words.AddText(p, static_cast<std::size_t>(q - p));
            return q;
        case PageState::skip:
            q = Find(p, pEnd, '<');
            // Skipped content is dropped unless it is the title being collected.
            if (m_bInTitle) AddToTitle(p, static_cast<std::size_t>(q - p));
            return q;
        case PageState::tagName:
            while (q < pEnd && !IsBlank(*q) && *q != '/' && *q != '>') {
                if (m_nName < kMaxName) m_achName[m_nName] = Fold(*q);
                // The count stops at kMaxName + 1, which is enough to mark a name as too long
                // without storing it.
                if (m_nName <= kMaxName) ++m_nName;
                ++q;
            }
            return q;
        case PageState::charRef:
            while (q < pEnd && IsRefChar(*q) && m_nRef < kMaxRef)
                m_achRef[1 + m_nRef++] = *q++;
            return q;
        case PageState::tag:
            while (q < pEnd && *q != '>' && *q != '=' && *q != '/')
                ++q;
            // A '/' counts as self-closing only when the '>' follows directly, so anything in
            // between takes it back: "<svg / >" is an ordinary start tag.
            if (q > p) m_bSelfClosing = false;
            return q;
        case PageState::valueBare:
            while (q < pEnd && *q != '>' && !IsBlank(*q))
                ++q;
            return q;
        case PageState::valueDouble:
            return Find(p, pEnd, '"');
        case PageState::valueSingle:
            return Find(p, pEnd, '\'');
        case PageState::comment:
            return Find(p, pEnd, '-');
        case PageState::bogusComment:
            return Find(p, pEnd, '>');
        case PageState::cdata:
            return Find(p, pEnd, ']');
        default:
            return p;
    }
}

// Runs one byte through the state machine. Step::again means that the handler changed the state
// without using the byte, so the new state's handler gets the same one. For "<3", HandleTagOpen
// emits '<' and goes back to text, and HandleText then takes the '3'.
void CPageText::ProcessChar(char c) {
    Step step = Step::done;
    do {
        switch (m_nState) {
            case PageState::text:
                step = HandleText(c);
                break;
            case PageState::charRef:
                step = HandleCharRef(c);
                break;
            case PageState::tagOpen:
                step = HandleTagOpen(c);
                break;
            case PageState::endTagOpen:
                step = HandleEndTagOpen(c);
                break;
            case PageState::tagName:
                step = HandleTagName(c);
                break;
            case PageState::tag:
                step = HandleTag(c);
                break;
            case PageState::valueStart:
                step = HandleValueStart(c);
                break;
            case PageState::valueBare:
                step = HandleValueBare(c);
                break;
            case PageState::valueSingle:
                step = HandleValueQuoted(c, '\'');
                break;
            case PageState::valueDouble:
                step = HandleValueQuoted(c, '"');
                break;
            case PageState::markupDecl:
                step = HandleMarkupDecl(c);
                break;
            case PageState::declDash:
                step = HandleDeclDash(c);
                break;
            case PageState::declCdata:
                step = HandleDeclCdata(c);
                break;
            case PageState::commentStart:
                step = HandleCommentStart(c);
                break;
            case PageState::commentStartDash:
                step = HandleCommentStartDash(c);
                break;
            case PageState::comment:
                step = HandleComment(c);
                break;
            case PageState::commentDash:
                step = HandleCommentDash(c);
                break;
            case PageState::commentDashDash:
                step = HandleCommentDashDash(c);
                break;
            case PageState::commentBang:
                step = HandleCommentBang(c);
                break;
            case PageState::bogusComment:
                step = HandleBogusComment(c);
                break;
            case PageState::cdata:
                step = HandleCdata(c);
                break;
            case PageState::cdataBracket:
                step = HandleCdataBracket(c);
                break;
            case PageState::cdataBracket2:
                step = HandleCdataBracket2(c);
                break;
            case PageState::skip:
                step = HandleSkip(c);
                break;
            case PageState::skipLt:
                step = HandleSkipLt(c);
                break;
            case PageState::skipEndName:
                step = HandleSkipEndName(c);
                break;
        }
    } while (step == Step::again);
}

// What was held back while waiting for the next byte is given out as the text it turned out to be:
// "AT&T" at the end of the page still yields "&T", and a final "<" is text. Pieces of a possible
// end tag go to the title, where AddToTitle drops them if none is open.
void CPageText::Finish() {
    switch (m_nState) {
        case PageState::charRef:
            FlushCharRef();
            break;
        case PageState::tagOpen:
            m_words.AddText("<", 1);
            break;
        case PageState::skipLt:
            AddToTitle("<", 1);
            break;
        case PageState::skipEndName:
            AddToTitle("</", 2);
            AddToTitle(m_achMatched.data(), m_nMatched);
            break;
        default:
            break;  // an unclosed tag or comment is dropped
    }
    // A title without its end tag runs to the end of the page.
    if (m_bInTitle) EndTitle();
    // The pending text and the title must have reached m_words before its Finish is called.
    m_nState = PageState::text;
    m_fingerprint = m_words.Finish();
}

// Puts both titles through fingerprinters of their own and compares the masked text these keep,
// without regard to the case of ASCII letters. So two titles can be the same though their bytes
// differ.
bool CPageText::SameTitle(std::string_view strA, std::string_view strB) {
    CTextFingerprinter a(CTextFingerprinter::KeepText::yes);
    CTextFingerprinter b(CTextFingerprinter::KeepText::yes);
    a.AddText(strA);
    b.AddText(strB);
    a.Finish();
    b.Finish();
    return std::ranges::equal(a.MaskedText(), b.MaskedText(),
                              [](char x, char y) { return Fold(x) == Fold(y); });
}

CPageText::Step CPageText::HandleText(char c) {
    switch (c) {
        case '<':
            m_nState = PageState::tagOpen;
            break;
        case '&':
            // Only the count is reset; the old bytes in m_achRef are overwritten as the new body
            // comes.
            m_nRef = 0;
            m_nState = PageState::charRef;
            break;
        default:
            m_words.AddText(&c, 1);
            break;
    }
    return Step::done;
}

// Collects the body up to kMaxRef bytes and decodes only when a ';' ends it, so "&copy 2" stays as
// it is written. The decoded text goes straight to the words and is not read for tags: "&lt;b&gt;"
// gives a visible "<b>".
CPageText::Step CPageText::HandleCharRef(char c) {
    if (IsRefChar(c) && m_nRef < kMaxRef) {
        m_achRef[1 + m_nRef++] = c;
        return Step::done;
    }
    if (c == ';' && m_nRef > 0) {
        // m_achRef must have room for kMaxRef + 2 bytes, the '&' and the ';' included. For "&amp;"
        // m_nRef is 3, the ';' goes to index 4 and the view is 5 bytes long.
        m_achRef[1 + m_nRef] = ';';
        m_words.AddText(DecodeCharRefs(std::string_view(m_achRef.data(), m_nRef + 2)));
        m_nState = PageState::text;
        return Step::done;
    }
    FlushCharRef();  // no reference: the '&' and what followed it are text
    m_nState = PageState::text;
    // The byte that broke the reference may itself mean something: in "&&lt;" the second '&'
    // starts a new one.
    return Step::again;
}

void CPageText::FlushCharRef() {
    m_words.AddText(m_achRef.data(), m_nRef + 1);
}

CPageText::Step CPageText::HandleTagOpen(char c) {
    if (IsAsciiLetter(c)) {
        // The letter is not used up here: with Step::again it becomes the first byte of the name.
        StartName(false);
        return Step::again;
    }
    switch (c) {
        case '/':
            m_nState = PageState::endTagOpen;
            return Step::done;
        case '!':
            m_nState = PageState::markupDecl;
            return Step::done;
        case '?':
            // "<?xml ...?>" is dropped up to the first '>', like a malformed comment.
            m_nState = PageState::bogusComment;
            return Step::done;
        default:
            // "a < b", "<3": no tag, the '<' is text.
            m_words.AddText("<", 1);
            m_nState = PageState::text;
            return Step::again;
    }
}

CPageText::Step CPageText::HandleEndTagOpen(char c) {
    if (IsAsciiLetter(c)) {
        StartName(true);
        return Step::again;
    }
    switch (c) {
        case '>':  // "</>" is nothing
            m_nState = PageState::text;
            return Step::done;
        default:
            // "</ x>" or "</3>" names no element and is dropped up to its '>'.
            m_nState = PageState::bogusComment;
            return Step::again;
    }
}

// Clears what the tag before left behind. A stale m_bSkipEnd would make EndOfTag take this tag for
// the end of skipped content.
void CPageText::StartName(bool bEndTag) {
    m_nName = 0;
    m_bEndTag = bEndTag;
    m_bSelfClosing = false;
    m_bSkipEnd = false;
    m_nState = PageState::tagName;
}

CPageText::Step CPageText::HandleTagName(char c) {
    if (IsBlank(c)) {
        // The kind is settled as soon as the name ends, since attributes do not change it.
        m_kind = KindOfName();
        m_nState = PageState::tag;
        return Step::done;
    }
    switch (c) {
        case '/':
            m_kind = KindOfName();
            m_bSelfClosing = true;
            m_nState = PageState::tag;
            break;
        case '>':
            m_kind = KindOfName();
            EndOfTag();
            break;
        default:
            // The first letter of a name arrives here from HandleTagOpen or HandleEndTagOpen;
            // TakeRun takes the letters after it with the same folding and counting.
            if (m_nName < kMaxName) m_achName[m_nName] = Fold(c);
            if (m_nName <= kMaxName) ++m_nName;
            break;
    }
    return Step::done;
}

CPageText::Kind CPageText::KindOfName() const {
    // Listed names are short, so a longer one is a block, and PackName never sees a name it would
    // cut.
    if (m_nName > kMaxName) return Kind::block;
    std::uint64_t nName = PackName(std::string_view(m_achName.data(), m_nName));
    // The order must match the numbers in kElementKinds, which index this array.
    constexpr Kind kKinds[] = {Kind::inlined, Kind::block,   Kind::hidden,
                               Kind::boxed,   Kind::foreign, Kind::title};
    for (std::size_t i = ElementSlot(nName);; i = (i + 1) % kElementKinds.size()) {
        if (kElementKinds[i].nName == nName) return kKinds[kElementKinds[i].nKind];
        // An empty slot proves that the name is not listed: "h1" or "div" ends here and breaks
        // words.
        if (kElementKinds[i].nName == 0) return Kind::block;
    }
}

// Attribute names are passed over without being stored; what matters is the '=' that opens a
// value, because a '>' inside quotes must not end the tag, as in alt="a > b".
CPageText::Step CPageText::HandleTag(char c) {
    switch (c) {
        case '>':
            EndOfTag();
            break;
        case '/':
            m_bSelfClosing = true;
            break;
        case '=':
            m_bSelfClosing = false;
            // From here a '/' belongs to the value when there are no quotes: in "<svg width=1/>"
            // it is part of "1/", and the tag does not close itself.
            m_nState = PageState::valueStart;
            break;
        default:
            m_bSelfClosing = false;
            break;
    }
    return Step::done;
}

CPageText::Step CPageText::HandleValueStart(char c) {
    if (IsBlank(c)) return Step::done;
    switch (c) {
        case '"':
            m_nState = PageState::valueDouble;
            break;
        case '\'':
            m_nState = PageState::valueSingle;
            break;
        // "<a href=>" has an empty value, and the '>' still ends the tag.
        case '>':
            EndOfTag();
            break;
        default:
            // The first byte of a bare value is used up here; no value is kept, so nothing is
            // lost.
            m_nState = PageState::valueBare;
            break;
    }
    return Step::done;
}

CPageText::Step CPageText::HandleValueBare(char c) {
    if (IsBlank(c)) {
        m_nState = PageState::tag;
    } else if (c == '>') {
        EndOfTag();
    }
    return Step::done;
}

CPageText::Step CPageText::HandleValueQuoted(char c, char cQuote) {
    if (c == cQuote) m_nState = PageState::tag;
    return Step::done;
}

// A tag is complete: what its element does to the text.
void CPageText::EndOfTag() {
    // Set first, because StartSkip below may replace it with the skip state.
    m_nState = PageState::text;
    // This was the end tag of skipped content. m_kind still belongs to the start tag, so it must
    // not be looked at here.
    if (m_bSkipEnd) {
        m_bSkipEnd = false;
        EndSkip();
        return;
    }
    // An end tag that closes no skipped content can at most break words; those of inline, hidden
    // and title elements do nothing.
    if (m_bEndTag) {
        if (m_kind == Kind::block || m_kind == Kind::boxed || m_kind == Kind::foreign)
            m_words.AddBreak();
        return;
    }
    switch (m_kind) {
        case Kind::inlined:
            break;
        case Kind::block:
            m_words.AddBreak();
            break;
        case Kind::hidden:
            // Hidden content leaves no trace, not even a break: "foo<script>x</script>bar" gives
            // the one word "foobar".
            StartSkip(false);
            m_bSkipBreaks = false;
            break;
        case Kind::boxed:
            // A boxed element stands between words, so it breaks them before its content and,
            // through m_bSkipBreaks, after it.
            m_words.AddBreak();
            StartSkip(false);
            m_bSkipBreaks = true;
            break;
        case Kind::foreign:
            m_words.AddBreak();
            // Self-closing counts for foreign elements alone. "<svg/>" has no content to skip,
            // while "<script/>" still skips up to its end tag.
            if (!m_bSelfClosing) {
                StartSkip(false);
                m_bSkipBreaks = true;
            }
            break;
        case Kind::title:
            // Only the first title is collected; later ones are skipped as hidden content. A title
            // inside an svg is not seen as a tag at all, because the svg's content is being
            // skipped.
            StartSkip(!m_bTitleSeen);
            m_bTitleSeen = true;
            m_bSkipBreaks = false;
            break;
    }
}

// The name is copied to know which end tag to wait for. The copy fits, because a name longer than
// kMaxName is a block and never comes here.
void CPageText::StartSkip(bool bTitle) {
    std::copy_n(m_achName.begin(), m_nName, m_achSkipName.begin());
    m_nSkipName = m_nName;
    m_bInTitle = bTitle;
    m_nState = PageState::skip;
}

void CPageText::EndSkip() {
    // The title goes to m_words before any break is added.
    if (m_bInTitle) EndTitle();
    if (m_bSkipBreaks) m_words.AddBreak();
}

CPageText::Step CPageText::HandleSkip(char c) {
    if (c == '<') {
        // The '<' is held back until it is known whether an end tag begins; if not, the later
        // handlers give it back to the title.
        m_nState = PageState::skipLt;
    } else if (m_bInTitle) {
        AddToTitle(&c, 1);
    }
    return Step::done;
}

CPageText::Step CPageText::HandleSkipLt(char c) {
    if (c == '/') {
        m_nMatched = 0;
        m_nState = PageState::skipEndName;
        return Step::done;
    }
    if (m_bInTitle) AddToTitle("<", 1);
    m_nState = PageState::skip;
    // The byte is looked at again because it may be another '<': in "<</title>" the second one
    // starts the end tag.
    return Step::again;
}

// The content ends at "</NAME" followed by a blank, '/' or '>', in any case;
// anything else was content.
CPageText::Step CPageText::HandleSkipEndName(char c) {
    if (m_nMatched < m_nSkipName && Fold(c) == m_achSkipName[m_nMatched]) {
        // Kept in the case it was written, so that a failed match can be given back unchanged:
        // "</Tix" in a title puts back "</Ti", and the 'x' follows through HandleSkip.
        m_achMatched[m_nMatched++] = c;
        return Step::done;
    }
    // The delimiter is needed to tell "</script>" from "</scripts>", which is content.
    if (m_nMatched == m_nSkipName && (IsBlank(c) || c == '/' || c == '>')) {
        m_bEndTag = true;
        m_bSkipEnd = true;
        m_bSelfClosing = false;
        // The rest is read as an ordinary tag, so "</title >" and even attributes are passed over
        // up to the '>', where EndOfTag ends the skipping.
        m_nState = PageState::tag;
        return Step::again;
    }
    if (m_bInTitle) {
        AddToTitle("</", 2);
        AddToTitle(m_achMatched.data(), m_nMatched);
    }
    m_nState = PageState::skip;
    return Step::again;
}

void CPageText::AddToTitle(const char* p, std::size_t n) {
    if (!m_bInTitle) return;
    // The stored length never exceeds kMaxRawTitle, so the subtraction cannot wrap; what comes
    // beyond the limit is dropped.
    m_strRawTitle.append(p, std::min(n, kMaxRawTitle - m_strRawTitle.size()));
}

// Decodes the raw title, then folds each run of blanks into one space and drops those at both
// ends: "  A\n\t B " becomes "A B". Decoding comes first, so that blanks written as references are
// folded too.
void CPageText::EndTitle() {
    m_bInTitle = false;
    std::string strDecoded = DecodeCharRefs(m_strRawTitle);
    m_strRawTitle.clear();
    std::string strTitle;
    bool bSpace = false;
    for (std::size_t i = 0; i < strDecoded.size(); ++i) {
        char c = strDecoded[i];
        // U+00A0 is the two bytes C2 A0 in UTF-8; both must match, since either byte also occurs
        // in other characters.
        bool bNoBreakSpace =
            c == '\xC2' && i + 1 < strDecoded.size() && strDecoded[i + 1] == '\xA0';
        if (IsBlank(c) || bNoBreakSpace) {
            if (bNoBreakSpace) ++i;
            // The space is only noted here and written before the next visible byte, so none is
            // left at the end; with nothing written yet it is not noted at all.
            bSpace = !strTitle.empty();
            continue;
        }
        if (bSpace) strTitle += ' ';
        bSpace = false;
        strTitle += c;
    }
    // The words get the title in full, before the cut that follows.
    m_words.AddTitle(strTitle);
    if (strTitle.size() > kMaxTitle) {
        // Cut before the character the limit falls in: back over at most three
        // continuation bytes to its first.
        std::size_t nCut = kMaxTitle;
        // strTitle[nCut] is the first byte to go. If the limit falls between the C3 and A9 of "é",
        // that byte is A9, a continuation, so the cut moves back by one and the C3 goes as well.
        for (int i = 0;
             i < 3 && nCut > 0 && (static_cast<unsigned char>(strTitle[nCut]) & 0xC0) == 0x80; ++i)
            --nCut;
        strTitle.resize(nCut);
        while (!strTitle.empty() && strTitle.back() == ' ')
            strTitle.pop_back();
    }
    m_strTitle = std::move(strTitle);
}

CPageText::Step CPageText::HandleMarkupDecl(char c) {
    switch (c) {
        case '-':
            m_nState = PageState::declDash;
            return Step::done;
        case '[':
            m_nCdataMatch = 0;
            m_nState = PageState::declCdata;
            return Step::done;
        default:
            // "<!DOCTYPE html>" takes this way and is dropped. The byte is read again so that
            // "<!>" ends at once.
            m_nState = PageState::bogusComment;
            return Step::again;
    }
}

CPageText::Step CPageText::HandleDeclDash(char c) {
    if (c == '-') {
        m_nState = PageState::commentStart;
        return Step::done;
    }
    m_nState = PageState::bogusComment;
    return Step::again;
}

// Matches "CDATA[" byte by byte and with its case. The index stays inside the string, because the
// last match leaves this state. On a mismatch the rest is dropped as a malformed comment up to the
// next '>'.
CPageText::Step CPageText::HandleDeclCdata(char c) {
    constexpr std::string_view kCdata = "CDATA[";
    if (c == kCdata[m_nCdataMatch]) {
        if (++m_nCdataMatch == kCdata.size()) m_nState = PageState::cdata;
        return Step::done;
    }
    m_nState = PageState::bogusComment;
    return Step::again;
}

// "<!-->" and "<!--->" are whole comments.
CPageText::Step CPageText::HandleCommentStart(char c) {
    switch (c) {
        case '-':
            m_nState = PageState::commentStartDash;
            return Step::done;
        case '>':
            m_nState = PageState::text;
            return Step::done;
        default:
            m_nState = PageState::comment;
            return Step::again;
    }
}

CPageText::Step CPageText::HandleCommentStartDash(char c) {
    switch (c) {
        case '-':
            // Four dashes in a row already open and close: "<!---->" is an empty comment.
            m_nState = PageState::commentDashDash;
            return Step::done;
        case '>':
            m_nState = PageState::text;
            return Step::done;
        default:
            m_nState = PageState::comment;
            return Step::again;
    }
}

CPageText::Step CPageText::HandleComment(char c) {
    if (c == '-') m_nState = PageState::commentDash;
    return Step::done;
}

CPageText::Step CPageText::HandleCommentDash(char c) {
    // Any byte but a dash means nothing inside a comment, so it can be used up here without being
    // read again.
    m_nState = c == '-' ? PageState::commentDashDash : PageState::comment;
    return Step::done;
}

// "-->" ends a comment, and so does "--!>".
CPageText::Step CPageText::HandleCommentDashDash(char c) {
    switch (c) {
        case '>':
            m_nState = PageState::text;
            break;
        case '!':
            m_nState = PageState::commentBang;
            break;
        // Further dashes keep the state, since the last two are enough: "--->" ends the comment
        // too.
        case '-':
            break;
        default:
            m_nState = PageState::comment;
            break;
    }
    return Step::done;
}

CPageText::Step CPageText::HandleCommentBang(char c) {
    switch (c) {
        case '>':
            m_nState = PageState::text;
            break;
        case '-':
            // The '-' may begin a new ending: in "--!-->" this dash and the next one, with the
            // '>', close the comment.
            m_nState = PageState::commentDash;
            break;
        default:
            m_nState = PageState::comment;
            break;
    }
    return Step::done;
}

// The first '>' ends it, even between quotes.
CPageText::Step CPageText::HandleBogusComment(char c) {
    if (c == '>') m_nState = PageState::text;
    return Step::done;
}

// CDATA content is dropped, not read as text, and a '>' inside it ends nothing; "]]>" has to come.
CPageText::Step CPageText::HandleCdata(char c) {
    if (c == ']') m_nState = PageState::cdataBracket;
    return Step::done;
}

CPageText::Step CPageText::HandleCdataBracket(char c) {
    m_nState = c == ']' ? PageState::cdataBracket2 : PageState::cdata;
    return Step::done;
}

CPageText::Step CPageText::HandleCdataBracket2(char c) {
    switch (c) {
        case '>':
            m_nState = PageState::text;
            break;
        // As with dashes in a comment, the last two brackets count, so "]]]>" ends the section.
        case ']':
            break;
        default:
            m_nState = PageState::cdata;
            break;
    }
    return Step::done;
}
