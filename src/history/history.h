// CHistory: the per-link memory between runs, one SQLite file.
//
// Rules:
// - The file holds one row per link (CHistoryRow), keyed by the URL as the
//   anchor file gives it. It is marked as ours by its application id, and its
//   schema version is PRAGMA user_version; Open brings an older file up to
//   the current version step by step, and refuses a newer one without
//   writing to it (so a build before version 2 refuses a file this one has
//   written, with its message, rather than drop the columns it does not
//   know from every row it replaces). A file of version 1 reads with the
//   newer columns empty.
// - Lookup answers with the row as it was when the history was opened. The
//   rows stay in the file: the writer thread reads each one when the run
//   asks for it ahead (Prefetch, some links before it is taken, under a key
//   of the run's choosing), so the run finds it ready when the link's answer
//   comes and memory does not grow with the history. A link that appears
//   more than once in the anchor file (named in SetRepeated) keeps its row
//   as at Open for each appearance, although the first appearance's Record
//   has replaced it in the file.
// - Record hands the row to a writer thread of the history's own and returns
//   at once, so SQLite's work never holds up the run. The writer looks for
//   what has come every millisecond and writes it through one prepared
//   statement inside a transaction that it commits once it is half a second
//   old; so a kill -9 loses at most the links of about the last second. From
//   Open to Close the database is the writer's, and Lookup's when it asks
//   for a row the writer has not read yet (one mutex). Flush waits until
//   every row recorded so far is committed; Close commits the rest and ends
//   the writer. The journal is WAL with synchronous=NORMAL: a commit survives
//   the end of the process; a power failure may lose the last commits, never
//   the file's consistency.
// - One run at a time: the file is held with SQLite's exclusive locking
//   mode, which takes the file's write lock (a POSIX advisory lock) at Open
//   and keeps it until Close. The lock is tried once, with no busy handler,
//   so a file held by another run is refused at once ("Another run is using
//   the history ..."), never waited for; it is the only lock there is, so no
//   two runs can wait for each other; the kernel drops it with the process,
//   so a killed run leaves none behind. Nothing here opens the file beside
//   SQLite (closing such a descriptor would drop SQLite's locks), except to
//   read the header of a file SQLite found damaged, once it has let go of it.
// - A history that is damaged (an SQLite file, not another program's, that
//   SQLite cannot read at Open or whose check finds faults) is moved aside
//   with its journal files to "<name>.corrupt-<YYYYMMDD-HHMMSS>" and a new
//   history begun. A file that is not an SQLite database at all (its first
//   16 bytes are not "SQLite format 3" and a NUL; an empty file is a new
//   database) is foreign. Busy, newer, foreign and unreadable files are
//   never moved nor written.
// - Another user's symbolic link in a shared directory is not followed
//   (CFile::IsThroughForeignLink): the history cannot be opened.
// - Failures of writing during a run go to Error() and the trace; the run goes
//   on without them (the page never depends on the history being written).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "history/history_row.h"
#include "platform/sqlite_db.h"
#include "platform/sqlite_statement.h"

class CHistory {
  public:
    enum class OpenResult {
        opened,     // ready; no message
        recreated,  // ready, a damaged file was moved aside; the message says where
        busy,       // another run holds it
        newer,      // written by a newer Linkpeek; left as it is
        foreign,    // a file that is not a history (no database, or another's); left as it is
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

    // The links of the run that appear more than once in its anchor file,
    // as std::hash of their URLs (in any order); before the first Prefetch.
    void SetRepeated(std::vector<std::size_t> hashes);
    // A row asked for ahead: the key (each key asked for once) and the link.
    struct CAsk {
        std::size_t nKey = 0;
        std::string strURL;
    };
    // Asks for the rows of links that Lookup will want (and takes the asks);
    // the writer reads them meanwhile. Each ask is answered by the Lookup
    // with its key.
    void Prefetch(std::vector<CAsk>* pAsks);
    // The link's row as it was at Open; nullptr for a link not seen before.
    // With the key of an ask, the row the writer read for it; without one,
    // or when the writer has not read it yet, the row is read here. The
    // pointer is good until the next Lookup.
    static constexpr std::size_t kNoKey = static_cast<std::size_t>(-1);
    const CHistoryRow* Lookup(const std::string& strURL, std::size_t nKey = kNoKey);
    std::size_t Count();  // rows in the history now

    // Keeps the row of a link (replacing the one it had). False once a row
    // could not be written (Error says why).
    bool Record(const std::string& strURL, CHistoryRow row);
    // Commits nothing: the writer commits by itself, half a second after a
    // batch began, so no caller needs to ask. False once a row could not be
    // written (the state Record would report).
    bool FlushIfDue();
    // Commits every row recorded so far.
    bool Flush();
    // Commits and closes; the WAL is folded into the file and removed. False
    // when the last rows could not be committed.
    bool Close();

    // The first failure to write, in plain text; empty when there was none.
    std::string Error() const;

  private:
    struct CRecorded {
        std::string strURL;
        CHistoryRow row;
        std::chrono::steady_clock::time_point tRecorded;
    };
    using CPending = std::vector<CRecorded>;
    using CFound = std::optional<CHistoryRow>;  // nullopt: no row

    OpenResult OpenFile(std::string* pstrMessage, std::string* pstrDamage);
    OpenResult Refuse(OpenResult result, std::string strMessage, std::string* pstrMessage);
    // The writer thread's side.
    void WriterLoop();
    CFound ReadRow(const std::string& strURL);
    void TakeRead();     // m_read into m_ready; under m_mutex
    bool WriterBegin();  // opens a batch
    void WriteRow(const std::string& strURL, const CHistoryRow& row);
    void Commit();
    void Fail(const char* pszWhat);

    std::string m_strPath;
    CSqliteDb m_db;  // declared before the statement, so it is closed after it
    CSqliteStatement m_stmtRecord;
    CSqliteStatement m_stmtLookup;
    std::optional<CHistoryRow> m_lastLookup;  // what Lookup points to
    // Rows read for asks and handed over, by key, with the keys whose row
    // Lookup read itself while the writer read it too (dropped when it comes):
    // the run's thread's own.
    std::unordered_map<std::size_t, CFound> m_ready;
    std::unordered_set<std::size_t> m_drop;

    std::thread m_writer;
    mutable std::mutex m_mutex;        // guards what follows
    std::condition_variable m_cvWork;  // to the writer: stop, or a flush is asked for
    std::condition_variable m_cvDone;  // from the writer: a flush is done
    std::vector<CAsk> m_asked;         // rows asked for, not yet taken by the writer
    std::vector<std::pair<std::size_t, CFound>> m_read;  // read by the writer, not yet taken
    std::mutex m_dbMutex;  // the database and m_kept: the writer's, and Lookup's when it reads
    CPending m_pending;    // recorded, not yet taken by the writer
    bool m_bStop = false;
    unsigned m_nFlushAsked = 0;  // flushes asked for, and done
    unsigned m_nFlushDone = 0;
    std::string m_strError;
    std::atomic<bool> m_bFailed{false};
    std::atomic<unsigned> m_nAsked{0};  // asks since the writer last took them
    // The writer's own.
    std::vector<std::size_t> m_repeated;             // sorted
    std::unordered_map<std::string, CFound> m_kept;  // repeated links' rows as at Open
    bool m_bInBatch = false;
    std::chrono::steady_clock::time_point m_tBatchStart;
};
