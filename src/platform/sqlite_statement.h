// CSqliteStatement: one prepared statement, finalized with its owner (always
// before its connection closes). Every value goes in through a bound
// parameter, never as text pasted into the statement.
// - Parameters count from 1, as SQLite counts them; columns from 0.
// - A failed bind is kept, and the next Step returns it without stepping,
//   so a value that could not be bound is never written as NULL.
// - Reset makes the statement ready for the next row and clears the bindings.
#pragma once

#include <cstdint>
#include <string>

struct sqlite3_stmt;
class CSqliteDb;

class CSqliteStatement {
  public:
    CSqliteStatement() = default;
    ~CSqliteStatement() { Finalize(); }
    CSqliteStatement(const CSqliteStatement&) = delete;
    CSqliteStatement& operator=(const CSqliteStatement&) = delete;

    int Prepare(CSqliteDb& db, const char* pszSql);
    void Finalize();
    bool IsPrepared() const { return m_pStmt != nullptr; }

    void BindText(int n, const std::string& str);
    // NULL for an empty text or for the value that means "none".
    void BindTextOrNull(int n, const std::string& str);
    void BindInt64(int n, std::int64_t nValue);
    void BindInt64OrNull(int n, std::int64_t nValue, std::int64_t nNone);

    // SQLITE_ROW, SQLITE_DONE, or the failure (also a kept bind failure).
    int Step();
    void Reset();

    bool IsNull(int n) const;
    // "" for NULL.
    std::string ColumnText(int n) const;
    // nNull for NULL.
    std::int64_t ColumnInt64(int n, std::int64_t nNull = 0) const;

  private:
    void Keep(int nRc);

    sqlite3_stmt* m_pStmt = nullptr;
    int m_nBindRc = 0;  // the first failed bind since the last Reset
};
