// Loading a large bookmarks export: the anchor file reader against libxml2's
// HTML parser on the same bytes, peak memory after loading, and the date parser.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "anchors/references.h"
#include "dates/date_parser.h"

#ifdef LP_HAVE_LIBXML2
#include <libxml/HTMLparser.h>
#include <libxml/tree.h>
#endif

namespace {

constexpr int kAnchors = 300000;
constexpr int kAnchorsPerFolder = 40;

// A base64 favicon of the length browsers write (a 16x16 PNG).
std::string MakeIcon(std::mt19937& rng) {
    static const char kBase64[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string str = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAABAAAAAQCAYAAAAf8/9hAAAA";
    int nLength = 300 + static_cast<int>(rng() % 500);
    for (int i = 0; i < nLength; ++i)
        str += kBase64[rng() % 64];
    return str + "AAAAAElFTkSuQmCC";
}

// Writes a bookmarks export in the form browsers write, with nested folders,
// icons on some entries and entities in titles.
std::string GenerateBookmarks() {
    char szName[] = "/tmp/lp_bookmarks_XXXXXX";
    int fd = mkstemp(szName);
    if (fd < 0) std::abort();
    close(fd);
    std::ofstream out(szName, std::ios::binary);
    std::mt19937 rng(42);
    static const char* const kHosts[] = {"www.example.com", "news.example.org", "docs.example.net",
                                         "intranet:8080", "shop.example.co.uk"};
    static const char* const kWords[] = {"Home",
                                         "News &amp; Weather",
                                         "Caf\xc3\xa9",
                                         "Docs",
                                         "&quot;Quoted&quot;",
                                         "Reference",
                                         "Tom&#39;s page",
                                         "Index",
                                         "Blog &lt;dev&gt;"};
    out << "<!DOCTYPE NETSCAPE-Bookmark-file-1>\n"
           "<!-- This is an automatically generated file.\n"
           "     It will be read and overwritten.\n"
           "     DO NOT EDIT! -->\n"
           "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=UTF-8\">\n"
           "<TITLE>Bookmarks</TITLE>\n<H1>Bookmarks Menu</H1>\n\n<DL><p>\n";
    int nDepth = 1;
    for (int i = 0; i < kAnchors; ++i) {
        // A new folder every so often, nested up to four deep.
        if (i % kAnchorsPerFolder == 0) {
            if (nDepth > 1 && (nDepth > 4 || rng() % 2 == 0)) {
                --nDepth;
                out << std::string(nDepth * 4, ' ') << "</DL><p>\n";
            }
            out << std::string(nDepth * 4, ' ') << "<DT><H3 ADD_DATE=\"" << 1600000000 + i
                << "\" LAST_MODIFIED=\"" << 1600000500 + i << "\">Folder " << i
                << " &amp; more</H3>\n"
                << std::string(nDepth * 4, ' ') << "<DL><p>\n";
            ++nDepth;
        }
        std::string strIndent(nDepth * 4, ' ');
        out << strIndent << "<DT><A HREF=\"https://" << kHosts[rng() % 5] << "/section/"
            << rng() % 1000 << "/page-" << i << ".html"
            << (i % 10 == 0 ? "?ref=bookmark&amp;id=7" : "") << "\" ADD_DATE=\"" << 1500000000 + i
            << "\"";
        if (i % 3 == 0) out << " LAST_VISIT=\"" << 1600000000 + i << "\"";
        if (i % 10 == 0) out << " LAST_MODIFIED=\"" << 1650000000 + i << "\"";
        if (i % 20 == 0) out << " ICON=\"" << MakeIcon(rng) << "\"";
        out << ">" << kWords[rng() % 9] << " " << kWords[rng() % 9] << " " << i << "</A>\n";
        if (i % 25 == 0) out << strIndent << "<DD>A description of the page, " << i << "\n";
    }
    while (nDepth-- > 1)
        out << std::string(nDepth * 4, ' ') << "</DL><p>\n";
    return szName;
}

// Generated on first use and removed at exit.
struct CBookmarksFile {
    std::string strName;
    ~CBookmarksFile() {
        if (!strName.empty()) std::remove(strName.c_str());
    }
} g_bookmarks;

const std::string& BookmarksFile() {
    if (g_bookmarks.strName.empty()) g_bookmarks.strName = GenerateBookmarks();
    return g_bookmarks.strName;
}

long FileSize(const std::string& strName) {
    std::ifstream in(strName, std::ios::binary | std::ios::ate);
    return static_cast<long>(in.tellg());
}

double PeakRssBytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) * 1024.0;
}

