// The history at 100,000 links: what a run pays per link for looking a link
// up, comparing and recording it, beside the same loop without a history;
// what opening and closing cost; the file's size per link and the heap taken
// at open (the rows read, and SQLite's cache of the pages it read). Also a
// lookup in the rows read at open beside one through a prepared SELECT, the
// choice the history makes; and the file's size per link at 2,000 and
// 100,000 links with the pages' texts kept (fingerprint and title): none,
// those a run reads (links without validators), and every link's.
//
// The file lives in a directory of $TMPDIR (else /tmp), on a disk as a
// user's history does.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "history/history.h"
#include "history/history_verdict.h"
#include "platform/sqlite_db.h"
#include "platform/sqlite_statement.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kLinks = 100000;
constexpr time64 kFirstRun = 1700000000;

// One link of the anchor file and what its server says in a given run.
struct CLink {
    std::string strURL;
    std::string strMovedTo;  // empty for most
    bool bLastModified = false;
    bool bETag = false;
    bool bLength = false;
    bool bFailing = false;
};

std::vector<CLink> MakeLinks() {
    std::mt19937 rng(7);
    static const char* const kHosts[] = {"www.example.com", "news.example.org", "docs.example.net",
                                         "intranet.example:8080", "shop.example.co.uk"};
    std::vector<CLink> links(kLinks);
    for (int i = 0; i < kLinks; ++i) {
        CLink& link = links[i];
        link.strURL = std::string("https://") + kHosts[rng() % 5] + "/section/" +
                      std::to_string(rng() % 1000) + "/page-" + std::to_string(i) + ".html" +
                      (i % 10 == 0 ? "?ref=bookmark&id=7" : "");
        if (i % 20 == 0) link.strMovedTo = link.strURL + "/";
        link.bLastModified = rng() % 2 == 0;
        link.bETag = rng() % 10 < 7;
        link.bLength = rng() % 10 < 9;
        link.bFailing = rng() % 100 < 3;
    }
    return links;
}

const std::vector<CLink>& Links() {
    static const std::vector<CLink> links = MakeLinks();
    return links;
}

// The answer of link i in run nRun: a tenth of the pages change between runs.
CHistoryAnswer AnswerOf(int i, int nRun) {
    const CLink& link = Links()[i];
    int nVersion = (i % 10 == nRun % 10) ? nRun : 0;
    CHistoryAnswer answer;
    answer.tNow = kFirstRun + nRun * 86400 + i / 1000;
    if (link.bFailing) {
        answer.bFailed = true;
        answer.nStatus = 503;
        answer.strReason = "Service Unavailable";
        return answer;
    }
    answer.nStatus = 200;
    answer.strReason = "OK";
    answer.strFinalURL = link.strMovedTo;
    char sz[64];
    if (link.bLastModified) answer.strLastModified = "Mon, 07 Aug 2023 09:05:03 GMT";
    if (link.bETag) {
        std::snprintf(sz, sizeof sz, "\"%x-%x\"", 0x64d0b3a7 + nVersion, 1000 + i % 50000);
        answer.strETag = sz;
    }
    if (link.bLength) answer.nContentLength = 1000 + i % 50000 + nVersion;
    return answer;
}

struct CBenchDir {
    fs::path dir;
    CBenchDir() {
        const char* pszTmp = std::getenv("TMPDIR");
        std::string strTemplate =
            std::string(pszTmp && *pszTmp ? pszTmp : "/tmp") + "/lp-history-XXXXXX";
        if (mkdtemp(strTemplate.data()) == nullptr) std::abort();
        dir = strTemplate;
    }
    ~CBenchDir() { fs::remove_all(dir); }
} g_dir;

std::string FreshPath(const char* pszName) {
    std::string strPath = (g_dir.dir / pszName).string();
    fs::remove(strPath);
    return strPath;
}

double AllocatedBytes() {
    struct mallinfo2 info = mallinfo2();
    return static_cast<double>(info.uordblks + info.hblkhd);
}

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// One run over every link; returns the seconds spent in the link loop.
double RunLinks(CHistory& history, int nRun) {
    auto t0 = Clock::now();
    for (int i = 0; i < kLinks; ++i) {
        const std::string& strURL = Links()[i].strURL;
        CHistoryVerdict verdict =
            CompareWithHistory(strURL, history.Lookup(strURL), AnswerOf(i, nRun));
        benchmark::DoNotOptimize(verdict.change);
        if (!history.Record(strURL, verdict.row)) std::abort();
    }
    return Seconds(Clock::now() - t0);
}

