#include "anchors/references.h"

#include "anchors/anchor_doc_type.h"
#include "anchors/char_refs.h"
#include "anchors/html_parser.h"
#include "platform/file.h"
#include "platform/text.h"

namespace {

// Large blocks: the parser keeps its state between them, so their size only
// changes how many reads a big file takes.
constexpr int kBlockSize = 64 * 1024;

}  // namespace

CReferences::CReferences(std::string strAnchorFile) : m_strAnchorFile(std::move(strAnchorFile)) {}

CReferences::~CReferences() = default;

BOOL CReferences::ReadAnchorFile(const char* pszName) {
    CFile file;
    if (!file.Open(pszName != nullptr ? std::string(pszName) : m_strAnchorFile, CFile::modeRead)) {
        return FALSE;
    }
    CHTMLParser parser(&g_anchorDocType, this);
    std::unique_ptr<char[]> pBuffer(new char[kBlockSize]);
    for (;;) {
        long nRead = file.Read(pBuffer.get(), kBlockSize);
        if (nRead == 0) break;
        if (nRead < 0) return FALSE;  // a read error counts as a file that cannot be read
        parser.Parse(pBuffer.get(), static_cast<int>(nRead));
    }
    file.Close();
    return TRUE;
}

BOOL CReferences::Contains(const std::string& strURL) const {
    if (!m_bURLsMade) {
        for (const auto& pAnchor : m_anchors)
            ++m_mapURLs[LowerAscii(pAnchor->m_strURL)];
        m_bURLsMade = true;
    }
    return m_mapURLs.count(LowerAscii(strURL)) != 0;
}

void CReferences::SetURL(CAnchor& anchor, const std::string& strURL) {
    if (m_bURLsMade) {
        auto it = m_mapURLs.find(LowerAscii(anchor.m_strURL));
        if (it != m_mapURLs.end() && --it->second == 0) m_mapURLs.erase(it);
    }
    anchor.SetURL(strURL);
    if (m_bURLsMade) ++m_mapURLs[LowerAscii(anchor.m_strURL)];
}

// An A start tag inside an open anchor files that anchor first: anchors never nest.
void CReferences::OnElementStart(int nElement) {
    if (nElement != ELEMENT_A) return;
    if (m_bInAnchor) OnElementEnd(ELEMENT_A);
    m_pNewAnchor = std::make_unique<CAnchor>();
    m_bInAnchor = TRUE;
}

void CReferences::OnElementEnd(int nElement) {
    if (nElement != ELEMENT_A || !m_bInAnchor || m_pNewAnchor == nullptr) return;
    m_anchors.push_back(std::move(m_pNewAnchor));
    m_bInAnchor = FALSE;
}

void CReferences::OnElementText(char c, int nElement) {
    if (nElement != ELEMENT_A || !m_bInAnchor || m_pNewAnchor == nullptr) return;
    m_pNewAnchor->AddTitleChar(c);
}

void CReferences::OnElementAttribute(int nElement, int nAttr, const std::string& strValue,
                                     std::int64_t nValueStart, std::int64_t nValueEnd) {
    if (nElement != ELEMENT_A || !m_bInAnchor || m_pNewAnchor == nullptr) return;
    switch (nAttr) {
        case ATTR_HREF:
            // An export may write every "&" of a URL as "&amp;".
            m_pNewAnchor->SetURL(DecodeCharRefs(strValue));
            m_pNewAnchor->m_nHrefStart = nValueStart;
            m_pNewAnchor->m_nHrefEnd = nValueEnd;
            // The parser kept only the start of a longer value.
            m_pNewAnchor->m_bURLTooLong =
                nValueStart >= 0 && nValueEnd - nValueStart > std::int64_t{CAnchor::kMaxURL};
            break;
        case ATTR_LAST_VISIT:
            m_pNewAnchor->SetLastVisit(strValue);
            break;
        default:
            break;
    }
}
