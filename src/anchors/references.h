// CReferences: the anchors of one anchor file, in file order, as the HTML
// parser reports them; and the one question a run asks of the whole list:
// whether an address is already on it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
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
    // TRUE when some anchor's URL is strURL, without regard to ASCII letter case.
    BOOL Contains(const std::string& strURL) const;
    // Moves an anchor of the list to a new address (so Contains knows it there).
    void SetURL(CAnchor& anchor, const std::string& strURL);
    int GetCount() const { return static_cast<int>(m_anchors.size()); }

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
    // Case-folded URLs of the anchors and how many anchors have each; made
    // at the first Contains, so a run without moves never pays for it.
    mutable std::unordered_map<std::string, int> m_mapURLs;
    mutable bool m_bURLsMade = false;
};
