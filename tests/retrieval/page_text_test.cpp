// CPageText and CTextFingerprinter: the visible text of small pages, its
// masked words and title, and when two pages' fingerprints agree.
#include "retrieval/page_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "retrieval/text_fingerprint.h"
#include "retrieval/text_fingerprinter.h"

namespace {

using KeepText = CTextFingerprinter::KeepText;

// Holds what a test can read back once a page is finished. Both ways of feeding the parser, whole
// or in blocks, fill the same four fields, so a difference between two reads points to the result
// that depends on where the blocks end.
struct CRead {
    std::string strText;
    std::string strMasked;
    std::string strTitle;
    CTextFingerprint fingerprint;
};

// The page read in blocks of nBlock bytes (0: whole).
CRead Read(const std::string& strPage, std::size_t nBlock = 0) {
    // Text() and MaskedText() are read back below, so the text has to be kept here. FingerprintOf
    // leaves the argument out.
    CPageText text(KeepText::yes);
    if (nBlock == 0) {
        text.Parse(strPage);
    } else {
        // The last block is cut to what is left: 5 bytes in blocks of 2 go in as 2, 2 and 1. An
        // empty page makes no Parse call in this branch, so Finish has to cope with having seen no
        // block.
        for (std::size_t i = 0; i < strPage.size(); i += nBlock)
            text.Parse(strPage.data() + i, std::min(nBlock, strPage.size() - i));
    }
    // The results are read after Finish because the end of the page settles what is still open: a
    // '<' as the last byte is text, as in "c<", while "<b" without its end is dropped.
    text.Finish();
    return {text.Text(), text.MaskedText(), text.Title(), text.Fingerprint()};
}

// Reads the page without keeping its text, the counterpart of Read, so that the two fingerprints
// can be compared.
CTextFingerprint FingerprintOf(const std::string& strPage) {
    CPageText text;
    text.Parse(strPage);
    text.Finish();
    return text.Fingerprint();
}

// One page with the strings expected from it. An empty strMasked stands for strText, so a row
// can't express a page that has text but whose masked text is empty.
struct CPageCase {
    const char* pszName;
    std::string strPage;
    std::string strText;    // blocks on lines of their own
    std::string strMasked;  // empty: the same as the text
    // A row that leaves this out checks that no title is reported, as the svg row does for the
    // <title> inside its svg.
    std::string strTitle = {};
};

// Gives an empty string when n is 0 or less.
std::string Repeat(const std::string& str, int n) {
    std::string strOut;
    for (int i = 0; i < n; ++i)
        strOut += str;
    return strOut;
}

// In the masked texts a run of date or number words becomes a single '#': "Dec 1, 2026" gives one,
// and so does "12:34 PM" with its no-break space. "Monday" with no number beside it stays a word,
// and "Dec" in a list item of its own isn't joined to the 12 of the item before.
std::vector<CPageCase> PageCases() {
    // Some literals are split right after a hex escape. A letter from a to f that follows would
    // otherwise be read as another digit of the escape, as in "\xA0" before "b".
    return {
        {"inline tags join, block tags split", "<p>Hello <b>wor</b>ld</p>\n<P>again</P>",
         "Hello world\nagain", ""},
        {"character references",
         "<p>caf&eacute; &amp; bar&nbsp;baz &lt;b&gt; &unknown; &amp x&#65;&#x42;</p>",
         "caf\xC3\xA9 & bar baz <b> &unknown; &amp xAB", ""},
        {"scripts and styles dropped, to their own end tag",
         "a<script>if (a < b) x = \"</p>\"; y = '</scriptx>';</script>"
         "b<style>p { color: red }</style> c",
         "ab c", ""},
        {"an end tag in any case, with attributes",
         "<SCRIPT type=\"text/javascript\">var s = '</SCRIPT' + '>';</SCRIPT >after", "after", ""},
        {"noscript dropped", "<noscript><p>Please enable JavaScript</p></noscript><p>Text</p>",
         "Text", ""},
        {"template hidden; select and textarea boxes",
         "<template><p>x</p></template>y <select><option>December 2026 (12)</option></select>z"
         "<textarea>typed</textarea>w",
         "y\nz\nw", ""},
        {"svg dropped, unless it closes itself",
         "<a href=\"/share\"><svg viewBox=\"0 0 1 1\"><title>Share</title>"
         "<path d=\"M0 0\"/></svg>Share</a> it<svg/>now",
         "Share it\nnow", ""},
        {"comments of every form",
         "a<!-- hidden <p>x</p> -->b <!---->c <!-->d <!--->e <!-- x --!>f <!-- - -- --->g",
         "ab c d e f g", ""},
        {"a comment never closed runs to the end", "a <!-- never closed <p>b</p>", "a", ""},
        {"CDATA sections; a bogus one to its '>'", "a<![CDATA[ x > y ]]>b<![cdata[z]]>c", "abc",
         ""},
        {"declarations and processing instructions",
         "<!DOCTYPE html><?xml version=\"1.0\"?><html>text</html>", "text", ""},
        {"a '<' that opens no tag is text", "a < b <3 c<", "a < b <3 c<", "a < b # c<"},
        {"a tag never closed is dropped", "text <div class=\"open", "text", ""},
        {"a name never ended is dropped", "text<b", "text", ""},
        {"attributes are never read",
         "<img alt=\"Alt text\" title=\"T\"><a href=\"x>y\" title='it\"s'>link</a>"
         "<input value=\"v\">",
         "link", ""},
        {"bytes that are not UTF-8 are text as they stand",
         "<p>caf\xE9 \xFF\xFE na\xC3\xAFve \xC2</p>", "caf\xE9 \xFF\xFE na\xC3\xAFve \xC2", ""},
        {"spaces and invisible characters of Unicode",
         "a\xC2\xA0"
         "b c\xE2\x80\x8B"
         "d e\xE2\x80\xAF"
         "f soft\xC2\xAD"
         "hyphen \xEF\xBB\xBF"
         "g\xE3\x80\x80"
         "h \xE2\x80\x94 i",
         "a b cd e f softhyphen g h \xE2\x80\x94 i", ""},
        {"the first title, blanks collapsed; its words a block",
         "<html><head><title> My  &amp;\n Page </title></head>"
         "<body><p>Body</p><title>second</title>",
         "My & Page\nBody", "", "My & Page"},
        {"a title without its end tag", "<title>Only &lt;title&gt;", "Only <title>", "",
         "Only <title>"},
        {"a title holds no tags", "<title>a <b>bold</b> </titlex> move</title>x",
         "a <b>bold</b> </titlex> move\nx", "", "a <b>bold</b> </titlex> move"},
        {"numbers, dates, times and counters masked",
         "<p>Posted Dec 1, 2026 at 12:34&nbsp;PM &middot; 1,234 views &middot; "
         "Updated 3 minutes ago &middot; 42 comments</p>"
         "<p>Monday, December 1 and May 2026 or Monday. Version 3.2 of COVID-19 on "
         "2026-12-01T12:34Z</p>",
         "Posted Dec 1, 2026 at 12:34 PM \xC2\xB7 1,234 views \xC2\xB7 "
         "Updated 3 minutes ago \xC2\xB7 42 comments\n"
         "Monday, December 1 and May 2026 or Monday. Version 3.2 of COVID-19 on "
         "2026-12-01T12:34Z",
         "Posted # at # \xC2\xB7 # views \xC2\xB7 Updated # ago \xC2\xB7 # comments\n"
         "# and # or Monday. Version # of # on #"},
        {"a number's run ends with its block", "<li>12</li><li>Dec</li>", "12\nDec", "#\nDec"},
        {"deep nesting", Repeat("<div>", 100000) + "deep" + Repeat("</div>", 100000), "deep", ""},
        {"a huge attribute", "<a title=\"" + std::string(1 << 20, '>') + "\">after</a>", "after",
         ""},
        {"nothing", "", "", ""},
    };
}

// The first three checks hold the whole read against the row, so they fail when a parsing rule is
// wrong. The later ones hold other ways of reading against that read, so they fail when state is
// lost between blocks.
TEST(PageTextTest, TextTitleAndMaskedWords) {
    for (const auto& c : PageCases()) {
        SCOPED_TRACE(c.pszName);
        CRead read = Read(c.strPage);
        EXPECT_EQ(read.strText, c.strText);
        EXPECT_EQ(read.strMasked, c.strMasked.empty() ? c.strText : c.strMasked);
        EXPECT_EQ(read.strTitle, c.strTitle);
        // Blocks may end at any byte.
        CRead bytes = Read(c.strPage, 1);
        EXPECT_EQ(bytes.strText, read.strText);
        EXPECT_EQ(bytes.strMasked, read.strMasked);
        EXPECT_EQ(bytes.strTitle, read.strTitle);
        // The rows give no expected fingerprint; what is checked is that the ways of reading the
        // same page agree on it.
        EXPECT_EQ(bytes.fingerprint, read.fingerprint);
        // Keeping the text changes nothing of the fingerprint.
        EXPECT_EQ(FingerprintOf(c.strPage), read.fingerprint);
    }
}

// The leading 'x' puts the two-byte characters out of step: 49 of them end at byte 99 and the 50th
// would end at byte 101. Without it an even bound would fall between two characters and the cut
// would need no care.
TEST(PageTextTest, TheTitleIsCutBeforeACharacterThatWouldNotFit) {
    std::string strLong;
    for (int i = 0; i < 60; ++i)
        strLong += "\xC3\xA9";  // two bytes each
    CRead read = Read("<title>x" + strLong + "</title>");
    EXPECT_EQ(read.strTitle, "x" + strLong.substr(0, 98));  // 99 bytes: the 50th would not fit
    EXPECT_EQ(read.strText, "x" + strLong);                 // the words have all of it

    // A title of a megabyte keeps what it keeps, and the page goes on.
    read = Read("<title>" + std::string(1 << 20, 'a') + " b</title><p>after</p>");
    // One-byte characters fill the bound exactly, so here the title has its full length.
    EXPECT_EQ(read.strTitle, std::string(CPageText::kMaxTitle, 'a'));
    // The 6 bytes are the line break and "after": the end tag was still found behind the long
    // title, and the paragraph is a block of its own.
    EXPECT_EQ(read.strText.substr(read.strText.size() - 6), "\nafter");
}

// Pages of one template: a title, navigation, a paragraph of 40 words and a
// line with a date and a counter.
struct CTemplate {
    // Goes into both <title> and <h1>, so changing it moves the page's text in two places.
    std::string strTitle = "Council approves the river plan";
    // Its length is also written into the script, whose content is no part of the visible text.
    std::string strDate = "Dec 1, 2026 at 12:34 PM";
    std::string strViews = "1,234";
    // The test below searches this for "two parks" and "spring". Both must stay in it, because
    // replace() throws when find() gives npos.
    std::string strParagraph =
        "The city council voted on Tuesday to approve the long debated plan for the river front, "
        "which will add two parks, a cycle path and a new bridge for people on foot; work is "
        "expected to start next spring and take about three years to finish.";
    // Goes into an attribute of <h1>, and strBlank between block tags, so neither adds a visible
    // word.
    std::string strClass = "story";
    std::string strBlank = "\n";

