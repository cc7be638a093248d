/*
 * Feeds markup to a CSGMLParser subclass that turns callbacks into strings, then compares the list
 * with a table of expected ones. Tokenize builds a new parser for its input, so no open element or
 * half-read tag carries over from one row to the next. Most tables use g_anchorDocType; the stack
 * and marker tests use g_testDocType, whose elements differ in how they are pushed and closed. The
 * block test feeds the same bytes in pieces and requires the events of a single Parse call.
 */
#include "anchors/sgml_parser.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "anchors/anchor_doc_type.h"

namespace {

// Records the callbacks as lines: "<A HREF=x>" for a start tag with its set
// attributes in table order, "</A>" for an element taken off the stack, and
// runs of OnChar bytes as "'text'".
class CRecordingParser : public CSGMLParser {
  public:
    explicit CRecordingParser(const SGMLDocType* pDocType = &g_anchorDocType)
        : CSGMLParser(pDocType) {}

    std::vector<std::string> m_events;

  protected:
    void OnChar(char c) override {
        // Text goes on in the same entry as long as no tag was reported in between, so "a<?xml
        // v?>b" gives one run 'ab'.
        if (m_events.empty() || m_events.back()[0] != '\'') {
            m_events.push_back("''");
        }
        // The run already ends in its closing quote, so the byte goes in before it: 'a' has size
        // 3, and b inserted at index 2 makes 'ab'.
        m_events.back().insert(m_events.back().size() - 1, 1, c);
    }
    void OnStartTag(const SGMLElement* pElement) override {
        std::string str = std::string("<") + pElement->pszName;
        // The parser's flags and values share the index of the element's attribute table. An
        // attribute without a value is still set and prints as "HREF=".
        for (int i = 0; i < pElement->nAttrs; ++i) {
            if (m_bAttrSet[i])
                str += std::string(" ") + pElement->apszAttrs[i] + "=" + m_strAttrValue[i];
        }
        m_events.push_back(str + ">");
    }
    void OnEndTag(const SGMLElement* pElement) override {
        m_events.push_back(std::string("</") + pElement->pszName + ">");
    }
};

using Events = std::vector<std::string>;

Events Tokenize(const std::string& strInput, const SGMLDocType* pDocType = &g_anchorDocType) {
    CRecordingParser parser(pDocType);
    // The length is passed along, so a zero byte is input like any other. Nothing tells the parser
    // that the input ends: an unfinished tag or a last line feed stays inside it and is missing
    // from the events.
    parser.Parse(strInput.data(), static_cast<int>(strInput.size()));
    return parser.m_events;
}

struct TokenCase {
    std::string strInput;
    Events expected;
};

TEST(SGMLParserTest, RecognisesAnchorTagsAndAttributes) {
    // A later occurrence of an attribute replaces an earlier one even when it has no value. Within
    // quotes a > belongs to the value; without them it ends the tag, so "<A HREF=a>b>" leaves b>
    // as text. In "<A-HREF=x>" the hyphen ends the element name as a blank would.
    const std::vector<TokenCase> cases = {
        {"<dt><a href=\"x\" last_visit=9 foo=1>Te&amp;xt</a>",
         {"<A HREF=x LAST_VISIT=9>", "'Te&amp;xt'", "</A>"}},
        {"<a HREF='x'>", {"<A HREF=x>"}},
        {"<A href=\"x\">", {"<A HREF=x>"}},
        {"<A HREF=x>", {"<A HREF=x>"}},
        {"<a Href=x>", {"<A HREF=x>"}},
        {"<A HREF = \"x\" >", {"<A HREF=x>"}},
        {"<A\tHREF\n=\r\"x\"\n>", {"<A HREF=x>"}},
        {"<A HREF>", {"<A HREF=>"}},
        {"<A HREF=>", {"<A HREF=>"}},
        {"<A HREF TITLE=t>", {"<A HREF= TITLE=t>"}},
        {"<A HREF=\"a>b\">", {"<A HREF=a>b>"}},
        {"<A HREF=a>b>", {"<A HREF=a>", "'b>'"}},
        {"<A HREF=x HREF=y>", {"<A HREF=y>"}},
        {"<A HREF=x TITLE=t HREF>", {"<A HREF= TITLE=t>"}},
        {"<A HREF=\"x\"TITLE='t'>", {"<A HREF=x TITLE=t>"}},
        {"<A HREF=\"a\nb\r\">", {"<A HREF=a\nb\r>"}},
        {"<A HREF='say \"hi\"'>", {"<A HREF=say \"hi\">"}},
        {"<A NAME=n HREF=h LAST_VISIT=1 ID=i>", {"<A HREF=h ID=i LAST_VISIT=1 NAME=n>"}},
        {"<A ICON=\"data:image/png;base64,iVBOR=\" HREF=u>", {"<A HREF=u>"}},
        {"<A-HREF=x>", {"<A HREF=x>"}},
        {"<A\xe9HREF=x>", {"<A HREF=x>"}},
        {"<A>", {"<A>"}},
        {"<A HREF=\"x", {}},
        {"<A HREF=x", {}},
    };
    for (const auto& [strInput, expected] : cases) {
        SCOPED_TRACE(strInput);
        EXPECT_EQ(Tokenize(strInput), expected);
    }
}

TEST(SGMLParserTest, EndTagsAndSkippedMarkup) {
    // An end tag without a name directly after the slash, "</>" or "</ A>", closes the innermost
    // element, and does nothing when none is open. "<A/>" counts as an end tag too. Comments have
    // no syntax of their own: skipping stops at the first >, so the rest of "<!-- a > b -->" is
    // text.
    const std::vector<TokenCase> cases = {
        {"<A>x<A/>", {"<A>", "'x'", "</A>"}},
        {"<A>x<A/ y>z", {"<A>", "'x'", "</A>", "'z'"}},
        {"<A>x</A y>z", {"<A>", "'x'", "</A>", "'z'"}},
        {"<A>x</a>", {"<A>", "'x'", "</A>"}},
        {"<A>x</>z", {"<A>", "'x'", "</A>", "'z'"}},
        {"<A>x</ A>z", {"<A>", "'x'", "</A>", "'z'"}},
        {"</>z</ A>y", {"'zy'"}},
        {"</A>z", {"'z'"}},
        {"<A>1<A>2</A>3</A>", {"<A>", "'1'", "<A>", "'2'", "</A>", "'3'", "</A>"}},
        {"<B>x</B>", {"'x'"}},
        {"<!-- a > b -->", {"' b -->'"}},
        {"<!DOCTYPE x>a<?xml v?>b< c>d<>e", {"'abde'"}},
        {"1 < 2 > 0", {"'1  0'"}},
        {"<\xe9>x", {"'x'"}},
        {"a & b &amp; &#65;", {"'a & b &amp; &#65;'"}},
    };
    for (const auto& [strInput, expected] : cases) {
        SCOPED_TRACE(strInput);
        EXPECT_EQ(Tokenize(strInput), expected);
    }
}

TEST(SGMLParserTest, LineFeedsAroundTags) {
    // A line feed is held back until the next input decides. An end tag, known or not, swallows
    // the one just before it, so "a\n\n</A>b" keeps one of two; a start tag lets it through. After
    // a known start tag line feeds are dropped until another character comes, and a carriage
    // return is such a character.
    const std::vector<TokenCase> cases = {
        {"<A>t\n</A>", {"<A>", "'t'", "</A>"}},
        {"x\n<A>", {"'x\n'", "<A>"}},
        {"<A>\n\ntext", {"<A>", "'text'"}},
        {"<A>\r\ntext", {"<A>", "'\r\ntext'"}},
        {"<A>\n\r\n", {"<A>", "'\r'"}},
        {"a\n\nb", {"'a\n\nb'"}},
        {"a\n<B>b", {"'a\nb'"}},
        {"a\n</B>b", {"'ab'"}},
        {"a\n\n</A>b", {"'a\nb'"}},
        {"a\r</A>", {"'a\r'"}},
        {"</A>\nb", {"'\nb'"}},
        {"a\n", {"'a'"}},
    };
    for (const auto& [strInput, expected] : cases) {
        SCOPED_TRACE(strInput);
        EXPECT_EQ(Tokenize(strInput), expected);
    }
}

TEST(SGMLParserTest, PassesEveryByteOfTextUnchanged) {
    std::string strText;
    for (int c = 0; c < 256; ++c) {
        // These two bytes are left out because one opens markup and the other may be held back. A
        // quote in the text does not upset the recorder, which looks at the first byte of an entry
        // only.
        if (c != '<' && c != '\n') strText += static_cast<char>(c);
    }
    EXPECT_EQ(Tokenize(strText), Events{"'" + strText + "'"});
}

// A document type with several elements, for the stack rules: B and I are
// pushed, BR (type 1) and IMG (type 7) never are, and an end tag of BR is
// ignored; H3 is a marker.
const char* const g_apszNoAttrs[] = {"X"};
// Rows must stay in name order, because FindElement relies on it.
const SGMLElement g_testElements[] = {
    {"A", g_apszNoAttrs, 1, 5},         {"B", g_apszNoAttrs, 1, 5}, {"BR", g_apszNoAttrs, 1, 1},
    {"H3", nullptr, 0, kContentMarker}, {"I", g_apszNoAttrs, 1, 5}, {"IMG", g_apszNoAttrs, 1, 7},
};
const SGMLDocType g_testDocType = {g_testElements, 6, nullptr, 0};

TEST(SGMLParserTest, EndTagClosesInnerElementsButNotTheOutermost) {
    const std::vector<TokenCase> cases = {
        {"<B><I>x</B>y", {"<B>", "<I>", "'x'", "</I>", "</B>", "'y'"}},
        {"<B><I>x</A>y", {"<B>", "<I>", "'x'", "</I>", "'y'"}},
        {"<B><I><A>x</I>", {"<B>", "<I>", "<A>", "'x'", "</A>", "</I>"}},
        {"<B>x</I>", {"<B>", "'x'"}},
        {"<BR x=1>x</BR>", {"<BR X=1>", "'x'"}},
        {"<B><BR></BR></B>", {"<B>", "<BR>", "</B>"}},
        {"<IMG>x</IMG>", {"<IMG>", "'x'"}},
        {"<B><B><IMG></IMG>", {"<B>", "<B>", "<IMG>", "</B>"}},
        {"<i><b></>", {"<I>", "<B>", "</B>"}},
    };
    for (const auto& [strInput, expected] : cases) {
        SCOPED_TRACE(strInput);
        EXPECT_EQ(Tokenize(strInput, &g_testDocType), expected);
    }
}

// A marker's tags are reported, and read on as unknown markup is: the
// stack, the text and the line feeds are as if it were not declared.
TEST(SGMLParserTest, MarkersAreReportedAndChangeNothingElse) {
    // A marker's attributes are not read, so the > inside the quotes of X ends the tag and the
    // rest becomes text. "</>" after <H3> closes B, since the marker is not on the stack.
    const std::vector<TokenCase> cases = {
        {"<B><H3>x</H3>y</B>", {"<B>", "<H3>", "'x'", "</H3>", "'y'", "</B>"}},
        {"<B>x</H3>y", {"<B>", "'x'", "</H3>", "'y'"}},
        {"<h3 X=\"a>b\">t</h3 z>u", {"<H3>", "'b\">t'", "</H3>", "'u'"}},
        {"<H3>\nx\n</H3>", {"<H3>", "'\nx'", "</H3>"}},
        {"<B><H3></>", {"<B>", "<H3>", "</B>"}},
        {"<H3/>x", {"</H3>", "'x'"}},
        {"<H3", {}},
    };
    for (const auto& [strInput, expected] : cases) {
        SCOPED_TRACE(strInput);
        EXPECT_EQ(Tokenize(strInput, &g_testDocType), expected);
        // Without the marker, the same calls less the marker's own.
        Events without;
        for (const std::string& str : expected) {
            if (str == "<H3>" || str == "</H3>") continue;
            // With the marker gone, two text runs can meet, and the recorder would have written
            // them as one: 'x' and 'y' become 'xy'.
            if (str[0] == '\'' && !without.empty() && without.back()[0] == '\'')
                without.back().insert(without.back().size() - 1, str.substr(1, str.size() - 2));
            else
                without.push_back(str);
        }
        const SGMLDocType noMarker = {g_testElements, 3, nullptr, 0};  // A, B, BR
        EXPECT_EQ(Tokenize(strInput, &noMarker), without);
    }
}

TEST(SGMLParserTest, FindElementSearchesTheSortedTable) {
    const std::array<std::pair<const char*, const char*>, 9> cases = {{
        {"a", "A"},
        {"B", "B"},
        {"bR", "BR"},
        {"i", "I"},
        {"Img", "IMG"},
        {"", nullptr},
        {"AB", nullptr},
        {"IM", nullptr},
        {"Z", nullptr},
    }};
    for (const auto& [pszName, pszFound] : cases) {
        SCOPED_TRACE(pszName);
        const SGMLElement* pElement = FindElement(pszName, &g_testDocType);
        if (pszFound == nullptr) {
            EXPECT_EQ(pElement, nullptr);
        } else {
            // Stops here on null, because the next check reads through the pointer.
            ASSERT_NE(pElement, nullptr);
            EXPECT_STREQ(pElement->pszName, pszFound);
        }
    }
    // The anchor table is sorted in the name order the search relies on.
    const SGMLElement& a = g_anchorDocType.pElements[ELEMENT_A];
    // Strictly less, so a name listed twice fails as well.
    for (int i = 1; i < a.nAttrs; ++i)
        EXPECT_LT(CompareNames(a.apszAttrs[i - 1], a.apszAttrs[i]), 0);
    EXPECT_STREQ(a.apszAttrs[ATTR_HREF], "HREF");
    EXPECT_STREQ(a.apszAttrs[ATTR_LAST_VISIT], "LAST_VISIT");
}

// However the input is cut into blocks, the calls are the same.
TEST(SGMLParserTest, BlockBoundariesDoNotMatter) {
    const std::vector<std::string> inputs = {
        "<dt><a href=\"x\" last_visit=9 foo=1>Te&amp;xt</a>\n",
        "<DL><p>\n<DT><A HREF='http://a/b?c=d' ICON=\"data:,x>y\">\n\n Title\r\n</A>\n</DL>",
        "x\n<A HREF = v TITLE>one<B>two</B>\n<!-- c > d -->\n</>\n</ A x>tail\n",
        "<A-NAME=n><A/ z>\xe9\xff\n<A HREF=a>b>\n<A HREF=\"unterminated",
    };
    for (const std::string& strInput : inputs) {
        SCOPED_TRACE(strInput);
        Events whole = Tokenize(strInput);
        // Both ends are included, so an empty first block and an empty second block are tried too.
        for (std::size_t nCut = 0; nCut <= strInput.size(); ++nCut) {
            CRecordingParser parser;
            parser.Parse(strInput.data(), static_cast<int>(nCut));
            parser.Parse(strInput.data() + nCut, static_cast<int>(strInput.size() - nCut));
            EXPECT_EQ(parser.m_events, whole) << "cut at " << nCut;
        }
        // Byte by byte through the machine itself, without Parse's shortcuts.
        CRecordingParser parser;
        for (char c : strInput)
            parser.ProcessChar(c);
        EXPECT_EQ(parser.m_events, whole) << "single bytes";
    }
}

}  // namespace
