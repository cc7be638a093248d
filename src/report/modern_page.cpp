/*
 * Collects the results of a link check and writes them out as one HTML page. Start opens the
 * output file, each Link call turns one result into markup or a count for its kind, and Finish
 * writes the head, figures, sections and run table in that order before it commits the file. The
 * sections and counters are shared state: Link fills them, the writing methods read them, and
 * Clear empties them. Link and Finish do their work only while the file is open, so a Start that
 * returned 0 must come first. The free functions turn outside text into escaped markup, which is
 * then joined to the page as it stands.
 */
#include "report/modern_page.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <utility>

#include "platform/char_refs.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/text.h"
#include "report/link_kind.h"
#include "report/result_page.h"

namespace {

using Outcome = CLinkResult::Outcome;
using Kind = CEntry::Kind;
using Basis = CEntry::Basis;

// Outside text as element text or as a double-quoted attribute value.
std::string Text(std::string_view str) {
    // Escaping comes last, because the result goes straight into the markup. Callers must not
    // escape it again, or an ampersand would show as "&amp;" on the page.
    return EscapeText(ValidText(str));
}

// Works on the ASCII range only, whatever the locale: 'H' (72) becomes 72 - 65 + 97 = 104, 'h',
// and bytes of other characters pass unchanged.
char LowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
// Explicit ranges instead of std::isalpha, which depends on the locale and is undefined for
// negative char values.
bool IsAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// The href of a link to url, ready for the attribute; empty when url gets no
// link. A browser drops leading and trailing blanks and reads the scheme
// from what is left, so the scheme is read the same way; a URL with control
// characters (which a browser removes or drops too) gets no link at all.
// Bytes that may not stand in a URL are percent-encoded, as a browser would.
std::string LinkTarget(std::string_view strURL) {
    for (char ch : strURL) {
        // Where char is signed, a byte from 0x80 up is negative and would pass the test for <
        // 0x20, so without the cast any URL with a non-ASCII character would lose its link.
        unsigned char c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F) return {};
    }
    // Only spaces are left to trim, since tabs and line feeds were refused above. A URL of nothing
    // but spaces ends up empty and gets no link.
    while (!strURL.empty() && strURL.front() == ' ')
        strURL.remove_prefix(1);
    while (!strURL.empty() && strURL.back() == ' ')
        strURL.remove_suffix(1);
    if (strURL.empty()) return {};

    std::string strScheme;
    if (IsAlpha(strURL[0])) {
        std::size_t i = 1;
        while (i < strURL.size() && (IsAlpha(strURL[i]) || IsDigit(strURL[i]) || strURL[i] == '+' ||
                                     strURL[i] == '-' || strURL[i] == '.'))
            ++i;
        if (i < strURL.size() && strURL[i] == ':')
            for (char c : strURL.substr(0, i))
                strScheme += LowerAscii(c);
    }
    // A list of what is allowed, so an unknown scheme gets no link. This also holds for
    // "localhost:8080/", where "localhost" is read as the scheme.
    if (!strScheme.empty() && strScheme != "http" && strScheme != "https" && strScheme != "ftp" &&
        strScheme != "mailto")
        return {};

    // A copy, because the view cannot be changed. The mapping swaps single characters, so
    // positions counted in strURL, such as the scheme's length, still fit strMapped. In a mailto
    // URL a backslash stays and is percent-encoded below.
    std::string strMapped(strURL);
    if (strScheme != "mailto")
        for (char& c : strMapped)
            if (c == '\\') c = '/';  // as a browser reads it in a web address
    // Brackets stay as they are in the host (an IPv6 address), and only there.
    std::size_t nHost = strScheme.empty() ? 0 : strScheme.size() + 1;
    std::size_t nHostEnd = nHost;
    if (strMapped.compare(nHost, 2, "//") == 0) {
        nHost += 2;
        // With no '/', '?' or '#' after the host, find_first_of returns npos, and the host runs to
        // the end of the string.
        nHostEnd = std::min(strMapped.find_first_of("/?#", nHost), strMapped.size());
    }
    std::string strHref;
    for (std::size_t i = 0; i < strMapped.size(); ++i) {
        char ch = strMapped[i];
        unsigned char c = static_cast<unsigned char>(ch);
        bool bBracket = (c == '[' || c == ']') && !(i >= nHost && i < nHostEnd);
        // '%' is not in this set on purpose: the URL may already hold escapes, and "%20" would
        // turn into "%2520", another address.
        if (c >= 0x80 || c == ' ' || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' ||
            c == '`' || c == '{' || c == '|' || c == '}' || bBracket) {
            // Room for '%', two hex digits and the closing null. As c is unsigned it gives two
            // digits at most; the two UTF-8 bytes of "é" become "%C3%A9".
            char szHex[4];
            std::snprintf(szHex, sizeof szHex, "%%%02X", c);
            strHref += szHex;
        } else {
            strHref += ch;
        }
    }
    // Percent-encoding leaves characters such as '&' in a query alone, so the attribute still
    // needs escaping. ValidText is not needed, because only ASCII is left at this point.
    return EscapeText(strHref);
}

