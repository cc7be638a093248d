/*
 * Builds a small bookmarks database through the SQLite C API. The constructor opens the file, sets
 * the journal mode and then creates the tables and roots. Folders, separators and bookmarks all
 * end in Insert, which takes the next id from m_nNext and appends the row to its parent. A
 * bookmark first creates or shares a row in moz_places, and its own row points there through fk.
 */
#include "support/places_store.h"

#include <gtest/gtest.h>

namespace {

// The rows at the end take ids 1 to 6, which is why m_nNext starts at 7. ON CONFLICT (url) in
// AddBookmark relies on the unique index on url. Nothing says IF NOT EXISTS, so the file must not
// hold these tables yet.
constexpr char kSchema[] =
    "CREATE TABLE moz_places (id INTEGER PRIMARY KEY, url LONGVARCHAR, title LONGVARCHAR,"
    " rev_host LONGVARCHAR, visit_count INTEGER DEFAULT 0, hidden INTEGER DEFAULT 0 NOT NULL,"
    " typed INTEGER DEFAULT 0 NOT NULL, frecency INTEGER DEFAULT -1 NOT NULL,"
    " last_visit_date INTEGER, guid TEXT, foreign_count INTEGER DEFAULT 0 NOT NULL,"
    " url_hash INTEGER DEFAULT 0 NOT NULL, description TEXT, preview_image_url TEXT,"
    " site_name TEXT, origin_id INTEGER, recalc_frecency INTEGER NOT NULL DEFAULT 0,"
    " alt_frecency INTEGER, recalc_alt_frecency INTEGER NOT NULL DEFAULT 0);"
    "CREATE TABLE moz_bookmarks (id INTEGER PRIMARY KEY, type INTEGER, fk INTEGER DEFAULT NULL,"
    " parent INTEGER, position INTEGER, title LONGVARCHAR, keyword_id INTEGER,"
    " folder_type TEXT, dateAdded INTEGER, lastModified INTEGER, guid TEXT,"
    " syncStatus INTEGER NOT NULL DEFAULT 0, syncChangeCounter INTEGER NOT NULL DEFAULT 1);"
    "CREATE INDEX moz_bookmarks_itemindex ON moz_bookmarks (fk, type);"
    "CREATE INDEX moz_bookmarks_parentindex ON moz_bookmarks (parent, position);"
    "CREATE UNIQUE INDEX moz_bookmarks_guid_uniqueindex ON moz_bookmarks (guid);"
    "CREATE UNIQUE INDEX moz_places_url_uniqueindex ON moz_places (url);"
    "INSERT INTO moz_bookmarks (id, type, parent, position, title, dateAdded, guid) VALUES"
    " (1, 2, 0, 0, '', 0, 'root________'), (2, 2, 1, 0, 'menu', 0, 'menu________'),"
    " (3, 2, 1, 1, 'toolbar', 0, 'toolbar_____'), (4, 2, 1, 2, 'tags', 0, 'tags________'),"
    " (5, 2, 1, 3, 'unfiled', 0, 'unfiled_____'), (6, 2, 1, 4, 'mobile', 0, 'mobile______');";

// ASSERT_TRUE returns only from this function, so the caller runs on after a failure.
void Check(sqlite3* pDb, int nRc) {
    ASSERT_TRUE(nRc == SQLITE_OK || nRc == SQLITE_DONE || nRc == SQLITE_ROW) << sqlite3_errmsg(pDb);
}

}  // namespace

CPlacesStore::CPlacesStore(const std::string& strPath, Journal journal) {
    Check(m_pDb, sqlite3_open(strPath.c_str(), &m_pDb));
    // The mode is set before the schema, so in WAL mode the tables themselves go to the log too.
    Exec(journal == Journal::wal ? "PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0"
                                 : "PRAGMA journal_mode = DELETE");
    Exec(kSchema);
}

CPlacesStore::~CPlacesStore() {
    sqlite3_close(m_pDb);
}

void CPlacesStore::Exec(const std::string& strSql) {
    Check(m_pDb, sqlite3_exec(m_pDb, strSql.c_str(), nullptr, nullptr, nullptr));
}

