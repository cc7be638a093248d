// The history file: runs that remember, where it lives, and the bad states
// (damaged, newer, foreign, held by another run, nowhere to put it).
#include "history/history.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "history/history_verdict.h"
#include "platform/sqlite_db.h"
#include "support/file_text.h"

namespace {

namespace fs = std::filesystem;
using Result = CHistory::OpenResult;
using Change = CHistoryVerdict::Change;
using Basis = CHistoryVerdict::Basis;

// Gives each test a fresh directory and a path in it. The path is only named, no file is made
// there, so a test decides itself what Open finds: nothing, a file written with raw statements, or
// one left by an earlier history. A CHistory that is local to a test is gone before TearDown
// removes the directory.
class HistoryTest : public testing::Test {
  protected:
    void SetUp() override {
        m_dir = MakeFreshDir("history_test");
        m_strPath = (m_dir / "history.sqlite3").string();
    }
    void TearDown() override { fs::remove_all(m_dir); }

    // What the engine does for one answer: look up, compare, record.
    static CHistoryVerdict Check(CHistory& history, const std::string& strURL,
                                 const CHistoryAnswer& answer) {
        // The looked-up row goes straight into the comparison and its pointer is not kept past
        // Record. What is recorded is the verdict's row, not the answer, because the row carries
        // on what the answer alone can't tell, such as the count of failures.
        CHistoryVerdict verdict = CompareWithHistory(strURL, history.Lookup(strURL), answer);
        // EXPECT and not ASSERT: a fatal assertion can't be used in a function that returns a
        // value.
        EXPECT_TRUE(history.Record(strURL, verdict.row)) << history.Error();
        return verdict;
    }

    // Makes a database as another program would, with raw statements.
    void MakeDatabase(const char* pszSql) const {
        CSqliteDb db;
        // A fatal failure here leaves only this helper. The calling test goes on and then fails at
        // its own checks.
        ASSERT_EQ(db.Open(m_strPath), SQLITE_OK);
        ASSERT_EQ(db.Exec(pszSql), SQLITE_OK) << db.ErrorText();
    }
    // Takes any statement that gives one integer, so it also serves for counting rows. It opens
    // the file through a connection of its own, and the tests call it after the history has gone
    // out of scope, so it sees what really reached the file.
    long long Pragma(const char* pszSql) const {
        CSqliteDb db;
        long long n = -1;
        EXPECT_EQ(db.Open(m_strPath), SQLITE_OK);
        EXPECT_EQ(db.QueryInt(pszSql, &n), SQLITE_OK) << db.ErrorText();
        return n;
    }
    // The names in the test's directory, sorted.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_dir))
            names.push_back(entry.path().filename());
        // A directory iterator gives its entries in no set order. Sorted, "history.sqlite3" comes
        // before the longer names that begin with it, which the test of damaged files relies on
        // when it picks names by index.
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path m_dir;
    std::string m_strPath;
};

// An answer that worked. An empty strETag stands for no ETag and a length of -1 for no length
// given, while 0 is a real length that can be compared.
CHistoryAnswer Answer(time64 tNow, std::string strETag, std::int64_t nLength) {
    CHistoryAnswer answer;
    answer.tNow = tNow;
    answer.nStatus = 200;
    answer.strReason = "OK";
    answer.strETag = std::move(strETag);
    answer.nContentLength = nLength;
    return answer;
}

// bFailed is set beside the status, and no validators are filled in, so a comparison has only the
// failure to go by.
CHistoryAnswer Failure(time64 tNow) {
    CHistoryAnswer answer;
    answer.tNow = tNow;
    answer.bFailed = true;
    answer.nStatus = 503;
    answer.strReason = "Service Unavailable";
    return answer;
}

// Three runs an hour apart share one file, each with its own CHistory. A run must be closed before
// the next one opens, both to commit its rows and because lookups show the rows as they were at
// Open.
TEST_F(HistoryTest, RunsRememberWhatEachLinkAnswered) {
    constexpr time64 kRun1 = 1700000000, kRun2 = kRun1 + 3600, kRun3 = kRun2 + 3600;
    const std::string kETagChanged = "http://a.example/etag-changed";
    const std::string kETagSame = "http://a.example/etag-same";
    const std::string kSize = "http://a.example/size";
    const std::string kNothing = "http://a.example/nothing";
    const std::string kFlaky = "http://a.example/flaky";
    const std::string kDown = "http://a.example/down";
    std::string strMessage;
    {
        CHistory history;
        ASSERT_EQ(history.Open(m_strPath, &strMessage), Result::opened) << strMessage;
        EXPECT_EQ(strMessage, "");
        EXPECT_EQ(history.Count(), 0u);
        EXPECT_EQ(Check(history, kETagChanged, Answer(kRun1, "\"1\"", 10)).change, Change::unknown);
        Check(history, kETagSame, Answer(kRun1, "W/\"1\"", 10));
        Check(history, kSize, Answer(kRun1, "", 0));
        Check(history, kNothing, Answer(kRun1, "", -1));
        Check(history, kFlaky, Answer(kRun1, "", 5));
        CHistoryVerdict verdict = Check(history, kDown, Failure(kRun1));
        EXPECT_FALSE(verdict.bNewFailure);  // nothing says it ever worked
        EXPECT_EQ(verdict.nFailures, 1);
    }  // closed by its destructor: what was recorded is committed
    EXPECT_EQ(Names(), std::vector<std::string>{"history.sqlite3"});  // the WAL is folded in

    {
        CHistory history;
        ASSERT_EQ(history.Open(m_strPath, &strMessage), Result::opened) << strMessage;
        // One row for each of the six URLs checked in the first run.
        EXPECT_EQ(history.Count(), 6u);
        struct Case {
            const std::string& strURL;
            CHistoryAnswer answer;
            bool bListed;
            Basis basis;
        };
        // The first pair has the same length, 10, but another ETag, so it is listed. The second
        // has lengths 10 and 11 but tags that differ only in the weak mark W/, so it is not: the
        // ETag decides before the size does. The third goes from 0 to 7 without an ETag, which
        // shows that 0 counts as a known length. The fourth has nothing to compare.
        const Case cases[] = {
            {kETagChanged, Answer(kRun2, "\"2\"", 10), true, Basis::etag},
            {kETagSame, Answer(kRun2, "\"1\"", 11), false, Basis::etag},
            {kSize, Answer(kRun2, "", 7), true, Basis::size},
            {kNothing, Answer(kRun2, "", -1), false, Basis::none},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.strURL);
            CHistoryVerdict verdict = Check(history, c.strURL, c.answer);
            EXPECT_TRUE(verdict.bKnown);
            EXPECT_EQ(verdict.ListsAsChanged(), c.bListed);
            EXPECT_EQ(verdict.basis, c.basis);
            // A verdict dates its comparison from the answer it compared with, here the first
            // run's; with no basis the time stays 0.
            EXPECT_EQ(verdict.tSince, c.basis == Basis::none ? 0 : kRun1);
        }
        // This link worked in the first run, so the failure is new and begins now. kDown below
        // already failed then: its count goes from 1 to 2 and its start stays at the first run.
        CHistoryVerdict verdict = Check(history, kFlaky, Failure(kRun2));
        EXPECT_TRUE(verdict.bNewFailure);
        EXPECT_EQ(verdict.tFailingSince, kRun2);
        verdict = Check(history, kDown, Failure(kRun2));
        EXPECT_FALSE(verdict.bNewFailure);
        EXPECT_EQ(verdict.nFailures, 2);
        EXPECT_EQ(verdict.tFailingSince, kRun1);
        // Recording does not change what this run looks up.
        EXPECT_EQ(history.Lookup(kDown)->nFailures, 1);
    }

