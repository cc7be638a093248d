#include "history/history.h"

#include <fcntl.h>
#include <pwd.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>

#include "platform/clock.h"
#include "platform/file.h"
#include "platform/trace.h"

namespace {

constexpr long long kSchemaVersion = 2;
constexpr long long kApplicationId = 0x4C6E6B50;  // "LnkP": marks a file as a history
// A batch is committed once it is this old, so a kill loses well under a second.
constexpr auto kBatchAge = std::chrono::milliseconds(500);

// Moves everything of from to the end of to and leaves from empty; into an
// empty to the two trade places, so that from keeps the other's room.
template <typename T>
void MoveAppend(std::vector<T>& to, std::vector<T>& from) {
    if (to.empty()) {
        to.swap(from);
    } else {
        for (T& item : from)
            to.push_back(std::move(item));
    }
    from.clear();
}

constexpr const char* kCreateVersion1 =
    "CREATE TABLE link ("
    " url TEXT PRIMARY KEY NOT NULL,"  // as the anchor file gives it
    " first_seen INTEGER NOT NULL,"
    " last_check INTEGER NOT NULL,"
    " status INTEGER NOT NULL,"  // 0: no answer came
    " reason TEXT,"
    " final_url TEXT,"  // NULL: the check ended at the link itself
    " last_modified TEXT,"
    " etag TEXT,"
    " content_length INTEGER,"  // NULL: none; 0 is a length
    " validated INTEGER,"       // when the three above came; NULL: never
    " changed INTEGER,"
    " failing_since INTEGER,"
    " failures INTEGER NOT NULL"
    ") WITHOUT ROWID";  // the key is the table: no second copy of every URL

// Version 2: what tells whether the validators can be trusted, the page's
// text, and the kind of the current failures. A file of version 1 gets the
// columns empty: its rows read as links whose text was never read.
constexpr const char* kAddVersion2 =
    "ALTER TABLE link ADD COLUMN flags INTEGER;"  // kFlag* below; NULL: none
    "ALTER TABLE link ADD COLUMN kind_since INTEGER;"
    "ALTER TABLE link ADD COLUMN kind_checks INTEGER;"
    "ALTER TABLE link ADD COLUMN text_checked INTEGER;"   // NULL: no text read yet
    "ALTER TABLE link ADD COLUMN fingerprint_1 INTEGER;"  // the two halves, as bit patterns
    "ALTER TABLE link ADD COLUMN fingerprint_2 INTEGER;"
    "ALTER TABLE link ADD COLUMN title TEXT";

// The bits of flags: small facts of a row in one integer, most of them 0.
constexpr std::int64_t kFlagETagChanged = 1;        // at the latest check
constexpr std::int64_t kFlagETagChangedBefore = 2;  // at the check before
constexpr std::int64_t kFlagLastModifiedNow =
    4;                                // the latest Last-Modified was its answer's moment
constexpr std::int64_t kFlagCut = 8;  // the text is of the body's first bytes
constexpr int kKindShift = 4;         // 2 bits: CHistoryRow::FailureKind
constexpr std::int64_t kKindMask = 3;

constexpr const char* kColumns =
    "url, first_seen, last_check, status, reason, final_url, last_modified, etag,"
    " content_length, validated, changed, failing_since, failures,"
    " flags, kind_since, kind_checks, text_checked, fingerprint_1, fingerprint_2, title";
constexpr int kColumnCount = 20;

std::int64_t FlagsOf(const CHistoryRow& row) {
    std::int64_t n = static_cast<std::int64_t>(row.nETagChanges & 3u);
    if (row.bLastModifiedNow) n |= kFlagLastModifiedNow;
    if (row.bCut) n |= kFlagCut;
    n |= (static_cast<std::int64_t>(row.failureKind) & kKindMask) << kKindShift;
    return n;
}

void SetFlags(std::int64_t n, CHistoryRow* pRow) {
    pRow->nETagChanges = static_cast<unsigned>(n & (kFlagETagChanged | kFlagETagChangedBefore));
    pRow->bLastModifiedNow = (n & kFlagLastModifiedNow) != 0;
    pRow->bCut = (n & kFlagCut) != 0;
    const std::int64_t nKind = (n >> kKindShift) & kKindMask;
    pRow->failureKind = nKind <= static_cast<std::int64_t>(CHistoryRow::FailureKind::hostNotFound)
                            ? static_cast<CHistoryRow::FailureKind>(nKind)
                            : CHistoryRow::FailureKind::none;
}

// Takes a file from version nFrom to nFrom + 1, inside the opening
// transaction. A new schema version adds its step here.
int MigrateStep(CSqliteDb& db, long long nFrom) {
    switch (nFrom) {
        case 0:
            return db.Exec(kCreateVersion1);
        case 1:
            return db.Exec(kAddVersion2);
        default:
            return SQLITE_INTERNAL;
    }
}

bool IsDamage(int nRc) {
    int nPrimary = nRc & 0xff;
    return nPrimary == SQLITE_CORRUPT || nPrimary == SQLITE_NOTADB;
}

bool IsBusy(int nRc) {
    int nPrimary = nRc & 0xff;
    return nPrimary == SQLITE_BUSY || nPrimary == SQLITE_LOCKED;
}

std::string DirOf(const std::string& strPath) {
    auto pos = strPath.find_last_of('/');
    if (pos == std::string::npos) return ".";
    return pos == 0 ? std::string("/") : strPath.substr(0, pos);
}

bool Exists(const std::string& strPath) {
    struct stat st {};
    return lstat(strPath.c_str(), &st) == 0;
}

bool MakeDirs(const std::string& strDir) {
    struct stat st {};
    if (stat(strDir.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return true;
        errno = ENOTDIR;
        return false;
    }
    auto nSlash = strDir.find_last_of('/');
    if (nSlash != std::string::npos && nSlash > 0 && !MakeDirs(strDir.substr(0, nSlash)))
        return false;
    return mkdir(strDir.c_str(), 0700) == 0 || errno == EEXIST;
}

// What the first bytes of a file say it is. Read only once SQLite has let go
// of the file: closing a descriptor of our own drops the process's locks on it.
enum class Kind { unknown, notDatabase, foreign };

Kind ReadKind(const std::string& strPath) {
    const int fd = open(strPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return Kind::unknown;
    unsigned char header[100];
    std::size_t nHave = 0;
    while (nHave < sizeof header) {
        const ssize_t n = read(fd, header + nHave, sizeof header - nHave);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        nHave += static_cast<std::size_t>(n);
    }
    close(fd);
    // An empty file is a database not begun (SQLite begins it).
    if (nHave == 0) return Kind::unknown;
    constexpr char kMagic[] = "SQLite format 3";  // with its NUL: 16 bytes
    if (nHave < sizeof kMagic || std::memcmp(header, kMagic, sizeof kMagic) != 0)
        return Kind::notDatabase;
    if (nHave < 72) return Kind::unknown;
    // The application id, big-endian at offset 68: none, ours, or another program's.
    const long long nId = (static_cast<long long>(header[68]) << 24) | (header[69] << 16) |
                          (header[70] << 8) | header[71];
    return nId != 0 && nId != kApplicationId ? Kind::foreign : Kind::unknown;
}

// quick_check's answer, one fault a line under a heading: the first fault
// and how many more, on one line.
std::string FirstFault(const std::string& strCheck) {
    std::vector<std::string> faults;
    std::size_t nStart = 0;
    while (nStart < strCheck.size()) {
        std::size_t nEnd = strCheck.find('\n', nStart);
        if (nEnd == std::string::npos) nEnd = strCheck.size();
        std::string strLine = strCheck.substr(nStart, nEnd - nStart);
        if (!strLine.empty() && strLine.back() == '\r') strLine.pop_back();
        if (!strLine.empty() && !strLine.starts_with("*** ")) faults.push_back(strLine);
        nStart = nEnd + 1;
    }
    if (faults.empty()) return strCheck;
    std::string strFault = faults.front();
    if (faults.size() > 1) strFault += ", and " + std::to_string(faults.size() - 1) + " more";
    return strFault;
}

// The files SQLite keeps beside a database; they belong to it and go where it goes.
constexpr const char* kCompanions[] = {"-wal", "-shm", "-journal"};

// Renames the file and its companions to "<name>.corrupt-<YYYYMMDD-HHMMSS>"
// (with "-2", "-3", ... when that is taken). The companions must go with it:
// a new file beside an old WAL would take in its pages.
bool MoveAside(const std::string& strPath, std::string* pstrAside, int* pErr) {
    CalendarFields fields;
    LocalFields(CurrentTime(), &fields);
    char szStamp[32];
    std::snprintf(szStamp, sizeof szStamp, "%04d%02d%02d-%02d%02d%02d", fields.nYear,
                  fields.nMonth + 1, fields.nDay, fields.nHour, fields.nMinute, fields.nSecond);
    const std::string strBase = strPath + ".corrupt-" + szStamp;
    std::string strAside = strBase;
    auto Taken = [](const std::string& str) {
        if (Exists(str)) return true;
        for (const char* pszSuffix : kCompanions)
            if (Exists(str + pszSuffix)) return true;
        return false;
    };
    for (int n = 2; Taken(strAside); ++n)
        strAside = strBase + "-" + std::to_string(n);
    if (std::rename(strPath.c_str(), strAside.c_str()) != 0) {
        *pErr = errno;
        return false;
    }
    *pstrAside = strAside;
    for (const char* pszSuffix : kCompanions) {
        std::string strFrom = strPath + pszSuffix;
        if (Exists(strFrom) && std::rename(strFrom.c_str(), (strAside + pszSuffix).c_str()) != 0) {
            *pErr = errno;
            return false;
        }
    }
    return true;
}

}  // namespace

std::string CHistory::DefaultPath() {
    const char* psz = std::getenv("LINKPEEK_INI");
    if (psz != nullptr && *psz != '\0') {
        std::string strIni = psz;
        auto pos = strIni.find_last_of('/');
        if (pos == std::string::npos) return "history.sqlite3";
        return strIni.substr(0, pos + 1) + "history.sqlite3";
    }
    psz = std::getenv("XDG_DATA_HOME");
    if (psz != nullptr && *psz == '/') return std::string(psz) + "/linkpeek/history.sqlite3";
    psz = std::getenv("HOME");
    std::string strHome = psz != nullptr ? psz : "";
    if (strHome.empty()) {
        if (const passwd* pw = getpwuid(getuid())) strHome = pw->pw_dir;
    }
    return strHome + "/.local/share/linkpeek/history.sqlite3";
}

CHistory::OpenResult CHistory::Open(const std::string& strPath, std::string* pstrMessage) {
    Close();
    m_strPath = strPath;
    m_strError.clear();
    pstrMessage->clear();
    if (strPath.empty())
        return Refuse(OpenResult::failed, "No file is named for the history.", pstrMessage);
    if (CFile::IsThroughForeignLink(strPath)) {
        return Refuse(OpenResult::failed,
                      "The history " + strPath + " cannot be opened: it is " + CFile::kForeignLink,
                      pstrMessage);
    }
    std::string strDir = DirOf(strPath);
    if (!MakeDirs(strDir)) {
        return Refuse(
            OpenResult::failed,
            "The directory " + strDir + " for the history cannot be made: " + std::strerror(errno),
            pstrMessage);
    }

    std::string strDamage;
    OpenResult result = OpenFile(pstrMessage, &strDamage);
    if (strDamage.empty()) return result;
    // Only a history is moved aside: a file that is no SQLite database at
    // all (a page, the settings) or another program's database stays as it is.
    switch (ReadKind(strPath)) {
        case Kind::notDatabase:
            return Refuse(
                OpenResult::foreign,
                "The history " + strPath + " is not an SQLite database; it was left as it is.",
                pstrMessage);
        case Kind::foreign:
            return Refuse(OpenResult::foreign,
                          strPath + " is not a Linkpeek history; it was left as it is.",
                          pstrMessage);
        case Kind::unknown:
            break;
    }

    std::string strAside;
    int err = 0;
    if (!MoveAside(strPath, &strAside, &err)) {
        return Refuse(OpenResult::failed,
                      "The history " + strPath + " could not be read (" + strDamage +
                          ") and cannot be moved aside: " + std::strerror(err),
                      pstrMessage);
    }
    Trace("history: %s moved to %s (%s)", strPath.c_str(), strAside.c_str(), strDamage.c_str());
    std::string strDamageAgain;
    result = OpenFile(pstrMessage, &strDamageAgain);
    if (!strDamageAgain.empty()) {
        return Refuse(OpenResult::failed,
                      "The history " + strPath + " cannot be begun anew: " + strDamageAgain,
                      pstrMessage);
    }
    if (result != OpenResult::opened) return result;
    *pstrMessage = "The history " + strPath + " could not be read (" + strDamage +
                   "); it was moved to " + strAside + " and a new history begun.";
    return OpenResult::recreated;
}

CHistory::OpenResult CHistory::Refuse(OpenResult result, std::string strMessage,
                                      std::string* pstrMessage) {
    m_stmtLookup.Finalize();
    m_stmtRecord.Finalize();
    m_db.Close();  // a transaction still open ends without writing
    if (!strMessage.empty()) Trace("history: %s", strMessage.c_str());
    *pstrMessage = std::move(strMessage);
    return result;
}

// One attempt at the file as it is. A damaged file comes back as failed with
// *pstrDamage saying what is wrong, and nothing written to it.
CHistory::OpenResult CHistory::OpenFile(std::string* pstrMessage, std::string* pstrDamage) {
    const std::string& strPath = m_strPath;
    const std::string strCannot = "The history " + strPath + " cannot be opened: ";
    struct stat st {};
    if (stat(strPath.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return Refuse(OpenResult::failed, strCannot + std::strerror(EISDIR), pstrMessage);
        if (access(strPath.c_str(), R_OK | W_OK) != 0)
            return Refuse(OpenResult::failed, strCannot + std::strerror(errno), pstrMessage);
    }
    // SQLite makes the file, and its log beside it, in the directory; what it
    // says when it cannot is its last failed call's ("No such file or
    // directory"), not why.
    const std::string strDir = DirOf(strPath);
    if (faccessat(AT_FDCWD, strDir.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
        return Refuse(OpenResult::failed,
                      strCannot + "the directory " + strDir + " is not writable (" +
                          std::strerror(errno) + ")",
                      pstrMessage);
    }
    int nRc = m_db.Open(strPath);
    if (nRc != SQLITE_OK) {
        int err = m_db.SystemError();
        return Refuse(OpenResult::failed,
                      strCannot + (err != 0 ? std::strerror(err) : m_db.ErrorText()), pstrMessage);
    }
    if (m_db.IsReadOnly())
        return Refuse(OpenResult::failed, strCannot + std::strerror(EACCES), pstrMessage);

    // What a failed statement at Open means: held by another run, damaged, or
    // a plain failure to read or write.
    auto Failed = [&](int nRc) {
        if (IsBusy(nRc))
            return Refuse(OpenResult::busy, "Another run is using the history " + strPath,
                          pstrMessage);
        if (IsDamage(nRc)) {
            *pstrDamage = m_db.ErrorText();
            return Refuse(OpenResult::failed, "", pstrMessage);
        }
        // The system's words where a system call failed ("Permission denied").
        int err = m_db.SystemError();
        int nPrimary = nRc & 0xff;
        bool bSystem = err != 0 && (nPrimary == SQLITE_IOERR || nPrimary == SQLITE_CANTOPEN);
        return Refuse(OpenResult::failed,
                      strCannot + (bSystem ? std::strerror(err) : m_db.ErrorText()), pstrMessage);
    };

    // No busy handler: the lock is tried once. In exclusive locking mode the
    // write lock that BEGIN EXCLUSIVE takes is kept until the connection closes.
    sqlite3_busy_timeout(m_db.Handle(), 0);
    if ((nRc = m_db.Exec("PRAGMA locking_mode=EXCLUSIVE")) != SQLITE_OK) return Failed(nRc);
    if ((nRc = m_db.Exec("BEGIN EXCLUSIVE")) != SQLITE_OK) return Failed(nRc);

    long long nApplicationId = 0;
    long long nVersion = 0;
    long long nObjects = 0;
    if ((nRc = m_db.QueryInt("PRAGMA application_id", &nApplicationId)) != SQLITE_OK ||
        (nRc = m_db.QueryInt("PRAGMA user_version", &nVersion)) != SQLITE_OK ||
        (nRc = m_db.QueryInt("SELECT count(*) FROM sqlite_schema", &nObjects)) != SQLITE_OK)
        return Failed(nRc);
    // A database of another program stays as it is: a new one (no id, no
    // version, nothing in it) becomes a history, anything else is not ours.
    if (nApplicationId != kApplicationId && (nApplicationId != 0 || nVersion != 0 || nObjects != 0))
        return Refuse(OpenResult::foreign,
                      strPath + " is not a Linkpeek history; it was left as it is.", pstrMessage);
    if (nVersion > kSchemaVersion) {
        return Refuse(OpenResult::newer,
                      "The history " + strPath +
                          " was written by a newer Linkpeek (schema version " +
                          std::to_string(nVersion) + "); it was left as it is.",
                      pstrMessage);
    }
    if (nObjects > 0) {
        std::string strCheck;
        if ((nRc = m_db.QueryText("PRAGMA quick_check", &strCheck)) != SQLITE_OK)
            return Failed(nRc);
        if (strCheck != "ok") {
            *pstrDamage = FirstFault(strCheck);
            return Refuse(OpenResult::failed, "", pstrMessage);
        }
    }
    // Nothing is written before this point: the journal mode changes only outside a transaction.
    if ((nRc = m_db.Exec("COMMIT")) != SQLITE_OK) return Failed(nRc);
    std::string strMode;
    if ((nRc = m_db.QueryText("PRAGMA journal_mode=WAL", &strMode)) != SQLITE_OK)
        return Failed(nRc);
    if (strMode != "wal")
        return Refuse(OpenResult::failed, strCannot + "no write-ahead log (" + strMode + ")",
                      pstrMessage);
    if ((nRc = m_db.Exec("PRAGMA synchronous=NORMAL")) != SQLITE_OK) return Failed(nRc);
    // No checkpoint during a run: one in a commit would hold the database, and
    // with it a lookup the run waits for, through its fsync. The log is
    // checkpointed once, when the history is closed.
    if ((nRc = m_db.Exec("PRAGMA wal_autocheckpoint=0")) != SQLITE_OK) return Failed(nRc);
    // SQLite's page cache stays at its default (2 MiB): a large history is
    // read and written a page at a time by the writer, never held whole.

    if (nVersion < kSchemaVersion) {
        if ((nRc = m_db.Exec("BEGIN")) != SQLITE_OK) return Failed(nRc);
        for (long long n = nVersion; n < kSchemaVersion; ++n) {
            if ((nRc = MigrateStep(m_db, n)) != SQLITE_OK) return Failed(nRc);
        }
        // Our own constants: pragmas take no bound parameters.
        std::string strMark = "PRAGMA application_id=" + std::to_string(kApplicationId) +
                              "; PRAGMA user_version=" + std::to_string(kSchemaVersion);
        if ((nRc = m_db.Exec(strMark.c_str())) != SQLITE_OK) return Failed(nRc);
        if ((nRc = m_db.Exec("COMMIT")) != SQLITE_OK) return Failed(nRc);
    }

    std::string strSelect = std::string("SELECT ") + kColumns + " FROM link WHERE url = ?1";
    if ((nRc = m_stmtLookup.Prepare(m_db, strSelect.c_str())) != SQLITE_OK) return Failed(nRc);
    std::string strInsert = std::string("INSERT OR REPLACE INTO link (") + kColumns + ") VALUES (";
    for (int n = 1; n <= kColumnCount; ++n)
        strInsert += (n > 1 ? ", ?" : "?") + std::to_string(n);
    strInsert += ")";
    if ((nRc = m_stmtRecord.Prepare(m_db, strInsert.c_str())) != SQLITE_OK) return Failed(nRc);
    m_bStop = false;
    m_bFailed = false;
    m_strError.clear();
    m_writer = std::thread([this] { WriterLoop(); });
    return OpenResult::opened;
}

void CHistory::SetRepeated(std::vector<std::size_t> hashes) {
    std::sort(hashes.begin(), hashes.end());
    std::lock_guard<std::mutex> lock(m_mutex);
    m_repeated = std::move(hashes);
}

// No wake-up: the writer looks for asks often enough while a run goes on,
// and a run must not pay a system call for each link.
void CHistory::Prefetch(std::vector<CAsk>* pAsks) {
    if (!m_writer.joinable() || pAsks->empty()) {
        pAsks->clear();
        return;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_nAsked += static_cast<unsigned>(pAsks->size());
    MoveAppend(m_asked, *pAsks);
}

void CHistory::TakeRead() {
    for (auto& [nKey, found] : m_read) {
        if (m_drop.erase(nKey) == 0) m_ready.emplace(nKey, std::move(found));
    }
    m_read.clear();
}

// A row the writer has not read yet is read here: waiting for the writer
// would cost more than reading. Its answer to the ask, if it is reading it
// now, is then dropped.
const CHistoryRow* CHistory::Lookup(const std::string& strURL, std::size_t nKey) {
    m_lastLookup.reset();
    if (!m_writer.joinable()) return nullptr;
    if (nKey != kNoKey) {
        auto it = m_ready.find(nKey);
        if (it == m_ready.end()) {
            std::lock_guard<std::mutex> lock(m_mutex);
            TakeRead();
            it = m_ready.find(nKey);
            if (it == m_ready.end()) {
                auto itAsked = std::find_if(m_asked.begin(), m_asked.end(),
                                            [&](const CAsk& ask) { return ask.nKey == nKey; });
                if (itAsked != m_asked.end())
                    m_asked.erase(itAsked);
                else
                    m_drop.insert(nKey);  // the writer is reading it now
            }
        }
        if (it != m_ready.end()) {
            m_lastLookup = std::move(it->second);
            m_ready.erase(it);
            return m_lastLookup ? &*m_lastLookup : nullptr;
        }
    }
    std::lock_guard<std::mutex> dbLock(m_dbMutex);
    m_lastLookup = ReadRow(strURL);
    return m_lastLookup ? &*m_lastLookup : nullptr;
}

std::size_t CHistory::Count() {
    if (!m_db.IsOpen()) return 0;
    long long nRows = 0;
    std::lock_guard<std::mutex> dbLock(m_dbMutex);
    if (m_db.QueryInt("SELECT count(*) FROM link", &nRows) != SQLITE_OK) return 0;
    return static_cast<std::size_t>(nRows);
}

bool CHistory::Record(const std::string& strURL, CHistoryRow row) {
    if (!m_writer.joinable()) return false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A batch's age counts from its first record, not from when it is written.
        m_pending.push_back({strURL, std::move(row), std::chrono::steady_clock::now()});
    }
    return !m_bFailed;
}

bool CHistory::FlushIfDue() {
    return m_writer.joinable() && !m_bFailed;
}

bool CHistory::Flush() {
    if (!m_writer.joinable()) return true;
    std::unique_lock<std::mutex> lock(m_mutex);
    const unsigned nTicket = ++m_nFlushAsked;
    m_cvWork.notify_one();
    m_cvDone.wait(lock, [&] { return m_nFlushDone >= nTicket; });
    return !m_bFailed;
}

bool CHistory::Close() {
    if (m_writer.joinable()) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_bStop = true;
        }
        m_cvWork.notify_one();
        m_writer.join();
    }
    m_stmtLookup.Finalize();
    m_stmtRecord.Finalize();
    m_db.Close();
    m_ready.clear();
    m_drop.clear();
    m_read.clear();
    m_asked.clear();
    m_kept.clear();
    m_repeated.clear();
    return !m_bFailed;
}

std::string CHistory::Error() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_strError;
}

// Looks for work every millisecond while the history is open: reads the
// rows asked for and hands them over at once, then writes what was recorded
// a slice at a time, looking for new asks between slices, so that a run never
// waits behind a batch of writes. A batch is committed once it is half a
// second old, on a flush and at the end. The database is touched under
// m_dbMutex only, since Lookup may read it too.
void CHistory::WriterLoop() {
    constexpr auto kPoll = std::chrono::milliseconds(1);
    constexpr std::size_t kSlice = 32;  // rows written between looks for asks
    std::deque<CRecorded> toWrite;
    std::vector<CAsk> asked;
    std::vector<std::pair<std::size_t, CFound>> read;
    CPending taken;  // emptied after each look, so that its room goes back
    for (;;) {
        bool bStop = false;
        unsigned nFlush = 0;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (toWrite.empty() && m_asked.empty()) {
                m_cvWork.wait_for(lock, kPoll, [&] {
                    return m_bStop || m_nFlushAsked != m_nFlushDone || !m_asked.empty();
                });
            }
            asked.swap(m_asked);
            m_nAsked = 0;
            taken.swap(m_pending);
            bStop = m_bStop;
            nFlush = m_nFlushAsked;
        }
        // Read before writing: a row asked for is as it was at Open.
        if (!asked.empty()) {
            std::lock_guard<std::mutex> dbLock(m_dbMutex);
            for (CAsk& ask : asked)
                read.emplace_back(ask.nKey, ReadRow(ask.strURL));
            asked.clear();
        }
        if (!read.empty()) {
            std::lock_guard<std::mutex> lock(m_mutex);
            MoveAppend(m_read, read);
        }
        for (CRecorded& item : taken)
            toWrite.push_back(std::move(item));
        taken.clear();
        for (std::size_t n = 0; !toWrite.empty(); ++n) {
            if (n >= kSlice && m_nAsked != 0) break;
            std::lock_guard<std::mutex> dbLock(m_dbMutex);
            if (!m_bInBatch) {
                m_bInBatch = WriterBegin();
                m_tBatchStart = toWrite.front().tRecorded;
            }
            WriteRow(toWrite.front().strURL, toWrite.front().row);
            toWrite.pop_front();
        }
        if (!toWrite.empty()) continue;  // asks came: they go first
        const bool bDue =
            m_bInBatch && std::chrono::steady_clock::now() - m_tBatchStart >= kBatchAge;
        if (bDue || bStop || nFlush != m_nFlushDone) {
            std::lock_guard<std::mutex> dbLock(m_dbMutex);
            Commit();
        }
        if (nFlush != m_nFlushDone) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_nFlushDone = nFlush;
            m_cvDone.notify_all();
        }
        if (bStop) return;
    }
}