// The same loop with no history: what the run does with an answer anyway.
void BM_LinksWithoutHistory(benchmark::State& state) {
    Links();
    double dLoop = 0;
    int nRun = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        for (int i = 0; i < kLinks; ++i) {
            CHistoryAnswer answer = AnswerOf(i, nRun);
            benchmark::DoNotOptimize(answer);
        }
        dLoop += Seconds(Clock::now() - t0);
        ++nRun;
    }
    state.counters["us_per_link"] = dLoop / static_cast<double>(state.iterations()) / kLinks * 1e6;
}
BENCHMARK(BM_LinksWithoutHistory)->Unit(benchmark::kMillisecond)->Iterations(5);

// Runs over one file: the first begins it, every later one finds all links in it.
void BM_LinksWithHistory(benchmark::State& state) {
    const bool bFirst = state.range(0) == 0;
    const std::string strPath = FreshPath("history.sqlite3");
    Links();
    int nRun = 1;
    if (!bFirst) {  // a history of earlier runs
        CHistory history;
        std::string strMessage;
        if (history.Open(strPath, &strMessage) != CHistory::OpenResult::opened) std::abort();
        RunLinks(history, nRun++);
    }
    double dOpen = 0, dLoop = 0, dClose = 0, dRowBytes = 0;
    for (auto _ : state) {
        if (bFirst) fs::remove(strPath);
        CHistory history;
        std::string strMessage;
        double dBefore = AllocatedBytes();
        auto t0 = Clock::now();
        if (history.Open(strPath, &strMessage) != CHistory::OpenResult::opened) {
            state.SkipWithError(strMessage.c_str());
            break;
        }
        dOpen += Seconds(Clock::now() - t0);
        dRowBytes = AllocatedBytes() - dBefore;
        dLoop += RunLinks(history, nRun++);
        t0 = Clock::now();
        if (!history.Close()) std::abort();
        dClose += Seconds(Clock::now() - t0);
    }
    double n = static_cast<double>(state.iterations());
    state.counters["us_per_link"] = dLoop / n / kLinks * 1e6;
    state.counters["open_ms"] = dOpen / n * 1e3;
    state.counters["close_ms"] = dClose / n * 1e3;
    state.counters["file_bytes_per_link"] = static_cast<double>(fs::file_size(strPath)) / kLinks;
    state.counters["heap_at_open_MB"] = dRowBytes / 1e6;
}
BENCHMARK(BM_LinksWithHistory)
    ->ArgName("earlier_runs")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// The choice: one lookup in the rows read at open, beside one through a
// prepared SELECT against the same file of 100,000 links.
std::string FullHistory() {
    static const std::string strPath = [] {
        std::string str = FreshPath("lookup.sqlite3");
        CHistory history;
        std::string strMessage;
        if (history.Open(str, &strMessage) != CHistory::OpenResult::opened) std::abort();
        RunLinks(history, 1);
        return str;
    }();
    return strPath;
}

std::vector<int> ShuffledOrder() {
    std::vector<int> order(kLinks);
    for (int i = 0; i < kLinks; ++i)
        order[i] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(3));
    return order;
}

void BM_LookupInRowsReadAtOpen(benchmark::State& state) {
    CHistory history;
    std::string strMessage;
    if (history.Open(FullHistory(), &strMessage) != CHistory::OpenResult::opened) std::abort();
    const std::vector<int> order = ShuffledOrder();
    std::size_t n = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(history.Lookup(Links()[order[n]].strURL));
        n = n + 1 == order.size() ? 0 : n + 1;
    }
}
BENCHMARK(BM_LookupInRowsReadAtOpen);