    CHistory history;
    ASSERT_EQ(history.Open(m_strPath, &strMessage), Result::opened) << strMessage;
    CHistoryVerdict verdict = Check(history, kDown, Failure(kRun3));
    EXPECT_EQ(verdict.nFailures, 3);
    EXPECT_EQ(verdict.tFailingSince, kRun1);
    // Working again after a failure: compared with the answer from before it.
    verdict = Check(history, kFlaky, Answer(kRun3, "", 6));
    // The length was 5 in the first run and is 6 now. The failure in the second run must not wipe
    // out the 5 or its time, so the change is dated from kRun1 and not from kRun2.
    EXPECT_TRUE(verdict.ListsAsChanged());
    EXPECT_EQ(verdict.tSince, kRun1);

    // Every field comes back as it was kept, "none" apart from 0 and empty.
    const CHistoryRow* pRow = history.Lookup(kSize);
    ASSERT_NE(pRow, nullptr);
    // kSize was not checked in the third run, so this is its row from the second: seen first in
    // run 1, then checked, validated and changed in run 2, when its length went from 0 to 7.
    // Fields not set here must come back at their defaults.
    CHistoryRow expected;
    expected.tFirstSeen = kRun1;
    expected.tLastCheck = kRun2;
    expected.nStatus = 200;
    expected.strReason = "OK";
    expected.nContentLength = 7;
    expected.tValidated = kRun2;
    expected.tChanged = kRun2;
    EXPECT_EQ(*pRow, expected);
    EXPECT_EQ(history.Lookup(kNothing)->nContentLength, -1);
    EXPECT_EQ(history.Lookup("http://a.example/never"), nullptr);
}