// A repeated link is read from the file once, before its first Record, and
// kept for its later appearances.
CHistory::CFound CHistory::ReadRow(const std::string& strURL) {
    const bool bRepeated =
        std::binary_search(m_repeated.begin(), m_repeated.end(), std::hash<std::string>{}(strURL));
    if (bRepeated) {
        auto it = m_kept.find(strURL);
        if (it != m_kept.end()) return it->second;
    }
    CFound found;
    CSqliteStatement& stmt = m_stmtLookup;
    stmt.BindText(1, strURL);
    int nRc = stmt.Step();
    if (nRc == SQLITE_ROW) {
        CHistoryRow row;
        row.tFirstSeen = stmt.ColumnInt64(1);
        row.tLastCheck = stmt.ColumnInt64(2);
        row.nStatus = static_cast<int>(stmt.ColumnInt64(3));
        row.strReason = stmt.ColumnText(4);
        row.strFinalURL = stmt.ColumnText(5);
        row.strLastModified = stmt.ColumnText(6);
        row.strETag = stmt.ColumnText(7);
        row.nContentLength = stmt.ColumnInt64(8, -1);
        row.tValidated = stmt.ColumnInt64(9);
        row.tChanged = stmt.ColumnInt64(10);
        row.tFailingSince = stmt.ColumnInt64(11);
        row.nFailures = static_cast<int>(stmt.ColumnInt64(12));
        SetFlags(stmt.ColumnInt64(13), &row);
        if (row.failureKind != CHistoryRow::FailureKind::none) {
            row.tKindSince = stmt.ColumnInt64(14);
            row.nKindChecks = static_cast<int>(stmt.ColumnInt64(15));
        }
        row.tFingerprinted = stmt.ColumnInt64(16);
        if (row.tFingerprinted != 0) {
            row.anFingerprint[0] = static_cast<std::uint64_t>(stmt.ColumnInt64(17));
            row.anFingerprint[1] = static_cast<std::uint64_t>(stmt.ColumnInt64(18));
            row.strTitle = stmt.ColumnText(19);
        }
        found = std::move(row);
    } else if (nRc != SQLITE_DONE) {
        Trace("history: cannot read a link in %s: %s", m_strPath.c_str(), m_db.ErrorText().c_str());
    }
    stmt.Reset();
    if (bRepeated) m_kept.emplace(strURL, found);
    return found;
}

