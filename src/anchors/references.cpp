#include "anchors/references.h"

#include <algorithm>
#include <iterator>

#include "anchors/anchor_doc_type.h"
#include "anchors/html_parser.h"
#include "platform/char_refs.h"
#include "platform/file.h"
#include "platform/text.h"

namespace {

// Large blocks: the parser keeps its state between them, so their size only
// changes how many reads a big file takes.
constexpr int kBlockSize = 64 * 1024;

// Lists nested deeper than this count as lists of the last folder kept, so a
// file of nothing but DL tags cannot make the list of open ones grow with it.
constexpr std::size_t kMaxListDepth = 256;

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
    // An HREF too long to send is still shown as the file writes it, when
    // anything can show it: its bytes are read again from where it lies.
    for (const auto& pAnchor : m_anchors) {
        CAnchor& anchor = *pAnchor;
        if (!anchor.m_bURLCut || anchor.m_nHrefStart < 0 ||
            anchor.m_nHrefLength > CAnchor::kMaxShownURL)
            continue;
        std::string strValue(anchor.m_nHrefLength, '\0');
        if (!file.ReadAt(strValue.data(), strValue.size(), anchor.m_nHrefStart)) return FALSE;
        std::string strURL = DecodeCharRefs(strValue);
        anchor.m_pWrittenURL =
            strURL != strValue ? std::make_unique<std::string>(std::move(strValue)) : nullptr;
        anchor.SetURL(strURL);
        anchor.m_bURLCut = false;
    }
    file.Close();
    return TRUE;
}

std::vector<std::string> CReferences::FolderPath(int nAnchor) const {
    if (nAnchor < 0 || nAnchor >= GetCount()) return {};
    auto it = std::upper_bound(m_folderRuns.begin(), m_folderRuns.end(), nAnchor,
                               [](int n, const CFolderRun& run) { return n < run.nFirstAnchor; });
    std::vector<std::string> path;
    if (it == m_folderRuns.begin()) return path;
    for (int n = std::prev(it)->nFolder; n >= 0; n = m_folders[static_cast<std::size_t>(n)].nParent)
        path.push_back(m_folders[static_cast<std::size_t>(n)].strName);
    std::reverse(path.begin(), path.end());
    return path;
}

// The folder of the innermost list that names one; the folders of the open
// lists are entered in the table here, when an anchor first needs them.
int CReferences::CurrentFolder() {
    if (m_bCurrentKnown) return m_nCurrentFolder;
    int nParent = -1;
    for (COpenList& list : m_openLists) {
        if (list.strName.empty()) continue;
        if (list.nFolder < 0) {
            m_folders.push_back({list.strName, nParent});
            list.nFolder = static_cast<int>(m_folders.size()) - 1;
        }
        nParent = list.nFolder;
    }
    m_nCurrentFolder = nParent;
    m_bCurrentKnown = true;
    return nParent;
}

// A heading's text is its name with its character references decoded, as
// an export writes "&" in a name as "&amp;"; a blank one names nothing.
void CReferences::EndHeading() {
    std::string strName = DecodeCharRefs(m_strHeading);
    m_strHeading.clear();
    std::size_t nStart = 0;
    std::size_t nEnd = strName.size();
    while (nStart < nEnd && IsBlank(strName[nStart]))
        ++nStart;
    while (nEnd > nStart && IsBlank(strName[nEnd - 1]))
        --nEnd;
    m_strHeading = strName.substr(nStart, nEnd - nStart);
    m_heading = m_strHeading.empty() ? Heading::none : Heading::waiting;
}

// An A start tag inside an open anchor files that anchor first: anchors never nest.
void CReferences::OnElementStart(int nElement) {
    switch (nElement) {
        case ELEMENT_A:
            if (m_bInAnchor) OnElementEnd(ELEMENT_A);
            m_pNewAnchor = std::make_unique<CAnchor>();
            m_bInAnchor = TRUE;
            m_nNewAnchorFolder = CurrentFolder();
            if (m_heading == Heading::waiting) m_heading = Heading::none;
            break;
        case ELEMENT_H3:
            m_strHeading.clear();
            m_heading = Heading::reading;
            break;
        case ELEMENT_DL:
            if (m_heading == Heading::reading) EndHeading();  // a heading left open
            if (m_openLists.size() < kMaxListDepth) {
                COpenList list;
                if (m_heading == Heading::waiting) list.strName = std::move(m_strHeading);
                m_openLists.push_back(std::move(list));
                m_bCurrentKnown = false;
            } else {
                ++m_nListsTooDeep;
            }
            m_strHeading.clear();
            m_heading = Heading::none;
            break;
        default:
            break;
    }
}

void CReferences::OnElementEnd(int nElement) {
    switch (nElement) {
        case ELEMENT_A: {
            if (!m_bInAnchor || m_pNewAnchor == nullptr) return;
            m_anchors.push_back(std::move(m_pNewAnchor));
            m_bInAnchor = FALSE;
            const int nLast = m_folderRuns.empty() ? -1 : m_folderRuns.back().nFolder;
            if (m_nNewAnchorFolder != nLast)
                m_folderRuns.push_back({GetCount() - 1, m_nNewAnchorFolder});
            break;
        }
        case ELEMENT_H3:
            if (m_heading == Heading::reading) EndHeading();
            break;
        case ELEMENT_DL:
            m_strHeading.clear();
            m_heading = Heading::none;
            if (m_nListsTooDeep > 0) {
                --m_nListsTooDeep;
            } else if (!m_openLists.empty()) {
                m_openLists.pop_back();
                m_bCurrentKnown = false;
            }
            break;
        default:
            break;
    }
}

void CReferences::OnElementText(char c, int nElement) {
    if (nElement == ELEMENT_A) {
        if (m_bInAnchor && m_pNewAnchor != nullptr) m_pNewAnchor->AddTitleChar(c);
        return;
    }
    if (m_heading == Heading::reading) AppendTitleChar(&m_strHeading, c);
}

void CReferences::OnElementAttribute(int nElement, int nAttr, const std::string& strValue,
                                     std::int64_t nValueStart, std::int64_t nValueEnd) {
    if (nElement != ELEMENT_A || !m_bInAnchor || m_pNewAnchor == nullptr) return;
    switch (nAttr) {
        case ATTR_HREF:
            // An export may write every "&" of a URL as "&amp;".
            {
                std::string strURL = DecodeCharRefs(strValue);
                m_pNewAnchor->m_pWrittenURL =
                    strURL != strValue ? std::make_unique<std::string>(strValue) : nullptr;
                m_pNewAnchor->SetURL(strURL);
            }
            m_pNewAnchor->SetHrefRange(nValueStart, nValueEnd);
            // The parser kept only the start of a longer value; the file
            // may give the rest (ReadAnchorFile).
            m_pNewAnchor->m_bURLTooLong =
                nValueStart >= 0 && nValueEnd - nValueStart > std::int64_t{CAnchor::kMaxURL};
            m_pNewAnchor->m_bURLCut = m_pNewAnchor->m_bURLTooLong;
            break;
        case ATTR_LAST_VISIT:
            m_pNewAnchor->SetLastVisit(strValue);
            break;
        default:
            break;
    }
}
