#include "anchors/places_reader.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "anchors/anchor.h"
#include "anchors/references.h"
#include "platform/private_copy.h"
#include "platform/sqlite_db.h"
#include "platform/sqlite_statement.h"

namespace {

constexpr std::uint64_t kMaxStore = 1024ull * 1024 * 1024;
constexpr int kMaxText = 16 * 1024 * 1024;

// moz_bookmarks.type
constexpr int kTypeBookmark = 1;
constexpr int kTypeFolder = 2;

struct CRoot {
    const char* pszName;
    FolderRole role;
};
// In the order of their positions in the places root, as kTreeQuery numbers
// their guids.
constexpr CRoot kRoots[] = {
    {"Bookmarks Menu", FolderRole::menu},
    {"Bookmarks Toolbar", FolderRole::toolbar},
    {"Other Bookmarks", FolderRole::other},
    {"Mobile Bookmarks", FolderRole::mobile},
};

// The links first, each made into its anchor at once (those of the tags
// too, which no root reaches and which go again): bookmarks with an address
// that is no query. The cuts leave one byte more than a title or an address
// keeps, so that what is too long is known to be.
constexpr char kLinkQuery[] =
    "SELECT b.id, substr(b.title, 1, 8193), substr(p.url, 1, 65537), p.last_visit_date"
    " FROM moz_bookmarks AS b JOIN moz_places AS p ON p.id = b.fk"
    " WHERE b.type = 1 AND p.url <> '' AND substr(p.url, 1, 6) <> 'place:'"
    " ORDER BY b.id";
// Then the tree, with nothing of the bookmarks' texts but the folders' names
// (few), and the roots by their guids.
constexpr char kTreeQuery[] =
    "SELECT id, type, parent, position, dateAdded,"
    " CASE guid WHEN 'menu________' THEN 1 WHEN 'toolbar_____' THEN 2"
    " WHEN 'unfiled_____' THEN 3 WHEN 'mobile______' THEN 4 ELSE 0 END,"
    " CASE WHEN type = 2 THEN substr(title, 1, 8193) END"
    " FROM moz_bookmarks";

struct CRow {
    std::int64_t nId = 0;
    std::int64_t nParent = 0;
    std::int64_t nPosition = 0;
    std::int64_t nAdded = 0;
    int nType = 0;
    int nRoot = 0;          // 1 + the index in kRoots; 0 for any other row
    bool bNoLink = false;   // no address, or a query
    std::string strFolder;  // a folder's name
};

// Where a folder's items are being walked; its folder in the list is made
// when the first link in it is found.
struct CFrame {
    std::size_t nNext;  // the next of its items in the sorted rows
    std::size_t nEnd;
    std::string strName;
    FolderRole role;
    bool bFlat;        // nested too deep: its links sit in its parent's folder
    int nFolder = -2;  // -2: not made yet
};

// The links' anchors by bookmark id, each taken by the walk when it comes to it.
using LinkIndex = std::vector<std::pair<std::int64_t, std::unique_ptr<CAnchor>>>;

class CPlacesWalk {
  public:
    CPlacesWalk(std::vector<CRow>& rows, CReferences& refs, LinkIndex& links)
        : m_rows(rows), m_refs(refs), m_links(links) {
        m_visited.assign(rows.size(), false);
    }

    // Every link under the folder at row nRow.
    void WalkRoot(std::size_t nRow, const char* pszName, FolderRole role) {
        Enter(nRow, pszName, role);
        while (!m_frames.empty()) {
            CFrame& frame = m_frames.back();
            if (frame.nNext == frame.nEnd) {
                m_frames.pop_back();
                continue;
            }
            const std::size_t n = frame.nNext++;
            const CRow& row = m_rows[n];
            if (row.nType == kTypeFolder)
                Enter(n, row.strFolder, FolderRole::plain);
            else if (row.nType == kTypeBookmark)
                AddLink(row);
        }
    }

  private:
    void Enter(std::size_t nRow, std::string strName, FolderRole role) {
        // A folder reached a second time (a damaged tree) is not walked again.
        if (m_visited[nRow]) return;
        m_visited[nRow] = true;
        const std::int64_t nId = m_rows[nRow].nId;
        auto first =
            std::lower_bound(m_rows.begin(), m_rows.end(), nId,
                             [](const CRow& row, std::int64_t n) { return row.nParent < n; });
        auto last = std::upper_bound(first, m_rows.end(), nId, [](std::int64_t n, const CRow& row) {
            return n < row.nParent;
        });
        const bool bFlat =
            m_frames.size() >= static_cast<std::size_t>(CReferences::kMaxFolderDepth);
        m_frames.push_back({static_cast<std::size_t>(first - m_rows.begin()),
                            static_cast<std::size_t>(last - m_rows.begin()), std::move(strName),
                            role, bFlat});
    }