// A link with the given (already escaped) text, or the text alone when url
// gets no link.
std::string LinkOrText(std::string_view strURL, const std::string& strHtml,
                       std::string_view strClass) {
    std::string strHref = LinkTarget(strURL);
    std::string strClassAttr = " class=\"" + std::string(strClass) + "\"";
    // Both forms carry the same class, so the style sheet can treat them alike. An anchor with an
    // empty href would lead to the result page itself.
    if (strHref.empty()) return "<span" + strClassAttr + ">" + strHtml + "</span>";
    return "<a" + strClassAttr + " href=\"" + strHref + "\">" + strHtml + "</a>";
}

// Nothing to see: empty, or blanks only. Such a text is left out (an empty
// element is no use to a reader).
bool IsBlank(std::string_view str) {
    return str.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// A title with nothing to see reads "[Image]": the anchor holds an image at most.
// A title is HTML text as the anchor file wrote it ("News &amp; Weather"):
// read as a browser reads it, then escaped again.
std::string TitleText(const std::string& strTitle) {
    // Decoding must come before escaping: "News &amp; Weather" becomes "News & Weather" and is
    // then escaped once. Escaped directly it would become "&amp;amp;", and the reader would see
    // the reference instead of the sign.
    return IsBlank(strTitle) ? std::string("[Image]") : Text(DecodeCharRefs(strTitle));
}

// An entry's title, a link to strURL, and the URL as text below it. When
// strURL is only the start of an HREF too long to show (bCut), the title is
// no link (that start is another address) and the text ends in a mark.
std::string TitleAndURL(const std::string& strURL, const std::string& strTitle, bool bCut) {
    const std::string strHtml = TitleText(strTitle);
    std::string str = bCut ? "<span class=\"title\">" + strHtml + "</span>"
                           : LinkOrText(strURL, strHtml, "title");
    // Text shows the URL as it was given, without the trimming and percent-encoding that
    // LinkTarget applies to the href.
    if (!IsBlank(strURL))
        str += "\n<p class=\"url\">" + Text(strURL) + (bCut ? " [\u2026]" : "") + "</p>";
    return str;
}

// A date as the classic page prints it, without its line feed.
std::string DateLine(time64 t) {
    std::string str = DateText(t);
    // The test for an empty string comes first because back() on one is undefined.
    if (!str.empty() && str.back() == '\n') str.pop_back();
    return str;
}

// Whole seconds as HH:MM:SS; hours are not wrapped and take more digits when needed.
std::string ElapsedText(time64 tEnd, time64 tStart) {
    long long nElapsed = static_cast<long long>(DiffTime(tEnd, tStart));
    // An end before the start, as after a clock was set back, reads as 00:00:00 rather than as
    // negative fields.
    if (nElapsed < 0) nElapsed = 0;
    char szElapsed[64];
    // For 3725 seconds: 3725 / 3600 = 1, 3725 % 3600 = 125 and 125 / 60 = 2, 3725 % 60 = 5, so
    // "01:02:05". The width of two is a minimum, so 360000 seconds give "100:00:00".
    std::snprintf(szElapsed, sizeof szElapsed, "%02lld:%02lld:%02lld", nElapsed / 3600,
                  nElapsed % 3600 / 60, nElapsed % 60);
    return szElapsed;
}

// The result is digits with a minus sign at most, so it goes into markup without escaping.
std::string Number(long long n) {
    return std::to_string(n);
}

// "1 link", "2 links".
std::string Links(long long n) {
    return Number(n) + (n == 1 ? " link" : " links");
}

// One list item for a "facts" list. Label, text and class are all put in as they are, so strHtml
// must already be escaped. An empty label leaves out the "label:" part, for facts that read as a
// phrase of their own.
std::string Fact(std::string_view strLabel, const std::string& strHtml,
                 std::string_view strClass = {}) {
    std::string str = strClass.empty() ? "<li>" : "<li class=\"" + std::string(strClass) + "\">";
    if (!strLabel.empty()) str += "<span class=\"k\">" + std::string(strLabel) + ":</span> ";
    return str + strHtml + "</li>";
}

// The page's whole style sheet. A class such as "modified" or "failed" sets --kind, and the figure
// or section with that class takes its colour from it, so these class names must match the ids
// used in WriteFigures and the section writers. The print block has to stay behind the dark one:
// both set variables on :root with equal weight, and the later one wins.
constexpr char kStyle[] = R"CSS(
:root {
  color-scheme: light dark;
  --bg: #f4f5f7; --card: #fff; --text: #1c2026; --muted: #5d6672; --line: #dfe2e7;
  --link: #0a58ca; --stop-bg: #fff3e0; --stop-line: #e8890c;
  --modified: #0a66c2; --permanent: #b45309; --temporary: #7c3aed;
  --failed: #c62828; --skipped: #6b7280; --unchanged: #2e7d32;
}
@media (prefers-color-scheme: dark) {
  :root {
    --bg: #121417; --card: #1b1f24; --text: #e5e7ea; --muted: #9aa3ae; --line: #2d333b;
    --link: #8ab4f8; --stop-bg: #3b2a10; --stop-line: #d98e2b;
    --modified: #6ea8fe; --permanent: #f0a65a; --temporary: #b197fc;
    --failed: #f28b82; --skipped: #9ca3af; --unchanged: #81c995;
  }
}
* { box-sizing: border-box; }
html { -webkit-text-size-adjust: 100%; text-size-adjust: 100%; }
body {
  margin: 0; background: var(--bg); color: var(--text);
  font: 16px/1.5 system-ui, -apple-system, "Segoe UI", Roboto, "Noto Sans", "DejaVu Sans", sans-serif;
}
.page { max-width: 60rem; margin: 0 auto; padding: 2rem 1rem 3rem; }
a { color: var(--link); }
h1 { font-size: 1.8rem; line-height: 1.2; margin: 0 0 .6rem; }
h2 { font-size: 1.3rem; margin: 0 0 .75rem; display: flex; align-items: center; gap: .6rem; }
h3 { font-size: 1rem; margin: 1.25rem 0 .5rem; color: var(--muted); }
.run { list-style: none; margin: 0; padding: 0; display: flex; flex-wrap: wrap;
  gap: .2rem 1.5rem; color: var(--muted); font-size: .9rem; }
.run .file { flex-basis: 100%; overflow-wrap: anywhere; }
.k { color: var(--muted); }
.stopped { margin: 1rem 0 0; padding: .6rem .9rem; border-left: 4px solid var(--stop-line);
  background: var(--stop-bg); border-radius: .35rem; }
.figures { list-style: none; margin: 1.5rem 0 0; padding: 0; display: grid; gap: .6rem;
  grid-template-columns: repeat(auto-fill, minmax(8.75rem, 1fr)); }
.figure { background: var(--card); border: 1px solid var(--line);
  border-top: 4px solid var(--kind); border-radius: .5rem; }
.figure > a, .figure > span { display: block; height: 100%; padding: .55rem .8rem .6rem;
  color: inherit; text-decoration: none; }
.figure > a:hover, .figure > a:focus-visible { background: color-mix(in srgb, var(--kind) 10%, transparent); }
.figure .n { display: block; font-size: 1.9rem; font-weight: 700; line-height: 1.15;
  color: var(--kind); font-variant-numeric: tabular-nums; }
.figure .label { display: block; font-size: .85rem; color: var(--muted); }
.figure .split { display: block; font-size: .8rem; color: var(--muted); }
.figure .split span { white-space: nowrap; }
.figure.none { opacity: .6; }
.figure.none .n { color: var(--muted); }
.modified { --kind: var(--modified); } .moved-permanently { --kind: var(--permanent); }
.moved-temporarily { --kind: var(--temporary); } .failed { --kind: var(--failed); }
.not-checked { --kind: var(--skipped); } .unchanged { --kind: var(--unchanged); }
section { margin-top: 2.5rem; }
.count { display: inline-block; min-width: 2em; padding: .05em .55em; border-radius: 1em;
  background: var(--kind); color: var(--card); font-size: .8rem; text-align: center;
  font-variant-numeric: tabular-nums; }
.note { margin: 0 0 .75rem; color: var(--muted); font-size: .9rem; overflow-wrap: anywhere; }
.entries { list-style: none; margin: 0; padding: 0; background: var(--card);
  border: 1px solid var(--line); border-left: 4px solid var(--kind); border-radius: .5rem; }
.entry { padding: .7rem 1rem; border-top: 1px solid var(--line); }
.entry:first-child { border-top: 0; }
.title { font-weight: 600; overflow-wrap: anywhere; }
a.title { text-decoration: none; }
a.title:hover, a.title:focus-visible { text-decoration: underline; }
.url { margin: .1rem 0 0; font: .82rem/1.45 ui-monospace, "DejaVu Sans Mono", Menlo, Consolas, monospace;
  color: var(--muted); overflow-wrap: anywhere; }
.to { margin: .15rem 0 0; font: .85rem/1.45 ui-monospace, "DejaVu Sans Mono", Menlo, Consolas, monospace;
  overflow-wrap: anywhere; }
.to a { color: var(--text); font-weight: 600; }
.arrow { color: var(--kind); font-weight: 700; }
.folder { margin: .1rem 0 0; font-size: .82rem; color: var(--muted); }
.facts { list-style: none; margin: .3rem 0 0; padding: 0; display: flex; flex-wrap: wrap;
  gap: .1rem 1.25rem; font-size: .88rem; }
.reason { color: var(--failed); font-weight: 600; }
details > summary { cursor: pointer; margin-bottom: .6rem; color: var(--muted); }
.nothing { margin-top: 2rem; font-size: 1.1rem; }
.stats { margin-top: 2.5rem; border-collapse: collapse; font-size: .85rem; color: var(--muted); }
.stats th, .stats td { padding: .15rem 1rem .15rem 0; text-align: left; vertical-align: top; }
.stats td { color: var(--text); overflow-wrap: anywhere; }
.stats th[scope="row"] { font-weight: normal; }
.stats tbody th[colspan] { padding-top: .8rem; color: var(--text); }
footer { margin-top: 2rem; font-size: .8rem; color: var(--muted); }
@media (max-width: 30rem) {
  .page { padding: 1.25rem .75rem 2rem; }
  h1 { font-size: 1.45rem; }
  .figures { grid-template-columns: repeat(2, 1fr); }
  .entry { padding: .6rem .75rem; }
}
@media print {
  :root { color-scheme: light; --bg: #fff; --card: #fff; --text: #000; --muted: #444;
    --line: #bbb; --link: #000; --stop-bg: #fff; }
  body { font-size: 10.5pt; }
  .page { max-width: none; padding: 0; }
  .figure, .entry { break-inside: avoid; }
  h2, h3 { break-after: avoid; }
  .figure > a:hover { background: none; }
}
)CSS";

}  // namespace

