// Where the tokenizer says each attribute value lies in the input: the bytes
// that a corrected copy of the anchor file replaces.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "anchors/anchor_doc_type.h"
#include "anchors/references.h"
#include "anchors/sgml_parser.h"
#include "support/file_text.h"

namespace {

// One kept attribute of a start tag: "HREF=x@9-10", or "HREF=@-1--1" for an
// attribute without a value.
class COffsetParser : public CSGMLParser {
  public:
    COffsetParser() : CSGMLParser(&g_anchorDocType) {}

    std::vector<std::string> m_attrs;

  protected:
    void OnStartTag(const SGMLElement* pElement) override {
        for (int i = 0; i < pElement->nAttrs; ++i) {
            if (!m_bAttrSet[i]) continue;
            // The end is the offset just past the value: in <A HREF="x"> the quote is byte 8 and x
            // is byte 9, giving 9-10.
            m_attrs.push_back(std::string(pElement->apszAttrs[i]) + "=" + m_strAttrValue[i] + "@" +
                              std::to_string(m_nAttrValueStart[i]) + "-" +
                              std::to_string(m_nAttrValueEnd[i]));
        }
    }
};

std::vector<std::string> Offsets(const std::string& strInput) {
    // Offsets count from the first byte a parser is given, so each input needs a new one.
    COffsetParser parser;
    parser.Parse(strInput.data(), static_cast<int>(strInput.size()));
    return parser.m_attrs;
}

struct OffsetCase {
    std::string strInput;
    std::vector<std::string> expected;
};

TEST(ValueOffsetsTest, RangeOfEachKeptValue) {
    // Quotes lie outside the range. An empty pair of quotes still has a place, 9-9, while a
    // missing value, with or without the equals sign, gives -1 for both ends. Offsets are bytes
    // from the start of the whole input, not of the tag: in the last row the first anchor and its
    // line feed take 16 bytes, and 9 more lead to the second value at 25.
    const std::vector<OffsetCase> cases = {
        {"<A HREF=\"x\">", {"HREF=x@9-10"}},
        {"<a href='xy'>", {"HREF=xy@9-11"}},
        {"<A HREF=xyz>", {"HREF=xyz@8-11"}},
        {"<A HREF=x LAST_VISIT=9>", {"HREF=x@8-9", "LAST_VISIT=9@21-22"}},
        {"<A HREF = \"x\" >", {"HREF=x@11-12"}},
        {"<A HREF=\"\">", {"HREF=@9-9"}},
        {"<A HREF>", {"HREF=@-1--1"}},
        {"<A HREF=>", {"HREF=@-1--1"}},
        {"<A HREF= >", {"HREF=@-1--1"}},
        {"<A HREF=\"a>b\">", {"HREF=a>b@9-12"}},
        {"<A HREF=a>b>", {"HREF=a@8-9"}},
        {"<A HREF=\"a\r\nb\">", {"HREF=a\r\nb@9-13"}},
        // A repeated attribute: the range of the occurrence whose value is kept.
        {"<A HREF=x HREF=\"yy\">", {"HREF=yy@16-18"}},
        {"<A HREF=\"x\" TITLE=t HREF>", {"HREF=@-1--1", "TITLE=t@18-19"}},
        // Values of unknown attributes and skipped markup before still count.
        {"<A ICON=\"data:,<b>\" HREF=u>", {"HREF=u@25-26"}},
        {"<!-- c -->\r\n<DT><A HREF='u'>t</A>", {"HREF=u@25-26"}},
        {"<A HREF=a>t</A>\n<A HREF=\"\xe9\">", {"HREF=a@8-9", "HREF=\xe9@25-26"}},
    };
    for (const auto& [strInput, expected] : cases) {
        SCOPED_TRACE(strInput);
        EXPECT_EQ(Offsets(strInput), expected);
    }
}

// However the input is cut into blocks, and byte by byte through the machine
// itself, the ranges are the same, and each holds exactly its value.
TEST(ValueOffsetsTest, RangesDoNotDependOnBlocks) {
    const std::string strInput =
        "<!DOCTYPE NETSCAPE-Bookmark-file-1>\r\n<DL><p>\r\n"
        "<DT><A HREF=\"http://a.example/x?p=1&amp;q=2\" ADD_DATE=\"1\" "
        "ICON=\"data:image/png;base64,iVBORw0KGgo=\" LAST_VISIT=\"7\">A &amp; B</A>\r\n"
        "<DT><H3>Folder</H3>\r\n<DL><p>\r\n"
        "<DT><a href='http://b.example/' TITLE=\"it's\">B</a>\r\n"
        "<DT><A HREF=http://c.example/ LAST_VISIT=0>C</A>\r\n"
        "</DL><p>\r\n</DL>\r\n";
    std::vector<std::string> whole = Offsets(strInput);
    // Three anchors with two kept attributes each; ADD_DATE and ICON are read past. The count also
    // keeps the loop below from passing on an empty list.
    ASSERT_EQ(whole.size(), 6u);
    for (const std::string& strAttr : whole) {
        // The first equals sign ends the name, as the value may hold more of them. The last @
        // starts the range for the same reason, and the dash is looked for behind it because
        // values contain hyphens. This split works since all six attributes have a value; a start
        // of -1 would put the dash in the wrong place.
        auto nEq = strAttr.find('=');
        auto nAt = strAttr.rfind('@');
        auto nDash = strAttr.find('-', nAt);
        std::string strValue = strAttr.substr(nEq + 1, nAt - nEq - 1);
        std::size_t nStart = std::stoul(strAttr.substr(nAt + 1, nDash - nAt - 1));
        std::size_t nEnd = std::stoul(strAttr.substr(nDash + 1));
        EXPECT_EQ(strInput.substr(nStart, nEnd - nStart), strValue) << strAttr;
    }

    // Small blocks put several boundaries inside one tag or value, which the single cut further
    // down cannot do.
    for (std::size_t nBlock = 1; nBlock <= 64; ++nBlock) {
        COffsetParser parser;
        for (std::size_t i = 0; i < strInput.size(); i += nBlock) {
            // The last block may be shorter than nBlock.
            std::size_t n = std::min(nBlock, strInput.size() - i);
            parser.Parse(strInput.data() + i, static_cast<int>(n));
        }
        EXPECT_EQ(parser.m_attrs, whole) << "blocks of " << nBlock;
    }
    for (std::size_t nCut = 0; nCut <= strInput.size(); ++nCut) {
        COffsetParser parser;
        parser.Parse(strInput.data(), static_cast<int>(nCut));
        parser.Parse(strInput.data() + nCut, static_cast<int>(strInput.size() - nCut));
        EXPECT_EQ(parser.m_attrs, whole) << "cut at " << nCut;
    }
    COffsetParser parser;
    // The position must advance in ProcessChar as well, or the ranges would differ from those of
    // whole.
    for (char c : strInput)
        parser.ProcessChar(c);
    EXPECT_EQ(parser.m_attrs, whole) << "single bytes";
}

// The anchors read from a file carry the range of their HREF; an anchor
// without one keeps -1.
TEST(ValueOffsetsTest, AnchorsKeepTheirHrefRange) {
    const std::string strFile = LP_TEST_DATA "/anchors/data/bookmarks.html";
    // The raw bytes are read separately, so that the offsets can be checked against the file
    // itself.
    const std::string strText = ReadFileText(strFile);
    CReferences refs;
    ASSERT_TRUE(refs.ReadAnchorFile(strFile.c_str()));
    ASSERT_FALSE(refs.m_anchors.empty());
    int nWithHref = 0;
    for (const auto& pAnchor : refs.m_anchors) {
        SCOPED_TRACE(pAnchor->m_strURL);
        // A negative start means there is no range; the end must then be -1 and the URL empty.
        if (pAnchor->m_nHrefStart < 0) {
            EXPECT_EQ(pAnchor->HrefEnd(), -1);
            EXPECT_EQ(pAnchor->m_strURL, "");
            continue;
        }
        ++nWithHref;
        // These two checks come before substr: a start past the text would throw, and an end
        // before the start would turn into a huge count.
        ASSERT_LE(pAnchor->m_nHrefStart, pAnchor->HrefEnd());
        ASSERT_LE(pAnchor->HrefEnd(), static_cast<std::int64_t>(strText.size()));
        std::string strRaw =
            strText.substr(static_cast<std::size_t>(pAnchor->m_nHrefStart),
                           static_cast<std::size_t>(pAnchor->HrefEnd() - pAnchor->m_nHrefStart));
        std::string strURL;
        // The range covers line breaks inside the quotes, but m_strURL is kept without them. The
        // length of m_strURL can therefore be less than the range, and the bytes are compared
        // after dropping both kinds of break.
        for (char c : strRaw)
            if (c != '\r' && c != '\n') strURL += c;
        EXPECT_EQ(strURL, pAnchor->m_strURL);
    }
    // Without this the test would pass on a file where no anchor had a range.
    EXPECT_GT(nWithHref, 3);
}

}  // namespace
