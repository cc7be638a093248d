// The JSON document of a large run: 100,000 links through the sink to a file,
// the time per link and the peak memory (which must not grow with the links).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "report/json_sink.h"

namespace {

// Builds made-up link results one at a time and hands each straight to the sink, so no list of
// links adds to the memory measured. An iteration goes through one whole document: Start, a Link
// call per index, then Finish. Peak memory is read before the first iteration and after the last,
// and reported beside the throughput.
constexpr int kLinks = 100000;

// ru_maxrss is in kilobytes on Linux, hence the 1024. It is a high-water mark that never falls, so
// a later reading shows only growth past the earlier peak.
double PeakRssBytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) * 1024.0;
}

CLinkResult MakeLink(int i) {
    CLinkResult link;
    link.nIndex = i;
    link.strTitle = "Bookmark number " + std::to_string(i) + " about something";
    // Link 1000 gets host3 (1000 % 997) and, below, Folder 25 (1000 / 40).
    link.strURL = "http://host" + std::to_string(i % 997) + ".example/path/" + std::to_string(i);
    link.folders = {"Bookmarks bar", "Folder " + std::to_string(i / 40)};
    link.strFinalURL = link.strURL;
    link.nStatus = 200;
    link.strReason = "OK";
    link.tModified = 1797755962 - i;
    link.strModified = "Sun, 20 Dec 2026 07:39:22 GMT";
    link.tLastVisit = 1797000000;
    // Every tenth link, 10,000 of the 100,000, is modified and gets one entry.
    link.outcome = i % 10 == 0 ? CLinkResult::Outcome::modified : CLinkResult::Outcome::unchanged;
    if (link.outcome == CLinkResult::Outcome::modified) {
        CEntry entry;
        entry.kind = CEntry::Kind::modified;
        entry.strURL = link.strURL;
        entry.strText = link.strModified;
        link.entries.push_back(entry);
    }
    return link;
}

void BM_JsonSinkLargeRun(benchmark::State& state) {
    char szName[] = "/tmp/lp_json_bench_XXXXXX";
    int fd = mkstemp(szName);
    if (fd < 0) std::abort();
    close(fd);
    const double dRssBefore = PeakRssBytes();
    for (auto _ : state) {
        CJsonSink sink(szName);
        CRunInfo run;
        run.strAnchorFile = "bookmarks.html";
        run.tStart = 1797755962;
        run.nLinks = kLinks;
        if (sink.Start(run) != 0) state.SkipWithError("cannot create the document");
        // Building the link is inside the timed loop, so its cost counts in the time per link.
        for (int i = 0; i < kLinks; ++i)
            sink.Link(MakeLink(i));
        CRunSummary summary;
        summary.nTotal = summary.nDone = kLinks;
        if (!sink.Finish(summary)) state.SkipWithError("cannot write the document");
    }
    std::remove(szName);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kLinks);
    state.counters["links"] = kLinks;
    state.counters["rss_before_MB"] = dRssBefore / 1e6;
    state.counters["peak_rss_MB"] = PeakRssBytes() / 1e6;
}
BENCHMARK(BM_JsonSinkLargeRun)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