void CHistory::WriteRow(const std::string& strURL, const CHistoryRow& row) {
    if (m_bFailed || !m_bInBatch) return;  // the run goes on without the history
    CSqliteStatement& stmt = m_stmtRecord;
    stmt.BindText(1, strURL);
    stmt.BindInt64(2, row.tFirstSeen);
    stmt.BindInt64(3, row.tLastCheck);
    stmt.BindInt64(4, row.nStatus);
    stmt.BindTextOrNull(5, row.strReason);
    stmt.BindTextOrNull(6, row.strFinalURL);
    stmt.BindTextOrNull(7, row.strLastModified);
    stmt.BindTextOrNull(8, row.strETag);
    stmt.BindInt64OrNull(9, row.nContentLength < 0 ? -1 : row.nContentLength, -1);
    stmt.BindInt64OrNull(10, row.tValidated, 0);
    stmt.BindInt64OrNull(11, row.tChanged, 0);
    stmt.BindInt64OrNull(12, row.tFailingSince, 0);
    stmt.BindInt64(13, row.nFailures);
    stmt.BindInt64OrNull(14, FlagsOf(row), 0);
    const bool bKind = row.failureKind != CHistoryRow::FailureKind::none;
    stmt.BindInt64OrNull(15, bKind ? row.tKindSince : 0, 0);
    stmt.BindInt64OrNull(16, bKind ? row.nKindChecks : 0, 0);
    // The text only with the time it was read: a fingerprint of 0 is a page without words.
    const bool bText = row.tFingerprinted != 0;
    stmt.BindInt64OrNull(17, row.tFingerprinted, 0);
    if (bText) {
        stmt.BindInt64(18, static_cast<std::int64_t>(row.anFingerprint[0]));
        stmt.BindInt64(19, static_cast<std::int64_t>(row.anFingerprint[1]));
    }
    stmt.BindTextOrNull(20, bText ? row.strTitle : std::string());
    int nRc = stmt.Step();
    stmt.Reset();
    if (nRc != SQLITE_DONE) {
        Fail("record a link");
        // Some failures (a full disk) end the transaction themselves.
        if (!m_db.InTransaction()) m_bInBatch = false;
    }
}

bool CHistory::WriterBegin() {
    if (m_bFailed) return false;
    if (m_db.Exec("BEGIN") == SQLITE_OK) return true;
    Fail("begin a batch");
    return false;
}

void CHistory::Commit() {
    if (!m_bInBatch) return;
    m_bInBatch = false;
    if (m_db.Exec("COMMIT") == SQLITE_OK) return;
    Fail("commit");
    if (m_db.InTransaction()) m_db.Exec("ROLLBACK");
}

// The first failure is kept; the trace has every one.
void CHistory::Fail(const char* pszWhat) {
    Trace("history: cannot %s in %s: %s", pszWhat, m_strPath.c_str(), m_db.ErrorText().c_str());
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_bFailed) return;
    m_strError = "The history " + m_strPath + " could not be written: " + m_db.ErrorText();
    m_bFailed = true;
}
