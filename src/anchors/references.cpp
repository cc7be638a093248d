#include "anchors/references.h"

#include "anchors/anchor_doc_type.h"
#include "anchors/html_parser.h"
#include "app/main_app.h"
#include "platform/clock.h"
#include "run/run_params.h"

namespace {

constexpr int kBlockSize = 1024;

inline char FoldCase(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualNoCase(const std::string& strA, const std::string& strB) {
    if (strA.size() != strB.size()) return false;
    for (std::size_t i = 0; i < strA.size(); ++i) {
        if (FoldCase(strA[i]) != FoldCase(strB[i])) return false;
    }
    return true;
}

}  // namespace

CReferences::CReferences(const CRunParams& params)
    : m_nTimeOutMs(params.m_nTimeOut == 0 ? 64000u
                                          : static_cast<unsigned>(params.m_nTimeOut) * 1000u),
      m_bNoDate(params.m_bNoDate),
      m_bLastVisit(params.m_bLastVisit),
      m_tDate(params.m_tDate),
      m_posNext(m_anchors.end()) {
    if (params.m_pstrLocalAnchor != nullptr) m_strAnchorFile = *params.m_pstrLocalAnchor;
}

CReferences::~CReferences() {
    while (!m_anchors.empty())
        m_anchors.pop_front();
    if (m_fileResult.IsOpen()) m_fileResult.Close();
}

BOOL CReferences::ReadAnchorFile(const char* pszName) {
    CFile file;
    if (!file.Open(pszName != nullptr ? std::string(pszName) : m_strAnchorFile, CFile::modeRead)) {
        return FALSE;
    }
    CHTMLParser parser(&g_anchorDocType, this);
    char buffer[kBlockSize];
    for (;;) {
        long nRead = file.Read(buffer, sizeof buffer);
        if (nRead == 0) break;
        if (nRead < 0) return FALSE;  // a read error counts as a file that cannot be read
        parser.Parse(buffer, static_cast<int>(nRead));
    }
    file.Close();
    return TRUE;
}

void CReferences::Rewind() {
    m_posNext = m_anchors.begin();
}

BOOL CReferences::AtEnd() const {
    return !m_bRetry && m_posNext == m_anchors.end();
}

CAnchor* CReferences::NextAnchor(int* pnDone) {
    if (m_bRetry) {
        m_bRetry = FALSE;
        return m_pCurrent;
    }
    if (m_posNext == m_anchors.end()) return nullptr;
    m_pCurrent = m_posNext->get();
    ++m_posNext;
    ++*pnDone;
    return m_pCurrent;
}

BOOL CReferences::Contains(const std::string& strURL) const {
    for (const auto& pAnchor : m_anchors) {
        if (EqualNoCase(pAnchor->m_strURL, strURL)) return TRUE;
    }
    return FALSE;
}

// An A start tag inside an open anchor files that anchor first: anchors never nest.
void CReferences::OnElementStart(int nElement) {
    if (nElement != ELEMENT_A) return;
    if (m_bInAnchor) OnElementEnd(ELEMENT_A);
    m_pNewAnchor = std::make_unique<CAnchor>(this);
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
            m_pNewAnchor->SetURL(strValue);
            m_pNewAnchor->m_nHrefStart = nValueStart;
            m_pNewAnchor->m_nHrefEnd = nValueEnd;
            break;
        case ATTR_LAST_VISIT:
            m_pNewAnchor->SetLastVisit(strValue);
            break;
        default:
            break;
    }
}

int LoadReferences(CRunParams& params) {
    theApp.m_pRefs.reset();
    theApp.m_pRefs = std::make_unique<CReferences>(params);
    CReferences* pRefs = theApp.m_pRefs.get();
    pRefs->m_tStart = CurrentTime();
    if (!pRefs->ReadAnchorFile(nullptr)) return 16;
    if (pRefs->m_anchors.empty()) return 15;
    static const std::string strNoName;
    return pRefs->StartResultPage(params.m_pstrResult != nullptr ? *params.m_pstrResult
                                                                 : strNoName);
}