// Runs first, before anything else holds the file's bytes, so the peak is the loader's.
void BM_ReadAnchorFile(benchmark::State& state) {
    const std::string& strName = BookmarksFile();
    long nSize = FileSize(strName);
    static const double dRssBefore = PeakRssBytes();
    int nAnchors = 0;
    for (auto _ : state) {
        auto pRefs = std::make_unique<CReferences>(strName);
        if (!pRefs->ReadAnchorFile(nullptr)) state.SkipWithError("cannot read the bookmarks file");
        nAnchors = pRefs->GetCount();
        benchmark::DoNotOptimize(nAnchors);
        state.PauseTiming();  // freeing the list is not loading
        pRefs.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * nSize);
    double dRss = PeakRssBytes();
    state.counters["anchors"] = nAnchors;
    state.counters["file_MB"] = static_cast<double>(nSize) / 1e6;
    state.counters["rss_before_MB"] = dRssBefore / 1e6;
    state.counters["peak_rss_MB"] = dRss / 1e6;
    state.counters["peak_rss_per_file"] = dRss / static_cast<double>(nSize);
}
BENCHMARK(BM_ReadAnchorFile)->Unit(benchmark::kMillisecond)->MinTime(3.0);

#ifdef LP_HAVE_LIBXML2
// The peer: parse the same bytes into a tree, then collect every a element's
// href and text.
void BM_Libxml2HtmlReadMemory(benchmark::State& state) {
    std::string strBytes;
    {
        std::ifstream in(BookmarksFile(), std::ios::binary);
        std::ostringstream ss;
        ss << in.rdbuf();
        strBytes = ss.str();
    }
    std::size_t nAnchors = 0;
    for (auto _ : state) {
        htmlDocPtr pDoc = htmlReadMemory(
            strBytes.data(), static_cast<int>(strBytes.size()), "bookmarks.html", "UTF-8",
            HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET);
        std::vector<std::pair<std::string, std::string>> links;
        std::vector<xmlNodePtr> pending{xmlDocGetRootElement(pDoc)};
        while (!pending.empty()) {
            xmlNodePtr pNode = pending.back();
            pending.pop_back();
            for (; pNode != nullptr; pNode = pNode->next) {
                if (pNode->type != XML_ELEMENT_NODE) continue;
                if (xmlStrcasecmp(pNode->name, BAD_CAST "a") == 0) {
                    xmlChar* pszHref = xmlGetProp(pNode, BAD_CAST "href");
                    xmlChar* pszText = xmlNodeGetContent(pNode);
                    links.emplace_back(pszHref ? reinterpret_cast<char*>(pszHref) : "",
                                       pszText ? reinterpret_cast<char*>(pszText) : "");
                    xmlFree(pszHref);
                    xmlFree(pszText);
                }
                if (pNode->children != nullptr) pending.push_back(pNode->children);
            }
        }
        nAnchors = links.size();
        benchmark::DoNotOptimize(links.data());
        xmlFreeDoc(pDoc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(strBytes.size()));
    state.counters["anchors"] = static_cast<double>(nAnchors);
}
BENCHMARK(BM_Libxml2HtmlReadMemory)->Unit(benchmark::kMillisecond)->MinTime(3.0);
#endif

void BM_ParseDate(benchmark::State& state) {
    static const char* const kForms[] = {
        "Thu, 17 Aug 1995 12:30:45 GMT",     // RFC 1123
        "Thursday, 17-Aug-95 12:30:45 GMT",  // RFC 850
        "Thu Aug 17 12:30:45 1995",          // asctime
    };
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(ParseDate(kForms[i]));
        i = i == 2 ? 0 : i + 1;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_ParseDate);

}  // namespace

BENCHMARK_MAIN();
