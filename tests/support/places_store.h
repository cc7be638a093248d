// A Firefox places.sqlite made by a test: the tables and columns of Firefox's
// schema that bookmarks live in (moz_places, moz_bookmarks), the places root
// and its five roots under their fixed guids, and bookmarks, folders and
// separators added in order (each at the next position of its folder).
// The connection stays open until the store goes, as a running Firefox
// keeps it: in WAL mode nothing is checkpointed into the file meanwhile.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>

class CPlacesStore {
  public:
    enum class Journal { wal, rollback };
    // The roots' ids, as a new profile has them.
    static constexpr int kMenu = 2;
    static constexpr int kToolbar = 3;
    static constexpr int kTags = 4;
    static constexpr int kUnfiled = 5;
    static constexpr int kMobile = 6;

    CPlacesStore(const std::string& strPath, Journal journal);
    ~CPlacesStore();
    CPlacesStore(const CPlacesStore&) = delete;
    CPlacesStore& operator=(const CPlacesStore&) = delete;

    // Times in microseconds since 1970, as Firefox keeps them. Returns the id.
    int AddFolder(int nParent, const std::string& strTitle, std::int64_t nAdded = 0);
    int AddBookmark(int nParent, const std::string& strURL, const std::string& strTitle,
                    std::int64_t nAdded, std::optional<std::int64_t> nLastVisit = std::nullopt);
    void AddSeparator(int nParent);
    // Runs statements of the test's own (BEGIN, PRAGMA, a hostile row).
    void Exec(const std::string& strSql);
    sqlite3* Handle() const { return m_pDb; }

  private:
    int Insert(int nType, std::optional<std::int64_t> nPlace, int nParent, const char* pszTitle,
               std::int64_t nAdded, const std::string& strGuid);

    sqlite3* m_pDb = nullptr;
    int m_nNext = 7;  // the next item's id; also makes unique guids
};