CModernPage::CModernPage(std::string strPath) : m_strPath(std::move(strPath)) {}

// Begins a run: drops what an earlier run left, keeps a copy of the run's data for the later
// calls, and opens the output. On any result but 0 the page is not started by this call.
int CModernPage::Start(const CRunInfo& run) {
    Clear();
    m_strError.clear();
    m_run = run;
    // Writing the page over the anchor file would destroy the user's list of
    // links: that file is the run's input.
    if (CFile::IsSameFile(m_strPath, run.strAnchorFile)) return CFile::sharingViolation;
    int nCause = m_file.Open(m_strPath, CReplacementFile::Lock::target);
    if (nCause == CFile::none) return 0;
    // Causes outside this range are reported as genericException, so the caller gets 0 or a cause
    // from the range. The test relies on the numeric order of the CFile causes.
    return nCause >= CFile::genericException && nCause <= CFile::endOfFile
               ? nCause
               : CFile::genericException;
}

namespace {

// The last entry of a kind, or nullptr.
const CEntry* LastEntry(const CLinkResult& link, Kind kind) {
    // Searches from the back, so of several entries of one kind the one added last wins. The
    // pointer leads into link.entries and is good only as long as the link is.
    for (auto it = link.entries.rbegin(); it != link.entries.rend(); ++it)
        if (it->kind == kind) return &*it;
    return nullptr;
}

}  // namespace

