// CReferences: everything one run knows: its parameters, the anchors in file
// order, the walk through them, the five counters and the open result file.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "anchors/anchor.h"
#include "platform/file.h"
#include "platform/types.h"

struct CRunParams;

class CReferences {
  public:
    using AnchorList = std::list<std::unique_ptr<CAnchor>>;

    explicit CReferences(const CRunParams& params);
    virtual ~CReferences();
    CReferences(const CReferences&) = delete;
    CReferences& operator=(const CReferences&) = delete;

    // anchors/references.cpp
    // FALSE when the file cannot be opened or a read fails; nullptr reads m_strAnchorFile.
    BOOL ReadAnchorFile(const char* pszName = nullptr);
    void Rewind();
    BOOL AtEnd() const;
    CAnchor* NextAnchor(int* pnDone);
    BOOL Contains(const std::string& strURL) const;  // case-insensitive
    void OnElementStart(int nElement);
    void OnElementEnd(int nElement);
    void OnElementText(char c, int nElement);
    // nValueStart, nValueEnd: where the value's bytes lie in the file (-1: unknown).
    void OnElementAttribute(int nElement, int nAttr, const std::string& strValue,
                            std::int64_t nValueStart = -1, std::int64_t nValueEnd = -1);
    int GetCount() const { return static_cast<int>(m_anchors.size()); }

    // report/result_page.cpp
    int StartResultPage(const std::string& strName);  // 0, or a file cause 1..14
    void FinishResultPage();                          // deletes this object
    void Write(const std::string& strText);           // one piece of the page

    std::string m_strResultFile;
    CFile m_fileResult;
    unsigned m_nTimeOutMs = 0;
    BOOL m_bNoDate = FALSE;
    BOOL m_bLastVisit = FALSE;
    time64 m_tDate = 0;
    std::string m_strAnchorFile;
    AnchorList m_anchors;
    std::unique_ptr<CAnchor> m_pNewAnchor;
    BOOL m_bInAnchor = FALSE;
    AnchorList::iterator m_posNext;  // m_anchors.end() when none is left
    int m_nContacted = 0;
    int m_nDisplayed = 0;
    int m_nKnownModified = 0;
    int m_nKnownVisited = 0;
    int m_nTimedOut = 0;
    time64 m_tStart = 0;
    BOOL m_bStop = FALSE;
    BOOL m_bRetry = FALSE;
    CAnchor* m_pCurrent = nullptr;
};

// anchors/references.cpp: 0, 15, 16, or the cause of StartResultPage.
int LoadReferences(CRunParams& params);