// The position is the number of children the parent already has, counted inside the INSERT: a
// third item in a folder sees two rows and gets 2.
int CPlacesStore::Insert(int nType, std::optional<std::int64_t> nPlace, int nParent,
                         const char* pszTitle, std::int64_t nAdded, const std::string& strGuid) {
    sqlite3_stmt* pStmt = nullptr;
    Check(m_pDb,
          sqlite3_prepare_v2(m_pDb,
                             "INSERT INTO moz_bookmarks (id, type, fk, parent, position, title,"
                             " dateAdded, lastModified, guid) VALUES (?1, ?2, ?3, ?4,"
                             " (SELECT count(*) FROM moz_bookmarks WHERE parent = ?4), ?5, ?6, ?6,"
                             " ?7)",
                             -1, &pStmt, nullptr));
    const int nId = m_nNext++;
    sqlite3_bind_int(pStmt, 1, nId);
    sqlite3_bind_int(pStmt, 2, nType);
    // A parameter left unbound is NULL in SQLite, so folders and separators get no fk.
    if (nPlace) sqlite3_bind_int64(pStmt, 3, *nPlace);
    sqlite3_bind_int(pStmt, 4, nParent);
    if (pszTitle != nullptr) sqlite3_bind_text(pStmt, 5, pszTitle, -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(pStmt, 6, nAdded);
    sqlite3_bind_text(pStmt, 7, strGuid.c_str(), -1, SQLITE_TRANSIENT);
    Check(m_pDb, sqlite3_step(pStmt));
    sqlite3_finalize(pStmt);
    return nId;
}

int CPlacesStore::AddFolder(int nParent, const std::string& strTitle, std::int64_t nAdded) {
    // The guid is built before Insert advances m_nNext, so its number equals the returned id: a
    // folder added first is folder7 with id 7.
    return Insert(2, std::nullopt, nParent, strTitle.c_str(), nAdded,
                  "folder" + std::to_string(m_nNext));
}

void CPlacesStore::AddSeparator(int nParent) {
    Insert(3, std::nullopt, nParent, nullptr, 0, "separator" + std::to_string(m_nNext));
}

int CPlacesStore::AddBookmark(int nParent, const std::string& strURL, const std::string& strTitle,
                              std::int64_t nAdded, std::optional<std::int64_t> nLastVisit) {
    // A second bookmark of the same address raises foreign_count from 1 to 2 and keeps the first
    // title, visit time and guid.
    sqlite3_stmt* pStmt = nullptr;
    // One place per address, as Firefox keeps it.
    Check(m_pDb, sqlite3_prepare_v2(m_pDb,
                                    "INSERT INTO moz_places (url, title, last_visit_date, guid,"
                                    " foreign_count) VALUES (?1, ?2, ?3, ?4, 1) ON CONFLICT (url)"
                                    " DO UPDATE SET foreign_count = foreign_count + 1",
                                    -1, &pStmt, nullptr));
    sqlite3_bind_text(pStmt, 1, strURL.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(pStmt, 2, strTitle.c_str(), -1, SQLITE_TRANSIENT);
    if (nLastVisit) sqlite3_bind_int64(pStmt, 3, *nLastVisit);
    // SQLITE_TRANSIENT makes SQLite copy the text, as this temporary string is gone after the
    // statement.
    sqlite3_bind_text(pStmt, 4, ("place" + std::to_string(m_nNext)).c_str(), -1, SQLITE_TRANSIENT);
    Check(m_pDb, sqlite3_step(pStmt));
    sqlite3_finalize(pStmt);
    sqlite3_int64 nPlace = 0;
    // Looked up by address, since the statement above may have updated an older row instead of
    // inserting one.
    Check(m_pDb, sqlite3_prepare_v2(m_pDb, "SELECT id FROM moz_places WHERE url = ?1", -1, &pStmt,
                                    nullptr));
    sqlite3_bind_text(pStmt, 1, strURL.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(pStmt) == SQLITE_ROW) nPlace = sqlite3_column_int64(pStmt, 0);
    sqlite3_finalize(pStmt);
    return Insert(1, nPlace, nParent, strTitle.c_str(), nAdded,
                  "bookmark" + std::to_string(m_nNext));
}