// Each link once, in the section of its kind; a failure always, whether or
// not the run lists failures (that choice is the classic page's).
void CModernPage::Link(const CLinkResult& link) {
    // Without an open file the result is dropped silently; Finish is what reports the failure.
    if (!m_file.IsOpen()) return;
    std::string strFolders;
    for (const std::string& strFolder : link.folders) {
        if (IsBlank(strFolder)) continue;
        // The separator is added only when a name is already there, so skipped blanks leave no
        // gap: "Toolbar", "" and "News" give "Toolbar › News".
        if (!strFolders.empty()) strFolders += " \u203A ";
        strFolders += Text(strFolder);
    }
    // Exactly one case runs per link, so a link that moved and then failed is counted under moved
    // and not also under failed.
    switch (KindOf(link)) {
        case LinkKind::modified: {
            const CEntry* pEntry = LastEntry(link, Kind::modified);
            // Stands in when the link has no entry of its kind, built from the link's own fields
            // with the final URL preferred. It is declared outside the if because pEntry may point
            // to it until AddEntry returns.
            CEntry made;
            if (pEntry == nullptr) {
                made.kind = Kind::modified;
                made.strURL = link.strFinalURL.empty() ? link.strURL : link.strFinalURL;
                made.strText = link.strModified;
                pEntry = &made;
            }
            AddEntry(&m_modified, link, *pEntry, strFolders);
            break;
        }
        case LinkKind::unchanged:
            ++m_nUnchanged;
            break;
        case LinkKind::moved:
            AddMoved(link, strFolders);
            break;
        case LinkKind::failed: {
            const CEntry* pEntry = LastEntry(link, Kind::error);
            CEntry made;
            if (pEntry == nullptr) {
                made.kind = Kind::error;
                made.strURL = link.strFinalURL.empty() ? link.strURL : link.strFinalURL;
                made.strText = link.strReason;
                pEntry = &made;
            }
            AddEntry(FailedPart(*pEntry), link, *pEntry, strFolders);
            break;
        }
        case LinkKind::notChecked:
            // Links that were not reached are only counted; WriteSections turns the number into a
            // sentence, while other unchecked links are listed one by one.
            if (link.outcome == Outcome::notReached)
                ++m_nNotReached;
            else
                AddNotChecked(link);
            break;
    }
}

