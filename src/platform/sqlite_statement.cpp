/*
 * Runs one prepared statement through its cycle: Prepare, bind, Step until the rows end, read
 * columns between steps, then Reset for the next round. The binds return nothing; their first
 * failure is stored and comes out of Step. Column values are copied out, so they outlive the next
 * Step.
 */
#include "platform/sqlite_statement.h"

#include <sqlite3.h>

#include "platform/sqlite_db.h"

int CSqliteStatement::Prepare(CSqliteDb& db, const char* pszSql) {
    Finalize();
    // Kept for the whole run: one statement serves every link.
    return sqlite3_prepare_v3(db.Handle(), pszSql, -1, SQLITE_PREPARE_PERSISTENT, &m_pStmt,
                              nullptr);
}

void CSqliteStatement::Finalize() {
    if (m_pStmt == nullptr) return;
    sqlite3_finalize(m_pStmt);
    m_pStmt = nullptr;
    m_nBindRc = SQLITE_OK;
}

void CSqliteStatement::Keep(int nRc) {
    // The first failure wins: if parameter 1 gives SQLITE_TOOBIG and parameter 2 then gives
    // SQLITE_RANGE, Step returns SQLITE_TOOBIG.
    if (nRc != SQLITE_OK && m_nBindRc == SQLITE_OK) m_nBindRc = nRc;
}

void CSqliteStatement::BindText(int n, const std::string& str) {
    // SQLITE_TRANSIENT: SQLite copies the text, so the caller's string may go.
    Keep(sqlite3_bind_text64(m_pStmt, n, str.data(), str.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

void CSqliteStatement::BindTextOrNull(int n, const std::string& str) {
    if (str.empty())
        Keep(sqlite3_bind_null(m_pStmt, n));
    else
        BindText(n, str);
}

void CSqliteStatement::BindInt64(int n, std::int64_t nValue) {
    Keep(sqlite3_bind_int64(m_pStmt, n, nValue));
}

void CSqliteStatement::BindInt64OrNull(int n, std::int64_t nValue, std::int64_t nNone) {
    // With nNone = -1, the value -1 is stored as NULL but 0 stays 0.
    if (nValue == nNone)
        Keep(sqlite3_bind_null(m_pStmt, n));
    else
        BindInt64(n, nValue);
}

int CSqliteStatement::Step() {
    if (m_nBindRc != SQLITE_OK) return m_nBindRc;
    return sqlite3_step(m_pStmt);
}

void CSqliteStatement::Reset() {
    sqlite3_reset(m_pStmt);
    // sqlite3_reset keeps the bound values, so without this a parameter left unbound would repeat
    // the previous row's value.
    sqlite3_clear_bindings(m_pStmt);
    m_nBindRc = SQLITE_OK;
}

bool CSqliteStatement::IsNull(int n) const {
    // Ask before ColumnText on the same column: SQLite leaves the type undefined after a
    // conversion.
    return sqlite3_column_type(m_pStmt, n) == SQLITE_NULL;
}

std::string CSqliteStatement::ColumnText(int n) const {
    // The text is fetched before its length, because the fetch may convert the value and change
    // its byte count.
    const unsigned char* psz = sqlite3_column_text(m_pStmt, n);
    if (psz == nullptr) return {};
    return std::string(reinterpret_cast<const char*>(psz),
                       static_cast<std::size_t>(sqlite3_column_bytes(m_pStmt, n)));
}

std::int64_t CSqliteStatement::ColumnInt64(int n, std::int64_t nNull) const {
    if (IsNull(n)) return nNull;
    return sqlite3_column_int64(m_pStmt, n);
}
