// The JSON document of a run: every anchor once and in order with its
// verdict, times with their offset, text that is not UTF-8, the schema in
// docs/ (checked by python3-jsonschema), standard output, and the temporary
// that keeps the old document until the end.
#include "report/json_sink.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/file.h"
#include "support/file_text.h"

namespace {

using json = nlohmann::json;
using Outcome = CLinkResult::Outcome;

// The start, end and "since" strings expected further down are this instant shifted by fixed
// amounts, for example kStart + 75 is 09:40:37 in Berlin. They stand there as literals, so a new
// value here means new literals there.
constexpr time64 kStart = 1797755962;  // 2026-12-20 09:39:22 in Berlin (+01:00)

// TZ set for one test, put back after it.
class CZone {
  public:
    // Changes the environment of the whole process, so two objects that overlap must end in
    // reverse order. Nested ones do: the inner one puts back the zone of the outer one.
    explicit CZone(const char* pszZone) {
        const char* psz = std::getenv("TZ");
        m_bHad = psz != nullptr;
        // Copied before setenv, because the pointer from getenv may no longer be valid once the
        // variable is changed.
        if (m_bHad) m_strOld = psz;
        setenv("TZ", pszZone, 1);
    }
    // A variable that did not exist before is removed again rather than left empty, which the C
    // library would take as a setting of its own. That is why m_bHad is kept beside the string.
    ~CZone() {
        if (m_bHad)
            setenv("TZ", m_strOld.c_str(), 1);
        else
            unsetenv("TZ");
    }