void BM_LookupByPreparedSelect(benchmark::State& state) {
    CSqliteDb db;
    CSqliteStatement stmt;
    // As the history's own connection would be: the file held, its pages
    // cached, inside a batch.
    if (db.Open(FullHistory()) != SQLITE_OK ||
        db.Exec("PRAGMA locking_mode=EXCLUSIVE; PRAGMA cache_size=-65536; BEGIN") != SQLITE_OK ||
        stmt.Prepare(db,
                     "SELECT first_seen, last_check, status, reason, final_url, last_modified,"
                     " etag, content_length, validated, changed, failing_since, failures"
                     " FROM link WHERE url = ?1") != SQLITE_OK)
        std::abort();
    const std::vector<int> order = ShuffledOrder();
    std::size_t n = 0;
    for (auto _ : state) {
        stmt.BindText(1, Links()[order[n]].strURL);
        if (stmt.Step() != SQLITE_ROW) std::abort();
        CHistoryRow row;
        row.tFirstSeen = stmt.ColumnInt64(0);
        row.tLastCheck = stmt.ColumnInt64(1);
        row.nStatus = static_cast<int>(stmt.ColumnInt64(2));
        row.strReason = stmt.ColumnText(3);
        row.strFinalURL = stmt.ColumnText(4);
        row.strLastModified = stmt.ColumnText(5);
        row.strETag = stmt.ColumnText(6);
        row.nContentLength = stmt.ColumnInt64(7, -1);
        row.tValidated = stmt.ColumnInt64(8);
        row.tChanged = stmt.ColumnInt64(9);
        row.tFailingSince = stmt.ColumnInt64(10);
        row.nFailures = static_cast<int>(stmt.ColumnInt64(11));
        benchmark::DoNotOptimize(row);
        stmt.Reset();
        n = n + 1 == order.size() ? 0 : n + 1;
    }
}
BENCHMARK(BM_LookupByPreparedSelect);

// A page's title as bookmarks have them: 3 to 14 words, at most 100 bytes.
std::string TitleOf(int i) {
    static const char* const kWords[] = {"Home",    "News",   "the",     "Guide",  "of",
                                         "and",     "Docs",   "Release", "Notes",  "Weather",
                                         "Recipes", "for",    "Project", "Wiki",   "Blog",
                                         "Archive", "Search", "Example", "Report", "2023"};
    std::mt19937 rng(static_cast<unsigned>(i));
    std::string str;
    const int nWords = 3 + static_cast<int>(rng() % 12);
    for (int n = 0; n < nWords; ++n)
        str += std::string(n == 0 ? "" : n == nWords / 2 ? " | " : " ") + kWords[rng() % 20];
    return str.size() > 100 ? str.substr(0, 100) : str;
}

// The file's bytes per link after two runs over nLinks links (the second
// compares with the first), each link's text kept as nText says: 0 none, 1
// where its validators are missing (what a run reads), 2 every link's.
void BM_FileBytesPerLinkWithText(benchmark::State& state) {
    const int nLinks = static_cast<int>(state.range(0));
    const int nText = static_cast<int>(state.range(1));
    const std::string strPath = FreshPath("text.sqlite3");
    double dTitleBytes = 0, dURLBytes = 0;
    for (auto _ : state) {
        fs::remove(strPath);
        dTitleBytes = dURLBytes = 0;
        for (int nRun = 1; nRun <= 2; ++nRun) {
            CHistory history;
            std::string strMessage;
            if (history.Open(strPath, &strMessage) != CHistory::OpenResult::opened) std::abort();
            for (int i = 0; i < nLinks; ++i) {
                const CLink& link = Links()[i];
                CHistoryAnswer answer = AnswerOf(i, nRun);
                const bool bNoValidators = !link.bETag && !link.bLastModified;
                if (!answer.bFailed && (nText == 2 || (nText == 1 && bNoValidators))) {
                    answer.bContent = true;
                    std::mt19937_64 rng(static_cast<unsigned>(i * 7 + (i % 10 == nRun ? nRun : 0)));
                    answer.anFingerprint = {rng(), rng()};
                    answer.strTitle = TitleOf(i);
                    dTitleBytes += static_cast<double>(answer.strTitle.size());
                }
                dURLBytes += static_cast<double>(link.strURL.size());
                CHistoryVerdict verdict =
                    CompareWithHistory(link.strURL, history.Lookup(link.strURL), answer);
                if (!history.Record(link.strURL, verdict.row)) std::abort();
            }
            if (!history.Close()) std::abort();
        }
    }
    state.counters["file_bytes_per_link"] = static_cast<double>(fs::file_size(strPath)) / nLinks;
    state.counters["url_bytes_per_link"] = dURLBytes / 2 / nLinks;
    state.counters["title_bytes_per_link"] = dTitleBytes / 2 / nLinks;
}
BENCHMARK(BM_FileBytesPerLinkWithText)
    ->ArgNames({"links", "text"})
    ->ArgsProduct({{2000, kLinks}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