TEST_F(HistoryTest, EveryFieldSurvivesTheFile) {
    // Neighbouring number fields get different values, so that two columns swapped in writing or
    // reading would show. A new field of CHistoryRow should get a value here that is not its
    // default, or its loss would go unnoticed.
    CHistoryRow row;
    row.tFirstSeen = 1;
    row.tLastCheck = 4102444800;  // after 2038
    row.nStatus = 301;
    row.strReason = "Moved Permanently";
    // The quote and the statement behind it must be stored as plain text and not run as SQL; the
    // accented letter is two bytes of UTF-8.
    row.strFinalURL = "https://b.example/caf\xc3\xa9?q='; DROP TABLE link; --";
    row.strLastModified = "Mon, 07 Aug 1995 09:05:03 GMT";
    row.strETag = "W/\"x\"";
    // A length of 0 must not come back as "none", which is -1.
    row.nContentLength = 0;
    row.tValidated = 3;
    row.tChanged = 2;
    row.tFailingSince = 4;
    row.nFailures = 5;
    row.nETagChanges = 3;
    row.bLastModifiedNow = true;
    row.tFingerprinted = 6;
    // SQLite's integers are signed with 64 bits, so these values exceed its largest one. They
    // survive only if their bits are kept through the conversion both ways: the first one is -1
    // when read as signed.
    row.anFingerprint = {0xffffffffffffffffULL, 0x8000000000000001ULL};  // top bits set
    row.strTitle = "Caf\xc3\xa9 \"menu\" \xe2\x80\x94 Saturday's";
    row.bCut = true;
    row.failureKind = CHistoryRow::FailureKind::hostNotFound;
    row.tKindSince = 7;
    row.nKindChecks = 2;
    const std::string strURL = "http://b.example/a b\"c'";
    std::string strMessage;
    {
        CHistory history;
        ASSERT_EQ(history.Open(m_strPath, &strMessage), Result::opened) << strMessage;
        ASSERT_TRUE(history.Record(strURL, row));
        // The other extreme, a row with each field at its default: "none" must come back as "none"
        // and not as some other value.
        ASSERT_TRUE(history.Record(strURL + "/2", CHistoryRow{}));
        // Closed by hand because a destructor can't report whether the last commit worked.
        ASSERT_TRUE(history.Close());
    }
    CHistory history;
    ASSERT_EQ(history.Open(m_strPath, &strMessage), Result::opened) << strMessage;
    ASSERT_NE(history.Lookup(strURL), nullptr);
    EXPECT_EQ(*history.Lookup(strURL), row);
    ASSERT_NE(history.Lookup(strURL + "/2"), nullptr);
    EXPECT_EQ(*history.Lookup(strURL + "/2"), CHistoryRow{});
    EXPECT_EQ(history.Lookup("HTTP://b.example/a b\"c'"), nullptr);  // the key is exact
}

// A history written before the validators' state, the text and the kinds of
// failure were kept (made here with that version's own statements): it opens
// with every row as it was, the new fields empty, and takes rows with them.
TEST_F(HistoryTest, AHistoryOfTheFirstVersionIsBroughtUpToDate) {
    // The application_id is the decimal form of 0x4C6E6B50, the mark that a new history is
    // expected to carry in a later test. The mark says that the file is a history, and
    // user_version 1 says that its table still lacks the newer columns.
    MakeDatabase(
        "CREATE TABLE link ("
        " url TEXT PRIMARY KEY NOT NULL, first_seen INTEGER NOT NULL,"
        " last_check INTEGER NOT NULL, status INTEGER NOT NULL, reason TEXT, final_url TEXT,"
        " last_modified TEXT, etag TEXT, content_length INTEGER, validated INTEGER,"
        " changed INTEGER, failing_since INTEGER, failures INTEGER NOT NULL) WITHOUT ROWID;"
        "INSERT INTO link VALUES ('http://m.example/ok', 100, 300, 200, 'OK', NULL,"
        " 'Mon, 07 Aug 1995 09:05:03 GMT', '\"v1\"', 1234, 300, 200, NULL, 0);"
        "INSERT INTO link VALUES ('http://m.example/down', 100, 300, 0, 'Host not found', NULL,"
        " NULL, NULL, NULL, NULL, NULL, 100, 3);"
        "PRAGMA application_id=1282304848; PRAGMA user_version=1");
    CHistoryRow ok;
    ok.tFirstSeen = 100;
    ok.tLastCheck = 300;
    ok.nStatus = 200;
    ok.strReason = "OK";
    ok.strLastModified = "Mon, 07 Aug 1995 09:05:03 GMT";
    ok.strETag = "\"v1\"";
    ok.nContentLength = 1234;
    ok.tValidated = 300;
    ok.tChanged = 200;
    // The status and the content length are left at their defaults here, so the stored 0 and the
    // stored NULL must read back as exactly those. NULL times come back as 0 and NULL texts as
    // empty strings.
    CHistoryRow down;
    down.tFirstSeen = 100;
    down.tLastCheck = 300;
    down.strReason = "Host not found";
    down.tFailingSince = 100;
    down.nFailures = 3;

    std::string strMessage;
    // A row with fields the old table had no columns for; it can be kept only once the table has
    // been extended.
    CHistoryRow fingerprinted = ok;
    fingerprinted.tFingerprinted = 400;
    fingerprinted.anFingerprint = {1, 2};
    fingerprinted.strTitle = "Home";
    {
        CHistory history;
        ASSERT_EQ(history.Open(m_strPath, &strMessage), Result::opened) << strMessage;
        EXPECT_EQ(strMessage, "");
        EXPECT_EQ(history.Count(), 2u);
        ASSERT_NE(history.Lookup("http://m.example/ok"), nullptr);
        EXPECT_EQ(*history.Lookup("http://m.example/ok"), ok);
        ASSERT_NE(history.Lookup("http://m.example/down"), nullptr);
        EXPECT_EQ(*history.Lookup("http://m.example/down"), down);
        // Its validators were never found wanting: the next check asks with them.
        CCheckPlan plan = PlanCheck(&ok);
        EXPECT_EQ(plan.strIfNoneMatch, "\"v1\"");
        EXPECT_EQ(plan.strIfModifiedSince, "Mon, 07 Aug 1995 09:05:03 GMT");
        EXPECT_TRUE(history.Record("http://m.example/new", fingerprinted));
    }
    EXPECT_EQ(Pragma("PRAGMA user_version"), 2);
    // Opened again, now at version 2: the old rows must be unchanged by a second opening, and the
    // new row must have kept its added fields.
    CHistory history;
    ASSERT_EQ(history.Open(m_strPath, &strMessage), Result::opened) << strMessage;
    EXPECT_EQ(history.Count(), 3u);
    EXPECT_EQ(*history.Lookup("http://m.example/ok"), ok);
    ASSERT_NE(history.Lookup("http://m.example/new"), nullptr);
    EXPECT_EQ(*history.Lookup("http://m.example/new"), fingerprinted);
}

