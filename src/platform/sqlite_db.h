// CSqliteDb: one connection to an SQLite database, closed with its owner.
// Results are SQLite's result codes (SQLITE_OK, SQLITE_BUSY, ...); ErrorText
// has the connection's own words for the last failure.
#pragma once

#include <string>

struct sqlite3;

class CSqliteDb {
  public:
    CSqliteDb() = default;
    ~CSqliteDb() { Close(); }
    CSqliteDb(const CSqliteDb&) = delete;
    CSqliteDb& operator=(const CSqliteDb&) = delete;

    // Opens for reading and writing, creating the file when it is missing.
    // SQLite reads the file only at the first statement, so a file that is
    // not a database shows there, not here.
    int Open(const std::string& strPath);
    // Opens an existing database whose content may come from anywhere (a
    // private copy of another program's file) to read it: no file is made,
    // SQLite's defensive settings are on (no trigger or view runs, no
    // function of the schema's own, cells are checked), a text or blob longer
    // than nMaxLength fails its statement, and closing writes no log back.
    // It may still recover the copy from the log or journal beside it.
    int OpenUntrusted(const std::string& strPath, int nMaxLength);
    // Every statement of the connection must be finalized before.
    void Close();
    bool IsOpen() const { return m_pDb != nullptr; }

    // Runs statements that return nothing wanted (pragmas, BEGIN, COMMIT).
    // Only for the program's own fixed texts: nothing from outside goes in here.
    int Exec(const char* pszSql);
    // The first column of the first row of a statement of our own, as text.
    int QueryText(const char* pszSql, std::string* pstrValue);
    int QueryInt(const char* pszSql, long long* pnValue);

    // True when the connection could not get write access to the file.
    bool IsReadOnly() const;
    // Inside an explicit transaction (BEGIN was run and not yet ended).
    bool InTransaction() const;
    // The last failure in the connection's words ("database is locked").
    std::string ErrorText() const;
    // errno of the last failed system call under SQLite, 0 when none.
    int SystemError() const;

    sqlite3* Handle() const { return m_pDb; }

  private:
    sqlite3* m_pDb = nullptr;
};