// A failure is ongoing only when the run has a history, the entry is not marked new and it has
// failed more than once: with 3 failures it goes to the ongoing part, with 1 to the new one.
// Without history all failures go to m_failedNew. Facts repeats this test for its "failing since"
// line, so change both together.
CModernPage::CSection* CModernPage::FailedPart(const CEntry& error) {
    return m_run.bHistory && !error.bNewFailure && error.nFailures > 1 ? &m_failedOngoing
                                                                       : &m_failedNew;
}

// One entry for the whole chain: the link, where it ended, and how that end
// was judged.
void CModernPage::AddMoved(const CLinkResult& link, const std::string& strFolders) {
    const CEntry* pMoved = LastEntry(link, Kind::moved);
    CEntry moved;
    // Works on a copy, because the fields set below must differ from the recorded entry and the
    // link is const.
    if (pMoved != nullptr) moved = *pMoved;
    moved.kind = Kind::moved;
    // The entry is shown under the bookmark's own URL, whatever address the recorded entry had.
    // AddEntry also compares this URL with link.strURL to see whether the cut mark applies.
    moved.strURL = link.strURL;
    if (pMoved == nullptr) moved.strText = link.strMovedTo;
    // Taken from the link, not from the last moved entry, as it decides the section for the chain
    // as a whole.
    moved.bPermanent = link.bPermanentMove;
    CSection* pSection = moved.bPermanent ? &m_movedPermanently : &m_movedTemporarily;
    const CEntry* pEnd = nullptr;
    if (link.outcome == Outcome::error) {
        pEnd = LastEntry(link, Kind::error);
        // Counted even if no error entry is found, so the "failing" figure does not depend on
        // there being details to show. These links are part of the section's nCount, not an
        // addition to it.
        ++pSection->nFailing;
    } else if (link.outcome == Outcome::modified || link.outcome == Outcome::unknownDate) {
        pEnd = LastEntry(link, Kind::modified);
        // A modified entry that is not marked as listed is left out, and the moved link then shows
        // no date facts.
        if (pEnd != nullptr && !pEnd->bListed) pEnd = nullptr;
    }
    AddEntry(pSection, link, moved, strFolders, pEnd);
}

void CModernPage::AddEntry(CSection* pSection, const CLinkResult& link, const CEntry& entry,
                           const std::string& strFolders, const CEntry* pEnd) {
    std::string& str = pSection->strItems;
    // Counter and markup grow together here; the figures and headings print nCount, so an item
    // added without it would make them disagree with the list.
    ++pSection->nCount;
    // bURLCut speaks of the bookmark's URL. An entry that shows another address, such as the final
    // URL, is therefore not marked as cut and may be a link.
    str += "<li class=\"entry\">" +
           TitleAndURL(entry.strURL, link.strTitle, link.bURLCut && entry.strURL == link.strURL);
    if (entry.kind == Kind::moved) {
        // The new address on a line of its own: it is what the bookmark needs.
        std::string strHref = LinkTarget(entry.strText);
        // The href holds the encoded address and the text the address as received, so the two can
        // differ. An address that gets no link is still shown.
        str += "\n<p class=\"to\"><span class=\"arrow\">\u2192</span> " +
               (strHref.empty() ? Text(entry.strText)
                                : "<a href=\"" + strHref + "\">" + Text(entry.strText) + "</a>") +
               "</p>";
    }
    if (!strFolders.empty()) str += "\n<p class=\"folder\">" + strFolders + "</p>";

    std::string strFacts = Facts(link, entry);
    // Facts returns nothing for a moved entry, so what the reader sees here comes from pEnd: the
    // date or the reason of the chain's end, followed by the note on the last check.
    if (entry.kind == Kind::moved) {
        if (pEnd != nullptr) strFacts += Facts(link, *pEnd);
        if (entry.bAsBefore) strFacts += Fact({}, "moved there at the last check too");
    }
    if (!strFacts.empty()) str += "\n<ul class=\"facts\">" + strFacts + "</ul>";
    str += "</li>\n";
}