// Rows asked for ahead, under the run's keys, are the rows as at Open, however
// the asks and the lookups meet the writer: looked up at once (still asked),
// later (read and handed over), a link listed twice (its row as at Open both
// times although the first Record replaced it), one never looked up.
TEST_F(HistoryTest, RowsAskedForAheadAreTheRowsAsAtOpen) {
    // The times and the ETag depend on n, so a row handed over for the wrong link can't pass as
    // the right one.
    auto rowOf = [](int n) {
        CHistoryRow row;
        row.tFirstSeen = 100 + n;
        row.tLastCheck = 200 + n;
        row.nStatus = 200;
        row.strETag = "\"v" + std::to_string(n) + "\"";
        return row;
    };
    auto urlOf = [](int n) { return "http://a.example/" + std::to_string(n); };
    constexpr int kLinks = 300;
    std::string strMessage;
    {
        CHistory history;
        ASSERT_EQ(history.Open(m_strPath, &strMessage), Result::opened) << strMessage;
        for (int n = 0; n < kLinks; ++n)
            ASSERT_TRUE(history.Record(urlOf(n), rowOf(n)));
        ASSERT_TRUE(history.Close());
    }
    CHistory history;
    ASSERT_EQ(history.Open(m_strPath, &strMessage), Result::opened) << strMessage;
    EXPECT_EQ(history.Count(), static_cast<std::size_t>(kLinks));
    // The run's list: every link, then link 7 again, then one the history never saw.
    std::vector<std::string> urls;
    for (int n = 0; n < kLinks; ++n)
        urls.push_back(urlOf(n));
    urls.push_back(urlOf(7));
    urls.push_back("http://a.example/new");
    // The history is told by hash, before the asks and before any Record, which URL the list holds
    // twice. The row of link 7 has to outlast the Record that replaces it, for its second lookup
    // near the end.
    history.SetRepeated({std::hash<std::string>{}(urlOf(7))});
    std::vector<CHistory::CAsk> asks;
    // The key of an ask is its place in the list and not the URL. Link 7 is therefore asked for
    // twice, under the keys 7 and 300, and the unknown link has key 301.
    for (std::size_t n = 0; n < urls.size(); ++n)
        asks.push_back({n, urls[n]});
    history.Prefetch(&asks);
    EXPECT_TRUE(asks.empty());
    // At once: most asks are still waiting for the writer.
    for (std::size_t n = 0; n < 3; ++n) {
        const CHistoryRow* pRow = history.Lookup(urls[n], n);
        ASSERT_NE(pRow, nullptr) << n;
        EXPECT_EQ(*pRow, rowOf(static_cast<int>(n)));
    }
    // Gives the writer time to read ahead, so that the following lookups mostly meet rows already
    // handed over. The expected rows don't depend on this pause, only the path that is exercised
    // does.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The list has 302 entries, so n runs from 3 to 298. Link 7 is looked up for the first time in
    // here, and its row is then replaced like the others.
    for (std::size_t n = 3; n < urls.size() - 3; ++n) {
        if (n == 150) continue;  // asked for, never looked up
        const CHistoryRow* pRow = history.Lookup(urls[n], n);
        ASSERT_NE(pRow, nullptr) << n;
        EXPECT_EQ(*pRow, rowOf(static_cast<int>(n))) << n;
        // An empty row replaces the one just looked up, so that from here on a row as at Open can
        // be told from a row read out of the file now.
        ASSERT_TRUE(history.Record(urls[n], CHistoryRow{}));
    }
    // Puts the replacements into the file before the last lookups. Without it, a lookup that
    // wrongly read the file again could still find the old row of link 7 and pass.
    ASSERT_TRUE(history.Flush());
    // 302 - 2 = 300, the second place of link 7.
    const std::size_t nAgain = urls.size() - 2;
    const CHistoryRow* pAgain = history.Lookup(urls[nAgain], nAgain);
    ASSERT_NE(pAgain, nullptr);
    EXPECT_EQ(*pAgain, rowOf(7));
    EXPECT_EQ(history.Lookup(urls.back(), urls.size() - 1), nullptr);
    // Without a key: read from the file as it is now.
    ASSERT_NE(history.Lookup(urls[8]), nullptr);
    EXPECT_EQ(*history.Lookup(urls[8]), CHistoryRow{});
    EXPECT_TRUE(history.Close());
}