  private:
    bool m_bHad = false;
    std::string m_strOld;
};

// Runs IsoTime over a table of zones and instants. The offset is added to UTC to get the clock
// time: kStart is 08:39:22 UTC, so Kolkata at +05:30 shows 14:09:22 and St. John's at -03:30 shows
// 05:09:22.
TEST(IsoTime, LocalTimeWithItsOffset) {
    struct Case {
        const char* pszZone;
        time64 t;
        const char* pszExpected;
    };
    // Besides the zones, the rows hold the edges of the range: -1 is a real time one second before
    // the epoch and not an error mark, and 253402300799 is the last second with a four-digit year.
    // One second more gives an empty string.
    const std::vector<Case> cases = {
        {"Europe/Berlin", kStart, "2026-12-20T09:39:22+01:00"},
        {"Europe/Berlin", 1782000000, "2026-06-21T02:00:00+02:00"},  // summer time
        {"America/New_York", kStart, "2026-12-20T03:39:22-05:00"},
        {"Asia/Kolkata", kStart, "2026-12-20T14:09:22+05:30"},
        {"America/St_Johns", kStart, "2026-12-20T05:09:22-03:30"},
        {"UTC", 0, "1970-01-01T00:00:00+00:00"},
        {"UTC", -1, "1969-12-31T23:59:59+00:00"},
        {"UTC", 4102444800, "2100-01-01T00:00:00+00:00"},  // past 2038
        {"UTC", 253402300799, "9999-12-31T23:59:59+00:00"},
        {"UTC", 253402300800, ""},  // year 10000
        // Monrovia kept -00:44:30 until 1972: not whole minutes, so UTC is shown.
        {"Africa/Monrovia", 0, "1970-01-01T00:00:00+00:00"},
    };
    for (const Case& c : cases) {
        // The cases share one EXPECT line, so the trace is what tells a failing row from the
        // others.
        SCOPED_TRACE(std::string(c.pszZone) + " " + std::to_string(c.t));
        // Lives for one pass of the loop, so the old TZ is back before the next row sets its own.
        CZone zone(c.pszZone);
        EXPECT_EQ(IsoTime(c.t), c.pszExpected);
    }
}

// Sets just what each link needs and leaves the rest at the defaults of CLinkResult. The JSON
// tests rely on that: a status or final URL left alone must come out as null.
CLinkResult MakeLink(int nIndex, Outcome outcome, std::string strURL) {
    CLinkResult link;
    link.nIndex = nIndex;
    link.strTitle = "Link " + std::to_string(nIndex);
    link.strURL = std::move(strURL);
    link.outcome = outcome;
    return link;
}

// The fields not set here keep their defaults, and the expected JSON counts on them: an entry made
// this way is listed, has the basis "last-modified" and has no last check.
CEntry MakeEntry(CEntry::Kind kind, const std::string& strURL, const std::string& strText) {
    CEntry entry;
    entry.kind = kind;
    entry.strURL = strURL;
    entry.strText = strText;
    return entry;
}

// A run with every verdict, in the shapes a real run hands over.
std::vector<CLinkResult> EveryVerdict() {
    // The index given to MakeLink equals the position in the vector. The tests address links by
    // that number (3 is the move, 8 the broken bytes), and MakeSummary counts them by hand, so a
    // new link belongs at the end and needs new totals.
    std::vector<CLinkResult> links;

    CLinkResult modified = MakeLink(0, Outcome::modified, "http://a.example/new.html");
    modified.strFinalURL = modified.strURL;
    modified.nStatus = 200;
    modified.strReason = "OK";
    // The same instant as the header text in the next line: 08:39:22 UTC less an hour is 07:39:22
    // GMT. The document shows it twice, as 08:39:22+01:00 and as the text unchanged.
    modified.tModified = kStart - 3600;
    modified.strModified = "Sun, 20 Dec 2026 07:39:22 GMT";
    modified.tLastVisit = kStart - 86400;
    modified.folders = {"News", "Daily"};
    modified.entries.push_back(
        MakeEntry(CEntry::Kind::modified, modified.strURL, modified.strModified));
    links.push_back(modified);

    CLinkResult unchanged = MakeLink(1, Outcome::unchanged, "http://a.example/old.html");
    unchanged.strFinalURL = unchanged.strURL;
    unchanged.nStatus = 200;
    unchanged.strReason = "OK";
    unchanged.tModified = 1000000000;
    unchanged.strModified = "Sun, 09 Sep 2001 01:46:40 GMT";
    unchanged.tLastVisit = 0;  // never visited
    links.push_back(unchanged);

    CLinkResult unknown = MakeLink(2, Outcome::unknownDate, "http://b.example/");
    unknown.strFinalURL = unknown.strURL;
    unknown.nStatus = 200;
    unknown.strReason = "OK";
    // The empty text stands for a missing Last-Modified and must become null in the document,
    // while the basis still tells why the page counts as changed.
    CEntry undated = MakeEntry(CEntry::Kind::modified, unknown.strURL, "");
    undated.basis = CEntry::Basis::etag;
    undated.tLastCheck = kStart - 7 * 86400;
    unknown.entries.push_back(undated);
    links.push_back(unknown);

    // A chain of moves: judged at its end (an answer without a date).
    CLinkResult moved = MakeLink(3, Outcome::unknownDate, "http://c.example/old");
    // The outcome is that of the last page, yet the document's verdict for this link is "moved";
    // the outcome goes to "final_verdict". It is the one link here where that field is not null.
    moved.strFinalURL = "https://c.example/new";
    moved.nStatus = 200;
    moved.strReason = "OK";
    moved.strMovedTo = "https://c.example/new";
    moved.bPermanentMove = true;
    CEntry move = MakeEntry(CEntry::Kind::moved, moved.strURL, moved.strMovedTo);
    move.bPermanent = true;
    moved.entries.push_back(move);
    links.push_back(moved);

    CLinkResult failed = MakeLink(4, Outcome::error, "http://d.example/gone");
    failed.strFinalURL = failed.strURL;
    failed.nStatus = 404;
    failed.strReason = "Not Found";
    CEntry error = MakeEntry(CEntry::Kind::error, failed.strURL, "Not Found");
    error.nStatus = 404;
    // One day before the start, so "failing_since" reads 2026-12-19T09:39:22+01:00.
    error.tFailingSince = kStart - 86400;
    error.nFailures = 2;
    failed.entries.push_back(error);
    links.push_back(failed);

    // An error the page does not list, and one without any answer.
    CLinkResult timedOut = MakeLink(5, Outcome::error, "http://e.example/slow");
    timedOut.strFinalURL = timedOut.strURL;
    // nStatus is not set, since no answer came. The document must then give null as the status and
    // this reason as the error.
    timedOut.strReason = "Retrieval timed out";
    CEntry unlisted = MakeEntry(CEntry::Kind::error, timedOut.strURL, "Retrieval timed out");
    // Being unlisted does not drop the entry from the document; it is written with "listed" false.
    // It is also left out of the 4 displayed entries in MakeSummary.
    unlisted.bListed = false;
    unlisted.bNewFailure = true;
    unlisted.nFailures = 1;
    timedOut.entries.push_back(unlisted);
    links.push_back(timedOut);

    links.push_back(MakeLink(6, Outcome::notChecked, "mailto:ann@example.org"));
    // Shares the verdict "not-checked" with the mailto link before it; the "not_reached" flag is
    // what tells them apart.
    links.push_back(MakeLink(7, Outcome::notReached, "http://f.example/"));

    // Bytes that are not UTF-8, and text that needs escaping.
    CLinkResult bad = MakeLink(8, Outcome::notReached, "http://g.example/\xc3(\xff");
    // None of these three bytes is part of a valid sequence, so each becomes its own U+FFFD. In
    // the URL above, \xc3 opens a sequence that the bracket does not continue: the byte is
    // replaced and the bracket must survive.
    bad.strTitle = "Caf\xe9 \xff\xfe";
    links.push_back(bad);
    CLinkResult quoted = MakeLink(9, Outcome::notReached, "http://h.example/?a=\"b\"&c=\\");
    // Valid UTF-8 throughout, so nothing may be replaced: line feed, tab, \x01 and quotes need
    // JSON escapes, and the three bytes of the dash must pass as they are.
    quoted.strTitle = "Line\nbreak\ttab \x01 \"quoted\" \xe2\x80\x94 dash";
    links.push_back(quoted);
    return links;
}

// The date of 30 days earlier falls on 2026-11-20, also in winter time, so "since" has the same
// clock time and offset as the start.
CRunInfo MakeRunInfo(int nLinks) {
    CRunInfo run;
    run.strAnchorFile = "/home/ann/bookmarks.html";
    run.tStart = kStart;
    run.tDate = kStart - 30 * 86400;
    run.bLastVisit = TRUE;
    run.bNoDate = FALSE;
    run.nTimeOutMs = 10000;
    run.nLinks = nLinks;
    return run;
}

// The counts are written by hand to fit EveryVerdict: links 0 to 6 are done (7), the http ones
// among them were contacted (6), and links 0, 2, 3 and 4 have a listed entry (4). Just nTotal
// follows the argument.
CRunSummary MakeSummary(const std::vector<CLinkResult>& links) {
    CRunSummary summary;
    summary.tStart = kStart;
    summary.tEnd = kStart + 75;
    summary.bStopped = true;
    summary.nTotal = static_cast<int>(links.size());
    summary.nDone = 7;
    summary.stats.nContacted = 6;
    summary.stats.nDisplayed = 4;
    summary.stats.nTimedOut = 1;
    summary.stats.nKnownModified = 1;
    summary.stats.nKnownVisited = 1;
    summary.stats.nNotChecked = 1;
    return summary;
}

class JsonSinkTest : public ::testing::Test {
  protected:
    // Each test gets its own directory, so a test may count the files in it.
    void SetUp() override {
        m_dir = MakeFreshDir("lpjson");
        m_strPath = (m_dir / "result.json").string();
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    // Runs the links through a sink for strPath.
    static bool RunSink(const std::string& strPath, const std::vector<CLinkResult>& links,
                        std::string* pstrError = nullptr) {
        // The sink's order of calls: Start, Link for each link, then Finish. Start returns 0 for
        // success; if it fails, the function returns early and *pstrError stays as it was. The
        // error text is read while the sink still exists.
        CJsonSink sink(strPath);
        if (sink.Start(MakeRunInfo(static_cast<int>(links.size()))) != 0) return false;
        for (const CLinkResult& link : links)
            sink.Link(link);
        const bool bOk = sink.Finish(MakeSummary(links));
        if (pstrError) *pstrError = sink.Error();
        return bOk;
    }

    // 0 valid, 77 no python3-jsonschema (or no python3), else not valid.
    static int CheckSchema(const std::string& strDocument) {
        // The paths are put between single quotes for the shell, so blanks in them do no harm, but
        // a single quote would end the argument early.
        const std::string strCommand = std::string("python3 '") + LP_TEST_DATA +
                                       "/report/check_json_schema.py' '" + LP_TEST_DATA +
                                       "/../docs/json.schema.json' '" + strDocument + "'";
        const int nStatus = std::system(strCommand.c_str());
        // A checker ended by a signal has no exit code; -1 matches neither "valid" nor "skip", so
        // the test fails.
        if (!WIFEXITED(nStatus)) return -1;
        const int nCode = WEXITSTATUS(nStatus);
        // The shell returns 127 when it finds no python3, which is treated like the missing
        // module.
        return nCode == 127 ? 77 : nCode;
    }

    // Set when the fixture is constructed, before SetUp, so the expected +01:00 holds on a machine
    // in another zone. The old TZ returns when the fixture is destroyed, after TearDown.
    CZone m_zone{"Europe/Berlin"};
    std::filesystem::path m_dir;
    std::string m_strPath;
};

TEST_F(JsonSinkTest, EveryAnchorOnceInFileOrderWithItsVerdict) {
    const std::vector<CLinkResult> links = EveryVerdict();
    ASSERT_TRUE(RunSink(m_strPath, links));
    const json doc = json::parse(ReadFileText(m_strPath));  // throws on bad UTF-8

    EXPECT_EQ(doc["format"], "linkpeek-result");
    EXPECT_EQ(doc["start"], "2026-12-20T09:39:22+01:00");
    EXPECT_EQ(doc["end"], "2026-12-20T09:40:37+01:00");
    EXPECT_EQ(doc["stopped"], true);
    EXPECT_EQ(doc["parameters"], json::parse(R"({"anchor_file": "/home/ann/bookmarks.html",
                              "since": "2026-11-20T09:39:22+01:00", "last_visit": true,
                              "list_errors": false, "timeout_ms": 10000, "history": false})"));

    // One verdict for each link by position. The last three were not reached and still say
    // "not-checked", as the mailto link does.
    const std::vector<std::string> verdicts = {
        "modified", "unchanged",   "unknown-date", "moved",       "error",
        "error",    "not-checked", "not-checked",  "not-checked", "not-checked"};
    // Stops the test on a wrong count, because the loop indexes both lists up to the same limit.
    ASSERT_EQ(doc["links"].size(), links.size());
    for (std::size_t i = 0; i < links.size(); ++i) {
        SCOPED_TRACE("link " + std::to_string(i));
        const json& link = doc["links"][i];
        EXPECT_EQ(link["index"], i);
        EXPECT_EQ(link["verdict"], verdicts[i]);
        EXPECT_EQ(link["final_verdict"], i == 3 ? json("unknown-date") : json(nullptr));
        EXPECT_EQ(link["not_reached"], i >= 7);
        EXPECT_EQ(link["entries"].size(), links[i].entries.size());
        // Link 8 has invalid bytes in its URL, so the document cannot hold the same string; its
        // repaired form is compared further down.
        if (i != 8) {
            EXPECT_EQ(link["url"], links[i].strURL);
        }
    }

    const json& modified = doc["links"][0];
    EXPECT_EQ(modified["title"], "Link 0");
    EXPECT_EQ(modified["folders"], json::parse(R"(["News", "Daily"])"));
    EXPECT_EQ(modified["status"], 200);
    EXPECT_EQ(modified["reason"], "OK");
    EXPECT_EQ(modified["modified"], "2026-12-20T08:39:22+01:00");
    EXPECT_EQ(modified["modified_text"], "Sun, 20 Dec 2026 07:39:22 GMT");
    EXPECT_EQ(modified["last_visit"], "2026-12-19T09:39:22+01:00");
    EXPECT_EQ(modified["error"], nullptr);
    // Whole objects are compared, so a key that is added, dropped or renamed in the entry fails
    // here too.
    EXPECT_EQ(modified["entries"][0],
              json::parse(R"({"kind": "modified", "url": "http://a.example/new.html",
                              "listed": true, "last_modified": "Sun, 20 Dec 2026 07:39:22 GMT",
                              "basis": "last-modified", "last_check": null})"));

    EXPECT_EQ(doc["links"][1]["last_visit"], nullptr);  // 0: never visited
    EXPECT_EQ(doc["links"][2]["entries"][0]["basis"], "etag");
    EXPECT_EQ(doc["links"][2]["entries"][0]["last_modified"], nullptr);
    EXPECT_EQ(doc["links"][2]["entries"][0]["last_check"], "2026-12-13T09:39:22+01:00");

    const json& moved = doc["links"][3];
    EXPECT_EQ(moved["moved_to"], "https://c.example/new");
    EXPECT_EQ(moved["final_url"], "https://c.example/new");
    EXPECT_EQ(moved["permanent_move"], true);
    EXPECT_EQ(moved["entries"][0],
              json::parse(R"({"kind": "moved", "url": "http://c.example/old", "listed": true,
                              "to": "https://c.example/new", "permanent": true,
                              "as_before": false})"));

    const json& failed = doc["links"][4];
    EXPECT_EQ(failed["error"], "Not Found");
    EXPECT_EQ(failed["status"], 404);
    EXPECT_EQ(failed["entries"][0],
              json::parse(R"({"kind": "error", "url": "http://d.example/gone", "listed": true,
                              "reason": "Not Found", "status": 404,
                              "failing_since": "2026-12-19T09:39:22+01:00", "failures": 2,
                              "new_failure": false})"));
    const json& timedOut = doc["links"][5];
    EXPECT_EQ(timedOut["error"], "Retrieval timed out");
    EXPECT_EQ(timedOut["status"], nullptr);
    EXPECT_EQ(timedOut["entries"][0]["listed"], false);

    // The mailto link was never requested, so the keys must be present with null rather than hold
    // empty strings or zeros.
    const json& other = doc["links"][6];
    for (const char* pszKey : {"final_url", "status", "reason", "modified", "modified_text",
                               "last_visit", "moved_to", "error"})
        EXPECT_EQ(other[pszKey], nullptr) << pszKey;

    // EF BF BD is U+FFFD in UTF-8: one for \xe9, then two for \xff\xfe, with the blank between
    // them kept.
    EXPECT_EQ(doc["links"][8]["title"], "Caf\xef\xbf\xbd \xef\xbf\xbd\xef\xbf\xbd");
    EXPECT_EQ(doc["links"][8]["url"], "http://g.example/\xef\xbf\xbd(\xef\xbf\xbd");
    EXPECT_EQ(doc["links"][9]["title"], links[9].strTitle);  // escaped and read back whole

    // Both groups add up to the 10 links. "verdicts" keeps "unknown-date" apart, while "counts"
    // has 2 modified, which fits one dated and one undated link. The 4 not checked are the mailto
    // link and the 3 not reached.
    EXPECT_EQ(doc["statistics"], json::parse(R"({"links": 10, "done": 7,
                              "verdicts": {"modified": 1, "unchanged": 1, "unknown-date": 1,
                                           "moved": 1, "error": 2, "not-checked": 4},
                              "counts": {"modified": 2, "unchanged": 1, "moved": 1,
                                         "failed": 2, "not_checked": 4},
                              "moved_permanently": 1, "moved_failing": 0,
                              "not_reached": 3, "contacted": 6, "listed": 4, "timed_out": 1,
                              "known_modified": 1, "known_visited": 1, "other_schemes": 1,
                              "corrected": null, "shared": null})"));
    EXPECT_EQ(doc["corrected_file"], nullptr);
}

TEST_F(JsonSinkTest, RealOutputMatchesTheSchema) {
    ASSERT_TRUE(RunSink(m_strPath, EveryVerdict()));
    // A run without links must also give a whole document, with the schema accepting its empty
    // list.
    const std::string strEmpty = (m_dir / "empty.json").string();
    ASSERT_TRUE(RunSink(strEmpty, {}));
    json empty;
    EXPECT_NO_THROW(empty = json::parse(ReadFileText(strEmpty)));

    const int nCode = CheckSchema(m_strPath);
    // The skip leaves the test at this point; the parsing above has been checked by then even
    // without the Python module.
    if (nCode == 77) GTEST_SKIP() << "python3-jsonschema is not installed: schema not checked";
    EXPECT_EQ(nCode, 0) << "the document does not match docs/json.schema.json";
    EXPECT_EQ(CheckSchema(strEmpty), 0);

    // The schema refuses what it should (so the check above means something).
    json doc = json::parse(ReadFileText(m_strPath));
    doc["links"][0]["verdict"] = "changed";
    // The stream is a temporary, closed at the end of the statement, so the checker reads the
    // complete file.
    std::ofstream(m_strPath, std::ios::trunc) << doc.dump();
    EXPECT_EQ(CheckSchema(m_strPath), 1);
}

// The example in docs/json.md is a document the schema accepts.
TEST_F(JsonSinkTest, TheDocumentedExampleMatchesTheSchema) {
    // Cuts the first fenced json block out of the page. The opening fence with its line feed is 8
    // characters, which is why 8 is added to the start and taken off the length; the search for
    // the closing fence starts after it, or it would find the opening one again.
    const std::string strDoc = ReadFileText(std::string(LP_TEST_DATA) + "/../docs/json.md");
    const std::size_t nBegin = strDoc.find("```json\n");
    ASSERT_NE(nBegin, std::string::npos);
    const std::size_t nEnd = strDoc.find("```", nBegin + 8);
    ASSERT_NE(nEnd, std::string::npos);
    const std::string strExample = (m_dir / "example.json").string();
    std::ofstream(strExample) << strDoc.substr(nBegin + 8, nEnd - nBegin - 8);
    const int nCode = CheckSchema(strExample);
    if (nCode == 77) GTEST_SKIP() << "python3-jsonschema is not installed: schema not checked";
    EXPECT_EQ(nCode, 0);
}

TEST_F(JsonSinkTest, TheOldDocumentStaysUntilTheEnd) {
    std::ofstream(m_strPath) << "old";
    const std::vector<CLinkResult> links = EveryVerdict();
    {
        // The block ends the sink's life before the files are counted, so whatever its destructor
        // does is included.
        CJsonSink sink(m_strPath);
        ASSERT_EQ(sink.Start(MakeRunInfo(10)), 0);
        for (const CLinkResult& link : links)
            sink.Link(link);
        EXPECT_EQ(ReadFileText(m_strPath), "old");
        sink.Abandon();
    }
    EXPECT_EQ(ReadFileText(m_strPath), "old");
    // The directory held one file before the run, so a second one could only come from the sink.
    std::size_t nFiles = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(m_dir))
        ++nFiles;
    EXPECT_EQ(nFiles, 1u);  // no temporary left behind