// Returns bare list items without the surrounding list, so AddEntry can join the facts of two
// entries and leave out the list when there are none.
std::string CModernPage::Facts(const CLinkResult& link, const CEntry& entry) const {
    std::string strFacts;
    switch (entry.kind) {
        case Kind::modified:
            if (entry.basis == Basis::lastModified) {
                strFacts += Fact("Modified", IsBlank(entry.strText) ? "N/A" : Text(entry.strText));
            } else {
                // A last check time of 0 or below counts as not known, and words take the place of
                // the date.
                std::string strSince =
                    entry.tLastCheck > 0 ? DateLine(entry.tLastCheck) : "the last check";
                strFacts += Fact({}, "changed since " + strSince +
                                         (entry.basis == Basis::etag      ? " (ETag)"
                                          : entry.basis == Basis::content ? " (content)"
                                                                          : " (size)"));
            }
            if (m_run.bLastVisit) {
                // Three states in one number: negative is not known, 0 is no visit, and a positive
                // value is the time of the visit.
                std::string strVisit = link.tLastVisit < 0    ? "N/A"
                                       : link.tLastVisit == 0 ? "Never"
                                                              : DateLine(link.tLastVisit);
                strFacts += Fact("Last visit", strVisit);
            }
            break;
        case Kind::moved:
            break;
        case Kind::error: {
            // Status and text are joined only when both are there: 404 with "Not Found" gives "404
            // Not Found", 404 with a blank text gives "404", and no status with no text gives
            // "Retrieval timed out". The reason is thus not left empty.
            std::string strReason = entry.nStatus > 0 ? Number(entry.nStatus) : "";
            std::string strWhy = !IsBlank(entry.strText) ? Text(entry.strText)
                                 : entry.nStatus > 0     ? ""
                                                         : "Retrieval timed out";
            if (!strReason.empty() && !strWhy.empty()) strReason += " ";
            strReason += strWhy;
            strFacts += Fact({}, strReason, "reason");
            // The test of FailedPart plus a known start time; an ongoing failure without one is
            // listed without this line. It also applies to the failed end of a moved link, which
            // is not in either failed part.
            if (m_run.bHistory && !entry.bNewFailure && entry.nFailures > 1 &&
                entry.tFailingSince > 0)
                strFacts += Fact({}, "failing since " + DateLine(entry.tFailingSince) + ", " +
                                         Number(entry.nFailures) + " runs in a row");
            break;
        }
    }
    return strFacts;
}

// Takes no folders and adds no facts, so these entries stay short.
void CModernPage::AddNotChecked(const CLinkResult& link) {
    std::string& str = m_notChecked.strItems;
    ++m_notChecked.nCount;
    str += "<li class=\"entry\">" + TitleAndURL(link.strURL, link.strTitle, link.bURLCut);
    str += "</li>\n";
}

// Writes the page in reading order from the collected sections and returns whether it was
// committed. The sections are emptied on both ways out, but m_strError is kept, so Error() can
// still be asked afterwards.
bool CModernPage::Finish(const CRunSummary& summary) {
    if (!m_file.IsOpen()) {
        // An error already held is not replaced by this general one.
        if (m_strError.empty()) m_strError = "The result page was not started";
        Clear();
        return false;
    }
    WriteHead(summary);
    WriteFigures();
    WriteSections(summary);
    WriteRunTable(summary);
    // LINKPEEK_VERSION must be a string literal, as it is joined to its neighbours at compile
    // time. The closing tags match the div and body that WriteHead opens.
    Write("<footer>Linkpeek " LINKPEEK_VERSION "</footer>\n</div>\n</body>\n</html>\n");
    // The single Write calls are not checked; whether the page was written is decided by Commit
    // alone.
    bool bDone = m_file.Commit();
    if (!bDone) m_strError = m_file.Error();
    Clear();
    return bDone;
}

void CModernPage::Abandon() {
    m_file.Abandon();
    Clear();
}

// A new section or counter must be reset here as well, or the next run on the same object would
// show entries of the last one.
void CModernPage::Clear() {
    m_modified = {};
    m_movedPermanently = {};
    m_movedTemporarily = {};
    m_failedNew = {};
    m_failedOngoing = {};
    m_notChecked = {};
    m_nUnchanged = 0;
    m_nNotReached = 0;
}

void CModernPage::WriteHead(const CRunSummary& summary) {
    // Used for both the title and the h1. It holds only fixed text and a number, so it needs no
    // escaping.
    const std::string strHeading = "Linkpeek \u2014 " + Links(summary.nDone) + " checked";
    Write("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n");
    Write("<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n");
    Write("<meta name=\"color-scheme\" content=\"light dark\">\n");
    Write("<meta name=\"generator\" content=\"Linkpeek " LINKPEEK_VERSION "\">\n");
    Write("<title>" + strHeading + "</title>\n<style>");
    Write(kStyle);
    Write("</style>\n</head>\n<body>\n<div class=\"page\">\n<header>\n");
    Write("<h1>" + strHeading + "</h1>\n<ul class=\"run\">\n");
    Write("<li class=\"file\"><span class=\"k\">Anchor file:</span> " + Text(m_run.strAnchorFile) +
          "</li>\n");
    Write("<li><span class=\"k\">Started:</span> " + DateLine(summary.tStart) + "</li>\n");
    Write("<li><span class=\"k\">Ended:</span> " + DateLine(summary.tEnd) + "</li>\n");
    Write("<li><span class=\"k\">Elapsed:</span> " + ElapsedText(summary.tEnd, summary.tStart) +
          "</li>\n</ul>\n");
    // Stopped at 20 of 50 links, this reads "Stopped after 20 of 50 links: the remaining 30 were
    // not checked". The lower limit of 0 keeps a negative number off the page.
    if (summary.bStopped)
        Write("<p class=\"stopped\"><strong>Stopped after " + Number(summary.nDone) + " of " +
              Links(summary.nTotal) + "</strong>: the remaining " +
              Number(std::max(summary.nTotal - summary.nDone, 0)) + " were not checked.</p>\n");
    Write("</header>\n");
}