TEST_F(HistoryTest, ANewOrEmptyFileBecomesAHistory) {
    struct Case {
        const char* pszName;
        std::function<void()> fnMake;
    };
    // A file with nothing in it is free to be used, whether it is missing, has no bytes or is a
    // database at version 0 without tables. Compare the unmarked database with a table of its own
    // further down, which is refused.
    const Case cases[] = {
        {"no file", [] {}},
        {"an empty file", [this] { std::ofstream(m_strPath).flush(); }},
        {"a database at version 0", [this] { MakeDatabase("PRAGMA user_version=0"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        // Removing a file that isn't there is no error, so this also works in the first round.
        fs::remove(m_strPath);
        c.fnMake();
        {
            CHistory history;
            // Starts with text in it to show that a successful Open clears the message.
            std::string strMessage = "old";
            ASSERT_EQ(history.Open(m_strPath, &strMessage), Result::opened) << strMessage;
            EXPECT_EQ(strMessage, "");
            EXPECT_TRUE(history.Record("http://c.example/", CHistoryRow{}));
        }
        EXPECT_EQ(Pragma("PRAGMA user_version"), 2);
        EXPECT_EQ(Pragma("PRAGMA application_id"), 0x4C6E6B50);
        EXPECT_EQ(Pragma("SELECT count(*) FROM link"), 1);
        EXPECT_EQ(Names(), std::vector<std::string>{"history.sqlite3"});
    }
}

// Bytes that are no SQLite structure, the same every run.
std::string Garbage(std::size_t nBytes) {
    std::string strBytes;
    // 251 is a prime that doesn't divide 7919, so the bytes repeat only after 251 steps: 0, then
    // 7919 % 251 = 138, and so on, up to 250. The first byte is 0, so the text can't begin like an
    // SQLite header.
    for (std::size_t i = 0; i < nBytes; ++i)
        strBytes += static_cast<char>((i * 7919) % 251);
    return strBytes;
}

TEST_F(HistoryTest, ADamagedFileIsMovedAsideAndANewOneBegun) {
    // The history is closed when the lambda returns, so the damage is done to a complete file that
    // no one holds. The 2000 links spread the table over many pages, which gives the cases below
    // something to cut and overwrite.
    auto MakeHistory = [this] {
        CHistory history;
        std::string strMessage;
        ASSERT_TRUE(CHistory::IsUsable(history.Open(m_strPath, &strMessage)));
        for (int i = 0; i < 2000; ++i)
            history.Record("http://d.example/" + std::to_string(i), CHistoryRow{});
    };
    auto Overwrite = [this](std::size_t nAt, const std::string& strBytes) {
        // Opened for reading and writing together, because an output stream alone would empty the
        // file first.
        std::fstream file(m_strPath, std::ios::binary | std::ios::in | std::ios::out);
        file.seekp(static_cast<std::streamoff>(nAt));
        file.write(strBytes.data(), static_cast<std::streamsize>(strBytes.size()));
    };
    // A real history, cut short: its pages point past the end of the file.
    auto Truncated = [&] {
        MakeHistory();
        fs::resize_file(m_strPath, fs::file_size(m_strPath) / 2);
    };
    // Its header stands, what follows it on the first page does not.
    auto Overwritten = [&] {
        MakeHistory();
        // SQLite's header takes the first 100 bytes and holds the application id at offset 68. As
        // it stays whole, the file is still known as a history and is moved aside; with the header
        // gone it would be left alone as no database.
        Overwrite(100, Garbage(4900));
        // A log left beside it belongs to it, never to the new history.
        std::ofstream(m_strPath + "-wal", std::ios::binary) << "stale log";
    };
    // Cells of a page of links cleared: its check finds a fault in each, one a line.
    auto Faults = [&] {
        MakeHistory();
        // With pages of 4096 bytes this is the fourth page, just past the 8 bytes of a leaf page's
        // header. The 16 zero bytes wipe eight cell pointers of two bytes each, while the file's
        // first page stays whole.
        Overwrite(3 * 4096 + 8, std::string(16, '\0'));
    };
    struct Case {
        const char* pszName;
        std::function<void()> fnDamage;
    };
    const Case cases[] = {{"garbage after the header", Overwritten},
                          {"a truncated file", Truncated},
                          {"faults its check finds", Faults}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        // Also clears away the file moved aside in the round before, which would otherwise be
        // among the names checked below.
        for (const auto& entry : fs::directory_iterator(m_dir))
            fs::remove(entry.path());
        c.fnDamage();
        const std::string strDamaged = ReadFileText(m_strPath);

        CHistory history;
        std::string strMessage;
        ASSERT_EQ(history.Open(m_strPath, &strMessage), Result::recreated) << strMessage;
        EXPECT_EQ(history.Count(), 0u);
        EXPECT_TRUE(history.Record("http://d.example/new", CHistoryRow{}));
        // Closed before the directory is read, so that the new history's own log is not among the
        // names.
        EXPECT_TRUE(history.Close());

        std::vector<std::string> names = Names();
        ASSERT_GE(names.size(), 2u);
        EXPECT_EQ(names[0], "history.sqlite3");
        // A log still under its old name, "history.sqlite3-wal", would sort before the moved file,
        // as '-' comes before '.', and would turn up here. So this also shows that the stale log
        // was not left for the new history.
        EXPECT_TRUE(names[1].starts_with("history.sqlite3.corrupt-")) << names[1];
        // The time in the name changes with each run, so only its length is compared. The letters
        // stand for digits.
        EXPECT_EQ(names[1].size(), std::string("history.sqlite3.corrupt-YYYYMMDD-HHMMSS").size());
        const std::string strAside = (m_dir / names[1]).string();
        EXPECT_TRUE(ReadFileText(strAside) == strDamaged);  // byte for byte
        for (std::size_t i = 2; i < names.size(); ++i)      // its companions, if SQLite left any
            EXPECT_TRUE(names[i].starts_with(names[1] + "-")) << names[i];
        // The reason between the brackets depends on the kind of damage, so only the text on both
        // sides of it is compared.
        EXPECT_NE(strMessage.find("The history " + m_strPath + " could not be read ("),
                  std::string::npos)
            << strMessage;
        EXPECT_NE(strMessage.find("; it was moved to " + strAside + " and a new history begun."),
                  std::string::npos)
            << strMessage;
        // SQLite's check can report one line for each fault, as in the third case; the message
        // must still be a single line.
        EXPECT_EQ(strMessage.find('\n'), std::string::npos) << "one line: " << strMessage;
        std::string strAgain;
        // The same object can be opened again after Close. It finds a sound history with the one
        // row recorded above, and not another fresh one.
        EXPECT_EQ(history.Open(m_strPath, &strAgain), Result::opened) << strAgain;
        EXPECT_EQ(history.Count(), 1u);
    }
}

TEST_F(HistoryTest, WhatIsNotOursToWriteIsLeftAsItIs) {
    struct Case {
        const char* pszName;
        const char* pszSql;
        Result result;
        std::string strMessage;
    };
    // The mark is judged along with the version. The right mark with version 7 means a newer
    // history; no mark but a table means another program's file; a different mark alone is enough
    // to refuse, even where there is no table.
    const Case cases[] = {
        {"a newer history",
         "PRAGMA application_id=1282304848; PRAGMA user_version=7;"
         "CREATE TABLE link(url TEXT PRIMARY KEY, future BLOB) WITHOUT ROWID;"
         "INSERT INTO link VALUES('http://e.example/', x'00ff')",
         Result::newer,
         "The history " + m_strPath +
             " was written by a newer Linkpeek (schema version 7); it was left as it is."},
        {"another program's database", "CREATE TABLE notes(text); INSERT INTO notes VALUES('x')",
         Result::foreign, m_strPath + " is not a Linkpeek history; it was left as it is."},
        {"another program's mark", "PRAGMA application_id=42", Result::foreign,
         m_strPath + " is not a Linkpeek history; it was left as it is."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        fs::remove(m_strPath);
        MakeDatabase(c.pszSql);
        const std::string strBefore = ReadFileText(m_strPath);
        // Guards the comparison below, which would prove nothing between two empty texts.
        ASSERT_FALSE(strBefore.empty());
        CHistory history;
        std::string strMessage;
        EXPECT_EQ(history.Open(m_strPath, &strMessage), c.result);
        EXPECT_EQ(strMessage, c.strMessage);
        EXPECT_FALSE(history.IsOpen());
        // Recording into a history that did not open must report failure and must not touch the
        // file.
        EXPECT_FALSE(history.Record("http://e.example/", CHistoryRow{}));
        EXPECT_TRUE(ReadFileText(m_strPath) == strBefore);  // byte for byte
        // No log, lock file or moved copy may be left beside a file that was refused.
        EXPECT_EQ(Names(), std::vector<std::string>{"history.sqlite3"});
    }
}

// Named by mistake (the page, the settings, the anchor file): a file that is
// no SQLite database, or another program's that is damaged, is not moved
// aside for a history in its place.
TEST_F(HistoryTest, AFileThatIsNoHistoryIsLeftAsItIsDamagedOrNot) {
    const std::string strNoDatabase =
        "The history " + m_strPath + " is not an SQLite database; it was left as it is.";
    // The length 16 takes in the NUL that ends the literal, which is the last byte of SQLite's
    // signature. The 52 bytes after it lead up to offset 68, where the application id stands with
    // its high byte first, so 00 00 00 2a reads as 42. The length given for those four bytes is
    // needed too, since a plain literal would end at its first zero.
    std::string strForeignHeader = std::string("SQLite format 3", 16) + Garbage(52);
    strForeignHeader += std::string("\0\0\0\x2a", 4) + Garbage(4000);  // application id 42
    const std::pair<std::string, std::string> cases[] = {
        {"<HTML><BODY><A HREF=\"http://a.example/\">a</A></BODY></HTML>\n", strNoDatabase},
        {"[Main]\nHistory=history.sqlite3\n", strNoDatabase},
        {"SQLite", strNoDatabase},  // shorter than the header
        {Garbage(5000), strNoDatabase},
        {strForeignHeader, m_strPath + " is not a Linkpeek history; it was left as it is."},
    };
    for (const auto& [strBytes, strExpected] : cases) {
        SCOPED_TRACE(strExpected.substr(0, 20) + "... for " + strBytes.substr(0, 20));
        for (const auto& entry : fs::directory_iterator(m_dir))
            fs::remove(entry.path());
        // The unnamed stream is closed at the end of this statement, so the bytes are in the file
        // before Open reads it.
        std::ofstream(m_strPath, std::ios::binary) << strBytes;
        CHistory history;
        std::string strMessage;
        EXPECT_EQ(history.Open(m_strPath, &strMessage), Result::foreign);
        EXPECT_EQ(strMessage, strExpected);
        EXPECT_FALSE(history.IsOpen());
        EXPECT_TRUE(ReadFileText(m_strPath) == strBytes);  // byte for byte
        EXPECT_EQ(Names(), std::vector<std::string>{"history.sqlite3"});
    }
}

TEST_F(HistoryTest, ASecondRunIsRefusedWhileTheFirstHoldsTheHistory) {
    const std::string strBusy = "Another run is using the history " + m_strPath;
    CHistory first;
    std::string strMessage;
    ASSERT_EQ(first.Open(m_strPath, &strMessage), Result::opened) << strMessage;
    ASSERT_TRUE(first.Record("http://f.example/1", CHistoryRow{}));

    // In this process...
    {
        // Tried apart from the other process because some locks, such as those of fcntl, belong to
        // the process and would not keep out a second CHistory in the same one.
        CHistory second;
        EXPECT_EQ(second.Open(m_strPath, &strMessage), Result::busy);
        EXPECT_EQ(strMessage, strBusy);
    }
    // ...and in another one, which must not wait for the lock.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // The child has a copy of the first history and of the test program. It must leave through
    // _exit: returning would run the copy's destructor on the parent's file and go on with the
    // tests. It reports by its exit status, as its assertions would not reach the parent.
    if (pid == 0) {
        alarm(20);  // a wait would end the child with a signal
        CHistory second;
        std::string strChild;
        bool bOk = second.Open(m_strPath, &strChild) == Result::busy && strChild == strBusy;
        _exit(bOk ? 0 : 1);
    }
    int nStatus = 0;
    ASSERT_EQ(waitpid(pid, &nStatus, 0), pid);
    // A child ended by the alarm has not exited normally, so waiting for the lock fails here just
    // as a wrong result does.
    EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0) << nStatus;

    // The refusals took nothing from the first run, and the lock ends with it.
    EXPECT_TRUE(first.Record("http://f.example/2", CHistoryRow{}));
    EXPECT_TRUE(first.Close());
    CHistory later;
    ASSERT_EQ(later.Open(m_strPath, &strMessage), Result::opened) << strMessage;
    // Both rows count, the one from before the refusals and the one from after them.
    EXPECT_EQ(later.Count(), 2u);
}

TEST_F(HistoryTest, NowhereToKeepIt) {
    // A plain file where a directory is needed: making "plain/sub" below it must fail. The
    // directory "folder" is the opposite case, standing where the file should be.
    std::ofstream(m_dir / "plain").flush();
    fs::create_directory(m_dir / "folder");
    struct Case {
        std::string strPath;
        std::string strMessage;
    };
    const Case cases[] = {
        {(m_dir / "plain/sub/history.sqlite3").string(),
         "The directory " + (m_dir / "plain/sub").string() +
             " for the history cannot be made: Not a directory"},
        {(m_dir / "folder").string(),
         "The history " + (m_dir / "folder").string() + " cannot be opened: Is a directory"},
        {"", "No file is named for the history."},
    };
    // The true reason where the directory lets nobody but its owner in: root
    // may write anything, so only another user can be shown it.
    if (geteuid() != 0) {
        fs::create_directory(m_dir / "locked");
        // The owner may list and enter the directory but can't create a file in it.
        fs::permissions(m_dir / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.strPath);
        CHistory history;
        std::string strMessage;
        EXPECT_EQ(history.Open(c.strPath, &strMessage), Result::failed);
        EXPECT_EQ(strMessage, c.strMessage);
        EXPECT_FALSE(history.IsOpen());
    }
    if (geteuid() != 0) {
        const std::string strLocked = (m_dir / "locked").string();
        CHistory history;
        std::string strMessage;
        EXPECT_EQ(history.Open(strLocked + "/history.sqlite3", &strMessage), Result::failed);
        EXPECT_EQ(strMessage, "The history " + strLocked +
                                  "/history.sqlite3 cannot be opened: the directory " + strLocked +
                                  " is not writable (Permission denied)");
        fs::permissions(m_dir / "locked", fs::perms::owner_all);
    }
    // A directory that is missing is made.
    CHistory history;
    std::string strMessage;
    // Two levels are missing, so making only the last directory would not be enough.
    std::string strDeep = (m_dir / "a/b/history.sqlite3").string();
    EXPECT_EQ(history.Open(strDeep, &strMessage), Result::opened) << strMessage;
    EXPECT_TRUE(fs::is_regular_file(strDeep));
}

TEST(HistoryPathTest, BesideTheSettingsElseTheDataDirectory) {
    struct Case {
        const char* pszIni;
        const char* pszData;
        const char* pszHome;
        std::string strPath;
    };
    // The settings file comes first, and a bare "settings.ini" puts the history in the current
    // directory. An empty variable counts as not set, as the third case shows. A relative
    // XDG_DATA_HOME is passed over in favour of the default below HOME.
    const Case cases[] = {
        {"/tmp/demo/linkpeek.ini", "/data", "/home/u", "/tmp/demo/history.sqlite3"},
        {"settings.ini", nullptr, "/home/u", "history.sqlite3"},
        {"", "/data", "/home/u", "/data/linkpeek/history.sqlite3"},
        {nullptr, "relative", "/home/u", "/home/u/.local/share/linkpeek/history.sqlite3"},
        {nullptr, nullptr, "/home/u", "/home/u/.local/share/linkpeek/history.sqlite3"},
    };
    const char* const kNames[] = {"LINKPEEK_INI", "XDG_DATA_HOME", "HOME"};
    // Copies, because the pointers from getenv may not hold once setenv has run. The optional
    // keeps a variable that was not set apart from one that was empty, so that each can be put
    // back as it was.
    std::optional<std::string> saved[3];
    for (int i = 0; i < 3; ++i)
        if (const char* psz = std::getenv(kNames[i])) saved[i] = psz;
    for (const auto& c : cases) {
        // In the order of kNames, as both are walked with the same index.
        const char* const values[] = {c.pszIni, c.pszData, c.pszHome};
        for (int i = 0; i < 3; ++i) {
            if (values[i] != nullptr)
                setenv(kNames[i], values[i], 1);
            else
                unsetenv(kNames[i]);
        }
        // A failure here must not end the test, or the environment would not be restored below and
        // later tests in this process would run with these values.
        EXPECT_EQ(CHistory::DefaultPath(), c.strPath)
            << (c.pszIni ? c.pszIni : "-") << " " << (c.pszData ? c.pszData : "-");
    }
    for (int i = 0; i < 3; ++i) {
        if (saved[i])
            setenv(kNames[i], saved[i]->c_str(), 1);
        else
            unsetenv(kNames[i]);
    }
}

}  // namespace
