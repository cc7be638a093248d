// CReferences: the anchors of one anchor file, in file order, as the HTML
// parser reports them, and which folders an anchor sits in. A run reads the
// list and never changes it (where its links stand after moves is the run's:
// run/current_addresses.h).
//
// Folders are those of a bookmarks export: a list (DL) right after a heading
// (H3) is that heading's folder, and lists nest. Text, a DT or a DD may stand
// between the heading and its list, an anchor may not; a list without a
// heading names no folder, and a heading without a list is only a heading.
// Every folder an anchor needs is kept once in a table, and each anchor's
// place in it is kept as runs of anchors in the same folder, so that the
// anchors themselves carry nothing for it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "anchors/anchor.h"
#include "platform/types.h"

class CReferences {
  public:
    using AnchorList = std::vector<std::unique_ptr<CAnchor>>;

    explicit CReferences(std::string strAnchorFile = {});
    virtual ~CReferences();
    CReferences(const CReferences&) = delete;
    CReferences& operator=(const CReferences&) = delete;

    // FALSE when the file cannot be opened or a read fails; nullptr reads m_strAnchorFile.
    BOOL ReadAnchorFile(const char* pszName = nullptr);
    int GetCount() const { return static_cast<int>(m_anchors.size()); }
    // The folders anchor nAnchor (its index in m_anchors) sits in, outermost
    // first; empty outside every folder.
    std::vector<std::string> FolderPath(int nAnchor) const;

    // The parser's reports while the file is read.
    void OnElementStart(int nElement);
    void OnElementEnd(int nElement);
    void OnElementText(char c, int nElement);
    // nValueStart, nValueEnd: where the value's bytes lie in the file (-1: unknown).
    void OnElementAttribute(int nElement, int nAttr, const std::string& strValue,
                            std::int64_t nValueStart = -1, std::int64_t nValueEnd = -1);

    std::string m_strAnchorFile;
    AnchorList m_anchors;
    std::unique_ptr<CAnchor> m_pNewAnchor;  // the A element being read
    BOOL m_bInAnchor = FALSE;

  private:
    struct CFolder {
        std::string strName;
        int nParent = -1;  // index in m_folders; -1 at the top
    };
    struct COpenList {
        std::string strName;  // its heading; empty for a list that names no folder
        int nFolder = -1;     // its entry in m_folders, made once an anchor needs it
    };
    struct CFolderRun {
        int nFirstAnchor;  // this anchor and those after it, up to the next run,
        int nFolder;       // sit in this folder (-1: in none)
    };
    enum class Heading { none, reading, waiting };  // waiting: read, its list may follow

    int CurrentFolder();
    void EndHeading();

    std::vector<CFolder> m_folders;
    std::vector<CFolderRun> m_folderRuns;
    std::vector<COpenList> m_openLists;  // innermost last, at most kMaxListDepth
    int m_nListsTooDeep = 0;             // opened past the bound and not kept
    int m_nCurrentFolder = -1;
    bool m_bCurrentKnown = true;  // m_nCurrentFolder is that of m_openLists
    Heading m_heading = Heading::none;
    std::string m_strHeading;
    int m_nNewAnchorFolder = -1;  // the folder m_pNewAnchor started in
};
