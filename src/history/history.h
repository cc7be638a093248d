// CHistory: the per-link memory between runs, one SQLite file.
//
// Rules:
// - The file holds one row per link (CHistoryRow), keyed by the URL as the
//   anchor file gives it. It is marked as ours by its application id, and its
//   schema version is PRAGMA user_version; Open brings an older file up to
//   the current version step by step, and refuses a newer one without
//   writing to it.
// - Lookup answers from the rows as they were when the history was opened:
//   they are read once at Open into a hash map (the whole file is read then
//   anyway, to check it). So a link that appears twice in the anchor file is
//   compared with the same row both times, and Record never changes what
//   Lookup says during a run. At 100,000 links a lookup there costs about a
//   sixth of a prepared SELECT, for some 40 MB and a fifth of a second at
//   Open (bench/history_bench.cpp).
// - Record writes through one prepared statement inside a transaction that
//   is committed once it is half a second old, checked at each Record and at
//   FlushIfDue, which the run calls from a timer of its own when answers can
//   be far apart. So a kill -9 loses at most the links of about the last
//   second. Flush and Close commit the rest. The journal is WAL with
//   synchronous=NORMAL: a commit survives the end of the process; a power
//   failure may lose the last commits, never the file's consistency.
// - One run at a time: the file is held with SQLite's exclusive locking
//   mode, which takes the file's write lock (a POSIX advisory lock) at Open
//   and keeps it until Close. The lock is tried once, with no busy handler,
//   so a file held by another run is refused at once ("Another run is using
//   the history ..."), never waited for; it is the only lock there is, so no
//   two runs can wait for each other; the kernel drops it with the process,
//   so a killed run leaves none behind. Nothing here opens the file beside
//   SQLite (closing such a descriptor would drop SQLite's locks).
// - A file that is not a database or is damaged (SQLite says so at Open, or
//   its check finds faults) is moved aside with its journal files to
//   "<name>.corrupt-<YYYYMMDD-HHMMSS>" and a new history begun. Busy, newer,
//   foreign and unreadable files are never moved nor written.
// - Failures of writing during a run go to Error() and the trace; the run goes
//   on without them (the page never depends on the history being written).
#pragma once

#include <chrono>
#include <string>
#include <unordered_map>

#include "history/history_row.h"
#include "history/sqlite_db.h"
#include "history/sqlite_statement.h"

class CHistory {
  public:
    enum class OpenResult {
        opened,     // ready; no message
        recreated,  // ready, a damaged file was moved aside; the message says where
        busy,       // another run holds it
        newer,      // written by a newer Linkpeek; left as it is
        foreign,    // a database that is not a history; left as it is
        failed,     // the directory or the file cannot be made, opened or written
    };

    CHistory() = default;
    ~CHistory() { Close(); }  // commits what was recorded
    CHistory(const CHistory&) = delete;
    CHistory& operator=(const CHistory&) = delete;

    // Beside $LINKPEEK_INI when that is set (<its directory>/history.sqlite3),
    // else $XDG_DATA_HOME/linkpeek/history.sqlite3, else
    // ~/.local/share/linkpeek/history.sqlite3.
    static std::string DefaultPath();
    static bool IsUsable(OpenResult result) {
        return result == OpenResult::opened || result == OpenResult::recreated;
    }

    // Opens the history at strPath, making its directory and the file as
    // needed. *pstrMessage receives plain text for the user: empty when the
    // history opened as it was, else what happened or why it cannot be used.
    OpenResult Open(const std::string& strPath, std::string* pstrMessage);
    bool IsOpen() const { return m_db.IsOpen(); }
    const std::string& Path() const { return m_strPath; }

    // The link's row as it was at Open; nullptr for a link not seen before.
    const CHistoryRow* Lookup(const std::string& strURL) const;
    std::size_t Count() const { return m_rows.size(); }  // rows at Open

    // Keeps the row of a link (replacing the one it had). False when it could
    // not be written (Error says why).
    bool Record(const std::string& strURL, const CHistoryRow& row);
    // Commits when the open batch is due; cheap otherwise.
    bool FlushIfDue();
    // Commits every row recorded so far.
    bool Flush();
    // Commits and closes; the WAL is folded into the file and removed. False
    // when the last rows could not be committed.
    bool Close();

    // The last failure to write, in plain text; empty when there was none.
    const std::string& Error() const { return m_strError; }

  private:
    OpenResult OpenFile(std::string* pstrMessage, std::string* pstrDamage);
    OpenResult Refuse(OpenResult result, std::string strMessage, std::string* pstrMessage);
    int LoadRows();  // an SQLite result code
    bool Fail(const char* pszWhat);

    std::string m_strPath;
    CSqliteDb m_db;  // declared before the statement, so it is closed after it
    CSqliteStatement m_stmtRecord;
    std::unordered_map<std::string, CHistoryRow> m_rows;  // as at Open
    bool m_bInBatch = false;
    std::chrono::steady_clock::time_point m_tBatchStart;
    std::string m_strError;
};