    int CurrentFolder() {
        int nParent = -1;
        for (CFrame& frame : m_frames) {
            if (frame.nFolder == -2)
                frame.nFolder =
                    frame.bFlat ? nParent : m_refs.AddFolder(frame.strName, nParent, frame.role);
            nParent = frame.nFolder;
        }
        return nParent;
    }

    // A bookmark without an address, or a query, has no anchor.
    void AddLink(const CRow& row) {
        auto it = std::lower_bound(
            m_links.begin(), m_links.end(), row.nId,
            [](const LinkIndex::value_type& link, std::int64_t n) { return link.first < n; });
        if (it == m_links.end() || it->first != row.nId || it->second == nullptr) return;
        m_refs.AddStoreAnchor(std::move(it->second), CurrentFolder(),
                              MicrosecondsToTime(row.nAdded));
    }

    std::vector<CRow>& m_rows;
    CReferences& m_refs;
    LinkIndex& m_links;
    std::vector<bool> m_visited;
    std::vector<CFrame> m_frames;
};

std::string SqliteError(CSqliteDb& db) {
    return "it cannot be read as Firefox bookmarks: " + db.ErrorText();
}

}  // namespace

StoreRead ReadPlaces(const std::string& strFile, CReferences* pRefs, std::string* pstrError) {
    CPrivateCopy copy;
    std::string strWhy;
    if (!copy.Make(strFile, {"-wal", "-journal"}, kMaxStore, &strWhy)) {
        *pstrError = "it cannot be read as Firefox bookmarks: " + strWhy;
        return StoreRead::failed;
    }
    CSqliteDb db;
    if (db.OpenUntrusted(copy.Path(), kMaxText) != SQLITE_OK) {
        *pstrError = SqliteError(db);
        return StoreRead::failed;
    }
    long long nTables = 0;
    if (db.QueryInt("SELECT count(*) FROM sqlite_master WHERE type = 'table'"
                    " AND name IN ('moz_bookmarks', 'moz_places')",
                    &nTables) != SQLITE_OK) {
        *pstrError = SqliteError(db);
        return StoreRead::failed;
    }
    if (nTables != 2) return StoreRead::notStore;

    LinkIndex links;
    {
        CSqliteStatement stmt;
        if (stmt.Prepare(db, kLinkQuery) != SQLITE_OK) {
            *pstrError = SqliteError(db);
            return StoreRead::failed;
        }
        int nRc;
        while ((nRc = stmt.Step()) == SQLITE_ROW) {
            auto pAnchor = std::make_unique<CAnchor>();
            SetStoreTitle(pAnchor.get(), stmt.ColumnText(1));
            SetStoreURL(pAnchor.get(), stmt.ColumnText(2));
            pAnchor->m_tLastVisit = MicrosecondsToTime(stmt.ColumnInt64(3));
            links.emplace_back(stmt.ColumnInt64(0), std::move(pAnchor));
        }
        if (nRc != SQLITE_DONE) {
            *pstrError = SqliteError(db);
            return StoreRead::failed;
        }
    }
    std::vector<CRow> rows;
    {
        CSqliteStatement stmt;
        if (stmt.Prepare(db, kTreeQuery) != SQLITE_OK) {
            *pstrError = SqliteError(db);
            return StoreRead::failed;
        }
        int nRc;
        while ((nRc = stmt.Step()) == SQLITE_ROW) {
            CRow row;
            row.nId = stmt.ColumnInt64(0);
            row.nType = static_cast<int>(stmt.ColumnInt64(1));
            row.nParent = stmt.ColumnInt64(2);
            row.nPosition = stmt.ColumnInt64(3);
            row.nAdded = stmt.ColumnInt64(4);
            row.nRoot = static_cast<int>(stmt.ColumnInt64(5));
            if (row.nType == kTypeFolder) row.strFolder = stmt.ColumnText(6);
            rows.push_back(std::move(row));
        }
        if (nRc != SQLITE_DONE) {
            *pstrError = SqliteError(db);
            return StoreRead::failed;
        }
    }
    db.Close();
    copy.Remove();

    // Each folder's items together, by position.
    std::sort(rows.begin(), rows.end(), [](const CRow& a, const CRow& b) {
        if (a.nParent != b.nParent) return a.nParent < b.nParent;
        if (a.nPosition != b.nPosition) return a.nPosition < b.nPosition;
        return a.nId < b.nId;
    });
    CPlacesWalk walk(rows, *pRefs, links);
    for (std::size_t nRoot = 0; nRoot < std::size(kRoots); ++nRoot) {
        auto it = std::find_if(rows.begin(), rows.end(), [&](const CRow& row) {
            return row.nType == kTypeFolder && row.nRoot == static_cast<int>(nRoot) + 1;
        });
        if (it != rows.end())
            walk.WalkRoot(static_cast<std::size_t>(it - rows.begin()), kRoots[nRoot].pszName,
                          kRoots[nRoot].role);
    }
    pRefs->SetSource(AnchorSource::firefox);
    return StoreRead::done;
}