    // The fields go in unescaped, so a value may carry markup of its own; the markup pair relies
    // on this to put tags into the paragraph.
    std::string Page() const {
        return "<!DOCTYPE html><html><head><title>" + strTitle +
               "</title><script>var t=" + std::to_string(strDate.size()) + ";</script></head>" +
               strBlank + "<body><nav><a href=\"/\">Home</a> <a href=\"/news\">News</a></nav>" +
               strBlank + "<h1 class=\"" + strClass + "\">" + strTitle + "</h1>" + strBlank +
               "<p class=\"meta\">Posted " + strDate + " &middot; " + strViews + " views</p>" +
               strBlank + "<p>" + strParagraph + "</p></body></html>";
    }
};

// Each pair changes the base page in one respect. The lower bound for near matters as much as the
// threshold: without it a fingerprint that missed the edit would pass.
TEST(PageTextTest, FingerprintsAgreeWhereOnlyWhatMovesMovedAndNotWhereTheTextChanged) {
    enum class Expect { same, near, apart };
    const CTemplate base;
    struct CPair {
        const char* pszName;
        CTemplate changed;
        Expect expect;
    };
    // Both versions of the line mask to "Posted # at # · # views", which is why equal fingerprints
    // are expected and not just close ones.
    CTemplate dated = base;
    dated.strDate = "Jan 15, 2027 at 9:05 AM";
    dated.strViews = "10,002";
    CTemplate markup = base;
    markup.strClass = "x9-story lead";
    markup.strBlank = "\n\n    ";
    // The 9 is the length of "two parks". The reference &#32; stands for a space, so the visible
    // words are still "two parks", now spread over two inline tags.
    markup.strParagraph = markup.strParagraph.replace(
        markup.strParagraph.find("two parks"), 9, "<b>two</b>&#32;<a href=\"/parks\">parks</a>");
    CTemplate word = base;
    word.strParagraph.replace(word.strParagraph.find("spring"), 6, "autumn");
    CTemplate rewritten = base;
    // The title, navigation and date line stay the same, so the new paragraph alone has to carry
    // the distance past the threshold.
    rewritten.strParagraph =
        "Residents who spoke at the meeting were divided, and several shop owners asked for more "
        "time to study the traffic report before any of the old warehouses along the water are "
        "taken down; the mayor promised another hearing in the summer before the final vote.";
    CTemplate titled = base;
    // One word differs, but in both places the title is used. The fingerprint stays near, so a
    // changed title has to be noticed by comparing titles, as SameTitle does.
    titled.strTitle = "Council delays the river plan";
    const CPair pairs[] = {
        {"a date and a counter moved", dated, Expect::same},
        {"markup, blanks and references", markup, Expect::same},
        {"one word rewritten", word, Expect::near},
        {"the paragraph rewritten", rewritten, Expect::apart},
        {"the title changed", titled, Expect::near},
    };
    const CTextFingerprint fingerprint = FingerprintOf(base.Page());
    for (const auto& [pszName, changed, expect] : pairs) {
        SCOPED_TRACE(pszName);
        CTextFingerprint other = FingerprintOf(changed.Page());
        int nDistance = FingerprintDistance(fingerprint, other);
        switch (expect) {
            case Expect::same:
                EXPECT_EQ(other, fingerprint);
                break;
            case Expect::near:
                EXPECT_GT(nDistance, 0);
                EXPECT_LE(nDistance, kDefaultChangeThreshold);
                break;
            case Expect::apart:
                EXPECT_GT(nDistance, kDefaultChangeThreshold);
                break;
        }
    }
}

TEST(PageTextTest, TitlesReadTheSameWithTheirNumbersMaskedAndCaseAside) {
    struct CTitles {
        const char* pszA;
        const char* pszB;
        bool bSame;
    };
    // "Mon, Dec 1" and "Tue, Jan 6" are each masked as one run, so those titles agree. A number
    // present on one side alone still tells titles apart, as in "Release notes 2".
    const CTitles cases[] = {
        {"(3) Inbox", "(12) Inbox", true},
        {"Weather for Mon, Dec 1", "Weather for Tue, Jan 6", true},
        {"Release notes", "RELEASE NOTES", true},
        {"Release notes", "Release  notes", true},
        {"Release notes", "Release notes 2", false},
        {"Council approves the plan", "Council delays the plan", false},
        {"", "", true},
        {"", "Untitled", false},
    };
    for (const auto& [pszA, pszB, bSame] : cases) {
        SCOPED_TRACE(std::string(pszA) + " | " + pszB);
        EXPECT_EQ(CPageText::SameTitle(pszA, pszB), bSame);
    }
}

TEST(TextFingerprinterTest, HeldBytesAndWordsAcrossBlocks) {
    // A no-break space split over two blocks is a space; an em dash split the
    // same way is a word; a word may end in one block and go on in the next.
    CTextFingerprinter words(KeepText::yes);
    // The last "\xE2" begins a character that doesn't come. The empty block after it must not
    // disturb the held byte, and Finish then puts it out as it stands.
    for (const char* psz : {"a\xC2",
                            "\xA0"
                            "b \xE2\x80",
                            "\x94 wo", "rd \xE2", ""})
        words.AddText(psz, std::char_traits<char>::length(psz));
    words.Finish();
    EXPECT_EQ(words.Text(), "a b \xE2\x80\x94 word \xE2");

    // No words: the zero fingerprint.
    EXPECT_EQ(CTextFingerprinter().Finish(), CTextFingerprint{});
}

}  // namespace
