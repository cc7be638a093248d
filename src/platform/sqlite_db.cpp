/*
 * Holds one SQLite connection handle, which either open call fills and Close clears. Simple
 * statements go straight to SQLite, while the two queries prepare a local CSqliteStatement, step
 * it once and finalize it on return. Failures come back as result codes, and the questions about
 * state and errors have an answer even without a handle.
 */
#include "platform/sqlite_db.h"

#include <sqlite3.h>

#include "platform/sqlite_statement.h"

int CSqliteDb::Open(const std::string& strPath) {
    Close();
    // No mutex: the connection is used by the loop's thread only.
    int nRc =
        sqlite3_open_v2(strPath.c_str(), &m_pDb,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (nRc != SQLITE_OK) {
        // Even a failed open gives a handle (for its message); keep it until
        // the caller has read why.
        return nRc;
    }
    // Results now carry the detailed codes, such as SQLITE_BUSY_SNAPSHOT, so a test for plain
    // SQLITE_BUSY must mask with 0xFF first.
    sqlite3_extended_result_codes(m_pDb, 1);
    return SQLITE_OK;
}

int CSqliteDb::OpenUntrusted(const std::string& strPath, int nMaxLength) {
    Close();
    int nRc = sqlite3_open_v2(strPath.c_str(), &m_pDb, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                              nullptr);
    if (nRc != SQLITE_OK) return nRc;
    sqlite3_extended_result_codes(m_pDb, 1);
    sqlite3_db_config(m_pDb, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(m_pDb, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(m_pDb, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
    sqlite3_db_config(m_pDb, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
    sqlite3_db_config(m_pDb, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    sqlite3_limit(m_pDb, SQLITE_LIMIT_LENGTH, nMaxLength);
    return Exec("PRAGMA cell_size_check = ON");
}

void CSqliteDb::Close() {
    if (m_pDb == nullptr) return;
    // sqlite3_close refuses while a statement is unfinalized, and the pointer is cleared either
    // way, so finalizing has to come first.
    sqlite3_close(m_pDb);
    m_pDb = nullptr;
}

int CSqliteDb::Exec(const char* pszSql) {
    return sqlite3_exec(m_pDb, pszSql, nullptr, nullptr, nullptr);
}

int CSqliteDb::QueryText(const char* pszSql, std::string* pstrValue) {
    CSqliteStatement stmt;
    int nRc = stmt.Prepare(*this, pszSql);
    if (nRc != SQLITE_OK) return nRc;
    nRc = stmt.Step();
    if (nRc == SQLITE_ROW) {
        *pstrValue = stmt.ColumnText(0);
        return SQLITE_OK;
    }
    // No row is a success with an empty value, which the caller cannot tell from a row holding
    // NULL or "".
    pstrValue->clear();
    return nRc == SQLITE_DONE ? SQLITE_OK : nRc;
}

int CSqliteDb::QueryInt(const char* pszSql, long long* pnValue) {
    CSqliteStatement stmt;
    int nRc = stmt.Prepare(*this, pszSql);
    if (nRc != SQLITE_OK) return nRc;
    nRc = stmt.Step();
    if (nRc == SQLITE_ROW) {
        *pnValue = stmt.ColumnInt64(0);
        return SQLITE_OK;
    }
    *pnValue = 0;
    return nRc == SQLITE_DONE ? SQLITE_OK : nRc;
}

bool CSqliteDb::IsReadOnly() const {
    return m_pDb != nullptr && sqlite3_db_readonly(m_pDb, "main") == 1;
}

bool CSqliteDb::InTransaction() const {
    // BEGIN turns autocommit off. Some failures, such as a full disk, make SQLite roll back by
    // itself, and then this is false again.
    return m_pDb != nullptr && sqlite3_get_autocommit(m_pDb) == 0;
}

std::string CSqliteDb::ErrorText() const {
    return m_pDb != nullptr ? sqlite3_errmsg(m_pDb) : "out of memory";
}

int CSqliteDb::SystemError() const {
    return m_pDb != nullptr ? sqlite3_system_errno(m_pDb) : 0;
}