    ASSERT_TRUE(RunSink(m_strPath, links));
    json doc;
    EXPECT_NO_THROW(doc = json::parse(ReadFileText(m_strPath)));
}

TEST_F(JsonSinkTest, FailuresAreReported) {
    CJsonSink missing((m_dir / "no/such/dir/result.json").string());
    // The directory is missing, so the failure must show in Start already, before any link is
    // handed over.
    EXPECT_EQ(missing.Start(MakeRunInfo(0)), CFile::badPath);

    // A full disk shows at the end: Finish fails with the reason.
    std::string strError;
    // On Linux each write to /dev/full fails with ENOSPC. The text compared next is the system's
    // message for that error; it also shows that Finish was reached, since RunSink does not fill
    // strError when Start fails.
    EXPECT_FALSE(RunSink("/dev/full", EveryVerdict(), &strError));
    EXPECT_EQ(strError, "No space left on device");

    // Finish without Start must fail and must not create the file.
    CJsonSink never(m_strPath);
    EXPECT_FALSE(never.Finish(CRunSummary{}));
    EXPECT_FALSE(std::filesystem::exists(m_strPath));
}

// "-": the document alone on standard output, and only once it is whole.
TEST_F(JsonSinkTest, StandardOutputGetsTheDocumentAlone) {
    const std::string strCapture = (m_dir / "stdout").string();
    const int fdCapture = open(strCapture.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fdCapture, 0);
    // Empties the stdio buffer first, or text the test program printed earlier would land in the
    // capture.
    std::fflush(stdout);
    const int fdSaved = dup(STDOUT_FILENO);
    dup2(fdCapture, STDOUT_FILENO);

    const std::vector<CLinkResult> links = EveryVerdict();
    // Results are kept in variables while standard output is redirected. A failing check would
    // print its message into the capture, and an ASSERT would return with the redirection still in
    // place.
    bool bFinished = false;
    std::string strBeforeFinish;
    {
        CJsonSink sink("-");
        if (sink.Start(MakeRunInfo(10)) == 0) {
            for (const CLinkResult& link : links)
                sink.Link(link);
            strBeforeFinish = ReadFileText(strCapture);
            bFinished = sink.Finish(MakeSummary(links));
        }
    }
    {
        // Uses the same descriptor after the first document, so a single byte from it would make
        // the comparison at the end fail.
        CJsonSink abandoned("-");  // writes nothing at all
        if (abandoned.Start(MakeRunInfo(10)) == 0) abandoned.Link(links[0]);
        abandoned.Abandon();
    }
    // Flushed before the descriptor is put back, so that output still buffered goes to the capture
    // and not to the terminal.
    std::fflush(stdout);
    dup2(fdSaved, STDOUT_FILENO);
    close(fdSaved);
    close(fdCapture);

    ASSERT_TRUE(bFinished);
    EXPECT_EQ(strBeforeFinish, "");
    const std::string strOut = ReadFileText(strCapture);
    // The same links, start and end go to a file. No time is taken from the clock in these inputs,
    // so the two documents can be compared byte for byte.
    ASSERT_TRUE(RunSink(m_strPath, links));
    EXPECT_EQ(strOut, ReadFileText(m_strPath));  // the same bytes as the file, nothing more
}

}  // namespace