void CModernPage::WriteFigures() {
    // strId serves twice: as the class that gives the figure its colour and as the target of its
    // link. For a row with bSection set it must equal the id of the section written later.
    struct CFigure {
        std::string_view strId;
        std::string_view strLabel;
        int nCount;
        bool bSection;  // leads to a section of the page
        std::string strSplit = {};
    };
    // Shown as a split of the moved figures: it tells how many of the links already counted there
    // ended in an error.
    auto failing = [](const CSection& section) {
        return section.nFailing > 0 ? "<span>" + Number(section.nFailing) + " failing</span>"
                                    : std::string();
    };
    // One row a kind (the moved in two), each link in one of them.
    const int nFailed = m_failedNew.nCount + m_failedOngoing.nCount;
    const CFigure figures[] = {
        {"modified", "modified", m_modified.nCount, true},
        {"moved-permanently", "moved permanently", m_movedPermanently.nCount, true,
         failing(m_movedPermanently)},
        {"moved-temporarily", "moved temporarily", m_movedTemporarily.nCount, true,
         failing(m_movedTemporarily)},
        {"failed", "failed", nFailed, true,
         m_run.bHistory ? "<span>" + Number(m_failedNew.nCount) + " new</span> \u00B7 <span>" +
                              Number(m_failedOngoing.nCount) + " ongoing</span>"
                        : std::string()},
        {"not-checked", "not checked", m_notChecked.nCount + m_nNotReached, true,
         m_nNotReached > 0
             ? "<span>" + Number(m_notChecked.nCount) + " other schemes</span> \u00B7 <span>" +
                   Number(m_nNotReached) + " not reached</span>"
             : std::string()},
        {"unchanged", "unchanged", m_nUnchanged, false},
    };
    Write("<nav aria-label=\"Summary\">\n<ul class=\"figures\">\n");
    for (const CFigure& figure : figures) {
        // Sections without entries are not written, so a link from a zero figure would lead
        // nowhere.
        bool bLink = figure.bSection && figure.nCount > 0;
        std::string str = "<li class=\"figure " + std::string(figure.strId) +
                          (figure.nCount == 0 ? " none" : "") + "\">";
        str += bLink ? "<a href=\"#" + std::string(figure.strId) + "\">" : std::string("<span>");
        str += "<span class=\"n\">" + Number(figure.nCount) + "</span><span class=\"label\">" +
               std::string(figure.strLabel) + "</span>";
        if (!figure.strSplit.empty()) str += "<span class=\"split\">" + figure.strSplit + "</span>";
        // Must depend on bLink just as the opening tag does. The style sheet expects this a or
        // span as the direct child of the figure.
        str += bLink ? "</a>" : "</span>";
        Write(str + "</li>\n");
    }
    Write("</ul>\n</nav>\n");
}

// Writes a section with a single list. strItems and strNote are markup already and go out
// unchanged, so the caller must have escaped any outside text in them. Failed and Not checked have
// several parts and are written by WriteSections itself.
void CModernPage::WriteSection(std::string_view strId, std::string_view strHeading,
                               const CSection& section, const std::string& strNote) {
    // An empty section drops its note too.
    if (section.nCount == 0) return;
    Write("<section id=\"" + std::string(strId) + "\" class=\"" + std::string(strId) + "\">\n");
    Write("<h2>" + std::string(strHeading) + " <span class=\"count\">" + Number(section.nCount) +
          "</span></h2>\n");
    if (!strNote.empty()) Write("<p class=\"note\">" + strNote + "</p>\n");
    Write("<ol class=\"entries\">\n");
    Write(section.strItems);
    Write("</ol>\n</section>\n");
}

