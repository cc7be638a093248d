// CPageText: the visible text of an HTML page and its title, read from the
// bytes of the answer as they come (decoded from gzip), and the fingerprint
// of that text (CTextFingerprinter). One pass over the bytes, in blocks that
// may end at any byte; fixed state (no stack, no attribute kept), so any
// input takes time in proportion to its length and no more memory than the
// object.
//
// What is read, as a browser with scripts on shows the page:
// - Text between tags, its character references decoded (DecodeCharRefs).
//   Markup, comments ("<!-- -->", also unterminated: to the end), CDATA
//   sections, declarations and processing instructions are dropped.
// - Tags split words, except the inline elements' (a, b, em, span, ...):
//   "<b>bo</b>ld" is one word, "<p>a</p><p>b</p>" two.
// - Attributes are never read: alt, title and value texts are not what a
//   reader sees of the page, and they carry session tokens and image names.
// - Dropped with their content: script, style, template, noscript (shown only
//   without scripts), noembed, noframes, datalist; and, as the boxes they are
//   (so they split words): iframe, textarea, select (its options, often a
//   growing list of archive months), svg and math (icon titles, chart
//   labels; "<svg/>" has none), canvas, audio and video (their fallback
//   text). Their content ends at the first end tag of their name.
// - The first <title> is the title; its words are also a block of the text,
//   where it stands, that counts in full (CTextFingerprinter::AddTitle).
//   Later titles are dropped, as a browser does.
// - Nothing is dropped for standing in <head>: its elements show no text but
//   the title (its scripts and styles are dropped as anywhere), and text
//   written there a browser shows in the body.
// Any byte that is not markup is text as it stands: invalid UTF-8 and other
// charsets are read consistently (see CTextFingerprinter for words).
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "retrieval/page_text_states.h"
#include "retrieval/text_fingerprint.h"
#include "retrieval/text_fingerprinter.h"

class CPageText {
  public:
    // The title is kept up to this many bytes, cut before a UTF-8 character
    // that would not fit.
    static constexpr std::size_t kMaxTitle = 100;

    explicit CPageText(CTextFingerprinter::KeepText keep = CTextFingerprinter::KeepText::no);
    CPageText(const CPageText&) = delete;
    CPageText& operator=(const CPageText&) = delete;

    // Feeds the next block of the page.
    void Parse(const char* pBytes, std::size_t nCount);
    void Parse(std::string_view str) { Parse(str.data(), str.size()); }
    // The page has ended (or was cut): what is open is closed as a browser
    // would, and the fingerprint is made. Nothing is to be fed after.
    void Finish();

    // After Finish: the first title's text, references decoded, blanks
    // collapsed to one space, trimmed; empty when there is none.
    const std::string& Title() const { return m_strTitle; }
    const CTextFingerprint& Fingerprint() const { return m_fingerprint; }
    // With KeepText::yes: the text as read and as the fingerprint reads it.
    const std::string& Text() const { return m_words.Text(); }
    const std::string& MaskedText() const { return m_words.MaskedText(); }

    // Whether two titles read the same once their numbers are masked and case
    // is set aside, as the text's words are: "(3) Inbox" and "(12) Inbox" do.
    static bool SameTitle(std::string_view strA, std::string_view strB);

  private:
    // What an element's tags do to the text.
    enum class Kind {
        inlined,  // nothing: its text runs on with the text around it
        block,    // they split words (also every element not known)
        hidden,   // its content is dropped; nothing is split
        boxed,    // its content is dropped; it splits words
        foreign,  // boxed, unless its start tag closes itself (svg, math)
        title,    // the title (or dropped, after the first)
    };
    // What a state handler did with its byte.
    enum class Step {
        done,   // the byte is used up
        again,  // the state changed and the byte is to be handled in the new state
    };

    static constexpr std::size_t kMaxName = 8;  // longer names are no element of ours
    static constexpr std::size_t kMaxRef = 32;  // as DecodeCharRefs reads them
    static constexpr std::size_t kMaxRawTitle = 1024;

    const char* TakeRun(const char* p, const char* pEnd);
    void ProcessChar(char c);

    Step HandleText(char c);
    Step HandleCharRef(char c);
    Step HandleTagOpen(char c);
    Step HandleEndTagOpen(char c);
    Step HandleTagName(char c);
    Step HandleTag(char c);
    Step HandleValueStart(char c);
    Step HandleValueBare(char c);
    Step HandleValueQuoted(char c, char cQuote);
    Step HandleMarkupDecl(char c);
    Step HandleDeclDash(char c);
    Step HandleDeclCdata(char c);
    Step HandleCommentStart(char c);
    Step HandleCommentStartDash(char c);
    Step HandleComment(char c);
    Step HandleCommentDash(char c);
    Step HandleCommentDashDash(char c);
    Step HandleCommentBang(char c);
    Step HandleBogusComment(char c);
    Step HandleCdata(char c);
    Step HandleCdataBracket(char c);
    Step HandleCdataBracket2(char c);
    Step HandleSkip(char c);
    Step HandleSkipLt(char c);
    Step HandleSkipEndName(char c);

    void StartName(bool bEndTag);
    Kind KindOfName() const;
    void EndOfTag();
    void StartSkip(bool bTitle);
    void EndSkip();
    void AddToTitle(const char* p, std::size_t n);
    void EndTitle();
    void FlushCharRef();

    CTextFingerprinter m_words;
    CTextFingerprint m_fingerprint;
    PageState m_nState = PageState::text;

    // The tag being read.
    std::array<char, kMaxName> m_achName{};  // its name's first bytes, lower case
    std::size_t m_nName = 0;                 // its name's length
    Kind m_kind = Kind::block;
    bool m_bEndTag = false;
    bool m_bSelfClosing = false;  // the last byte was '/'
    bool m_bSkipEnd = false;      // it ends the content being skipped

    // The character reference being read, after its '&'.
    std::array<char, kMaxRef + 2> m_achRef{};
    std::size_t m_nRef = 0;

    // The content being skipped: the name that ends it, and how much of an
    // end tag has matched it (its bytes as written).
    std::array<char, kMaxName> m_achSkipName{};
    std::size_t m_nSkipName = 0;
    std::array<char, kMaxName> m_achMatched{};
    std::size_t m_nMatched = 0;
    bool m_bSkipBreaks = false;  // its end splits words
    bool m_bInTitle = false;     // it is the title, kept in m_strRawTitle
    std::size_t m_nCdataMatch = 0;

    bool m_bTitleSeen = false;
    std::string m_strRawTitle;
    std::string m_strTitle;
};
