#include "anchors/references.h"

#include <algorithm>
#include <iterator>

#include "anchors/anchor_doc_type.h"
#include "anchors/chromium_bookmarks.h"
#include "anchors/html_parser.h"
#include "anchors/places_reader.h"
#include "platform/char_refs.h"
#include "platform/file.h"
#include "platform/text.h"

namespace {

// Large blocks: the parser keeps its state between them, so their size only
// changes how many reads a big file takes.
constexpr int kBlockSize = 64 * 1024;

// Lists nested deeper than this count as lists of the last folder kept, so a
// file of nothing but DL tags cannot make the list of open ones grow with it.
constexpr std::size_t kMaxListDepth = CReferences::kMaxFolderDepth;

// What the start of a file says it may be: an SQLite database (a Firefox
// store, if its tables say so), a JSON object (a Chromium store, if its keys
// say so), or anything else, read as HTML. An HTML file starts with neither.
AnchorSource Candidate(const std::string& strName) {
    CFile file;
    if (!file.Open(strName, CFile::modeRead)) return AnchorSource::html;
    char head[64];
    long nRead = file.Read(head, sizeof head);
    if (nRead <= 0) return AnchorSource::html;
    std::string_view strHead(head, static_cast<std::size_t>(nRead));
    if (strHead.starts_with(std::string_view("SQLite format 3\0", 16)))
        return AnchorSource::firefox;
    if (strHead.starts_with("\xEF\xBB\xBF")) strHead.remove_prefix(3);
    while (!strHead.empty() && IsBlank(strHead.front()))
        strHead.remove_prefix(1);
    return strHead.starts_with('{') ? AnchorSource::chromium : AnchorSource::html;
}

// A store's folder name as a heading gives it: cut past 4 KiB, no blanks
// around it.
std::string StoreFolderName(const std::string& strName) {
    std::string strOut;
    for (char c : strName)
        AppendTitleChar(&strOut, c);
    while (!strOut.empty() && IsBlank(strOut.back()))
        strOut.pop_back();
    return strOut;
}

}  // namespace

CReferences::CReferences(std::string strAnchorFile) : m_strAnchorFile(std::move(strAnchorFile)) {}

CReferences::~CReferences() = default;

BOOL CReferences::ReadAnchorFile(const char* pszName) {
    const std::string strName = pszName != nullptr ? std::string(pszName) : m_strAnchorFile;
    m_strReadError.clear();
    StoreRead read = StoreRead::notStore;
    switch (Candidate(strName)) {
        case AnchorSource::firefox:
            read = ReadPlaces(strName, this, &m_strReadError);
            break;
        case AnchorSource::chromium:
            read = ReadChromiumBookmarks(strName, this, &m_strReadError);
            break;
        case AnchorSource::html:
            break;
    }
    if (read == StoreRead::done) return TRUE;
    if (read == StoreRead::failed) return FALSE;
    return ReadHtml(strName);
}

BOOL CReferences::ReadHtml(const std::string& strName) {
    CFile file;
    if (!file.Open(strName, CFile::modeRead)) return FALSE;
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
    std::vector<std::string> path;
    for (int n = FolderOf(nAnchor); n >= 0; n = m_folders[static_cast<std::size_t>(n)].nParent)
        path.push_back(m_folders[static_cast<std::size_t>(n)].strName);
    std::reverse(path.begin(), path.end());
    return path;
}

int CReferences::FolderOf(int nAnchor) const {
    if (nAnchor < 0 || nAnchor >= GetCount()) return -1;
    auto it = std::upper_bound(m_folderRuns.begin(), m_folderRuns.end(), nAnchor,
                               [](int n, const CFolderRun& run) { return n < run.nFirstAnchor; });
    return it == m_folderRuns.begin() ? -1 : std::prev(it)->nFolder;
}

const std::string& CReferences::FolderName(int nFolder) const {
    return m_folders.at(static_cast<std::size_t>(nFolder)).strName;
}

int CReferences::FolderParent(int nFolder) const {
    return m_folders.at(static_cast<std::size_t>(nFolder)).nParent;
}

FolderRole CReferences::RoleOf(int nFolder) const {
    return m_folders.at(static_cast<std::size_t>(nFolder)).role;
}

time64 CReferences::AddDate(int nAnchor) const {
    if (nAnchor < 0 || static_cast<std::size_t>(nAnchor) >= m_addDates.size()) return 0;
    return m_addDates[static_cast<std::size_t>(nAnchor)];
}

int CReferences::AddFolder(const std::string& strName, int nParent, FolderRole role) {
    // Parents come before their folders, so the chain up always ends.
    if (nParent < -1 || nParent >= static_cast<int>(m_folders.size())) nParent = -1;
    std::string strKept = StoreFolderName(strName);
    if (strKept.empty()) return nParent;
    m_folders.push_back({std::move(strKept), nParent, role});
    return static_cast<int>(m_folders.size()) - 1;
}

void CReferences::AddStoreAnchor(std::unique_ptr<CAnchor> pAnchor, int nFolder, time64 tAdded) {
    if (nFolder < -1 || nFolder >= static_cast<int>(m_folders.size())) nFolder = -1;
    m_anchors.push_back(std::move(pAnchor));
    m_addDates.push_back(tAdded);
    NoteFolder(nFolder);
}

void CReferences::NoteFolder(int nFolder) {
    const int nLast = m_folderRuns.empty() ? -1 : m_folderRuns.back().nFolder;
    if (nFolder != nLast) m_folderRuns.push_back({GetCount() - 1, nFolder});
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
            NoteFolder(m_nNewAnchorFolder);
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