void CModernPage::WriteSections(const CRunSummary& summary) {
    Write("<main>\n");
    const int nFailed = m_failedNew.nCount + m_failedOngoing.nCount;
    // Unchanged links are left out of the sum on purpose: a run in which nothing else turned up
    // still says there is nothing to report.
    if (m_modified.nCount + m_movedPermanently.nCount + m_movedTemporarily.nCount + nFailed +
            m_notChecked.nCount + m_nNotReached ==
        0)
        Write(
            "<p class=\"nothing\">Nothing to report: no link was modified, moved or failed.</p>\n");

    WriteSection("modified", "Modified", m_modified);
    // How many were corrected: the chains of permanent moves that end at a working page.
    std::string strNote;
    // nCorrected can be negative when there is no such count, as the run table's test shows; in a
    // sentence it reads as 0.
    const std::string strHowMany =
        Number(std::max(summary.stats.nCorrected, 0)) + " of these addresses";
    // The export is asked about first, because its file name would satisfy the second test as
    // well. If neither holds, the note stays empty and is left out.
    if (summary.bCorrectedExport)
        strNote = "The bookmarks with " + strHowMany + " corrected were written to " +
                  Text(summary.strCorrectedFile) +
                  ", a bookmarks file to import into the browser (Firefox: Import Bookmarks "
                  "from HTML; Chromium: Import bookmarks in the bookmark manager).";
    else if (!summary.strCorrectedFile.empty())
        strNote = "The anchor file with " + strHowMany + " corrected was written to " +
                  Text(summary.strCorrectedFile) + ".";
    WriteSection("moved-permanently", "Moved permanently", m_movedPermanently, strNote);
    WriteSection("moved-temporarily", "Moved temporarily", m_movedTemporarily);

    if (nFailed > 0) {
        Write("<section id=\"failed\" class=\"failed\">\n<h2>Failed <span class=\"count\">" +
              Number(nFailed) + "</span></h2>\n");
        // Without history the ongoing part is empty, so the failures form one list under the main
        // heading, with no subheading.
        const bool bSplit = m_run.bHistory;
        for (const CSection* pPart : {&m_failedNew, &m_failedOngoing}) {
            if (pPart->nCount == 0) continue;
            if (bSplit)
                Write(pPart == &m_failedNew ? "<h3 id=\"failed-new\">New failures</h3>\n"
                                            : "<h3 id=\"failed-ongoing\">Ongoing failures</h3>\n");
            Write("<ol class=\"entries\">\n" + pPart->strItems + "</ol>\n");
        }
        Write("</section>\n");
    }

    // The heading counts both groups, as the figure does: 3 links of other schemes and 30 not
    // reached give 33, though only the 3 are listed.
    if (m_notChecked.nCount + m_nNotReached > 0) {
        Write(
            "<section id=\"not-checked\" class=\"not-checked\">\n<h2>Not checked <span "
            "class=\"count\">" +
            Number(m_notChecked.nCount + m_nNotReached) + "</span></h2>\n");
        if (m_nNotReached > 0)
            Write("<p class=\"note\">" + Links(m_nNotReached) +
                  (m_nNotReached == 1 ? " was" : " were") +
                  " not reached: the run was stopped.</p>\n");
        // With only unreached links there is nothing to unfold, so the details element is left
        // out.
        if (m_notChecked.nCount > 0) {
            Write("<details>\n<summary>" + Links(m_notChecked.nCount) +
                  " of other schemes, not retrieved</summary>\n<ol class=\"entries\">\n");
            Write(m_notChecked.strItems);
            Write("</ol>\n</details>\n");
        }
        Write("</section>\n");
    }
    Write("</main>\n");
}

void CModernPage::WriteRunTable(const CRunSummary& summary) {
    // Writes one table row. The value goes in as markup, so outside text such as the anchor file's
    // name has to pass through Text first.
    auto row = [this](std::string_view strLabel, const std::string& strHtml) {
        Write("<tr><th scope=\"row\">" + std::string(strLabel) + "</th><td>" + strHtml +
              "</td></tr>\n");
    };
    const CRunStats& stats = summary.stats;
    Write(
        "<table class=\"stats\">\n<tbody>\n<tr><th colspan=\"2\" "
        "scope=\"colgroup\">Parameters</th></tr>\n");
    row("Anchor file:", Text(m_run.strAnchorFile));
    row("Documents modified since:", DateLine(m_run.tDate));
    row("Last Visit date overrides:", m_run.bLastVisit ? "Yes" : "No");
    row("Documents with unknown date:", m_run.bNoDate ? "included" : "not included");
    // Milliseconds to whole seconds; a fraction is cut off, so 30500 shows as 30.
    row("Timeout limit:", Number(m_run.nTimeOutMs / 1000));
    Write("</tbody>\n<tbody>\n<tr><th colspan=\"2\" scope=\"colgroup\">Statistics</th></tr>\n");
    row("URLs contacted:", Number(stats.nContacted));
    // A negative number stands for no count and drops the row, while 0 is a real result and is
    // printed. The row for corrected links works the same way.
    if (stats.nShared >= 0) row("Answers shared:", Number(stats.nShared));
    row("URLs displayed:", Number(stats.nDisplayed));
    row("Retrievals timed out:", Number(stats.nTimedOut));
    row("URLs with known modification date:", Number(stats.nKnownModified));
    // Tied to the same flag as the "Last visit" fact, so the total appears only when the entries
    // show visits too.
    if (m_run.bLastVisit) row("URLs with known last visit date:", Number(stats.nKnownVisited));
    row("URLs not checked (other schemes):", Number(stats.nNotChecked));
    if (stats.nCorrected >= 0) row("Links corrected:", Number(stats.nCorrected));
    row("Elapsed time:", ElapsedText(summary.tEnd, summary.tStart));
    Write("</tbody>\n</table>\n");
}
