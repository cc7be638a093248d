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
//
// The anchor file may also be a browser's own store of bookmarks, told by its
// content, not its name: a Firefox places.sqlite (anchors/places_reader.h) or
// a Chromium-family Bookmarks file (anchors/chromium_bookmarks.h). Their
// readers give the same list, through AddFolder and AddStoreAnchor: the
// bookmarks in the browser's order, each root a folder named as the browser
// names it, titles as an export writes them, and when each was added. Such
// a list has no byte ranges of HREFs; its corrected copy is written anew.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "anchors/anchor.h"
#include "platform/types.h"

// Where the list came from.
enum class AnchorSource { html, firefox, chromium };

// What a folder is in a browser's store: one of its roots, or a folder of
// the user's (always, in an HTML file).
enum class FolderRole : std::uint8_t { plain, menu, toolbar, other, mobile };

class CReferences {
  public:
    using AnchorList = std::vector<std::unique_ptr<CAnchor>>;
    // Folders nested deeper than this count as folders of the last one kept.
    static constexpr int kMaxFolderDepth = 256;

    explicit CReferences(std::string strAnchorFile = {});
    virtual ~CReferences();
    CReferences(const CReferences&) = delete;
    CReferences& operator=(const CReferences&) = delete;

    // FALSE when the file cannot be opened or a read fails (a store that
    // cannot be read: ReadError says why); nullptr reads m_strAnchorFile.
    BOOL ReadAnchorFile(const char* pszName = nullptr);
    AnchorSource Source() const { return m_source; }
    // Why a browser's store could not be read; empty otherwise.
    const std::string& ReadError() const { return m_strReadError; }
    int GetCount() const { return static_cast<int>(m_anchors.size()); }
    // The folders anchor nAnchor (its index in m_anchors) sits in, outermost
    // first; empty outside every folder.
    std::vector<std::string> FolderPath(int nAnchor) const;
    // The innermost folder of anchor nAnchor (an index in the folder table),
    // -1 outside every folder; and the table's entries.
    int FolderOf(int nAnchor) const;
    int FolderCount() const { return static_cast<int>(m_folders.size()); }
    const std::string& FolderName(int nFolder) const;
    int FolderParent(int nFolder) const;  // -1 at the top
    FolderRole RoleOf(int nFolder) const;
    // When anchor nAnchor was added to the store, seconds since 1970; 0 when
    // unknown (always, for an HTML file).
    time64 AddDate(int nAnchor) const;

    // A store's reader builds the list with these, in the browser's order.
    // AddFolder makes a folder in nParent (-1: at the top) and gives its index;
    // a name that is blank once trimmed makes none and gives nParent, as a
    // heading without text names no folder in an HTML file.
    int AddFolder(const std::string& strName, int nParent, FolderRole role = FolderRole::plain);
    // The anchor sits in nFolder (-1: in none); tAdded as for AddDate.
    void AddStoreAnchor(std::unique_ptr<CAnchor> pAnchor, int nFolder, time64 tAdded);
    // Marks the list as read from a store of that kind.
    void SetSource(AnchorSource source) { m_source = source; }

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
        FolderRole role = FolderRole::plain;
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
    void NoteFolder(int nFolder);  // the anchor just added sits in nFolder
    BOOL ReadHtml(const std::string& strName);

    std::vector<CFolder> m_folders;
    std::vector<CFolderRun> m_folderRuns;
    std::vector<COpenList> m_openLists;  // innermost last, at most kMaxListDepth
    int m_nListsTooDeep = 0;             // opened past the bound and not kept
    int m_nCurrentFolder = -1;
    bool m_bCurrentKnown = true;  // m_nCurrentFolder is that of m_openLists
    Heading m_heading = Heading::none;
    std::string m_strHeading;
    int m_nNewAnchorFolder = -1;  // the folder m_pNewAnchor started in
    AnchorSource m_source = AnchorSource::html;
    std::string m_strReadError;
    std::vector<time64> m_addDates;  // by anchor, for a store only
};
