// Loading a large bookmarks export: the anchor file reader against libxml2's
// HTML parser on the same bytes, peak memory after loading, and the date parser.
// Then a browser's own stores of 100,000 bookmarks (a Firefox places.sqlite and
// a Chromium Bookmarks file) against reading the HTML export of the same
// bookmarks; bench/store_memory.sh measures their peak memory.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <sqlite3.h>

#include "anchors/references.h"
#include "dates/date_parser.h"
#include "report/bookmarks_export.h"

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

constexpr int kStoreBookmarks = 100000;

// A profile's worth of bookmarks in a folder of its own: places.sqlite as
// Firefox keeps it (WAL, its log checkpointed), the Bookmarks file of the same
// bookmarks, and the HTML export of them; nested folders of 40, a visit on
// every third, entities in titles.
struct CStores {
    std::string strDir, strPlaces, strChromium, strExport;
    CStores() {
        char szDir[] = "/tmp/lp_stores_XXXXXX";
        if (mkdtemp(szDir) == nullptr) std::abort();
        strDir = szDir;
        strPlaces = strDir + "/places.sqlite";
        strChromium = strDir + "/Bookmarks";
        strExport = strDir + "/bookmarks.html";
        sqlite3* pDb = nullptr;
        if (sqlite3_open(strPlaces.c_str(), &pDb) != SQLITE_OK) std::abort();
        sqlite3_exec(
            pDb,
            "PRAGMA journal_mode = WAL;"
            "CREATE TABLE moz_places (id INTEGER PRIMARY KEY, url LONGVARCHAR,"
            " title LONGVARCHAR, rev_host LONGVARCHAR, visit_count INTEGER DEFAULT 0,"
            " hidden INTEGER DEFAULT 0 NOT NULL, typed INTEGER DEFAULT 0 NOT NULL,"
            " frecency INTEGER DEFAULT -1 NOT NULL, last_visit_date INTEGER, guid TEXT,"
            " foreign_count INTEGER DEFAULT 0 NOT NULL, url_hash INTEGER DEFAULT 0 NOT NULL);"
            "CREATE TABLE moz_bookmarks (id INTEGER PRIMARY KEY, type INTEGER,"
            " fk INTEGER DEFAULT NULL, parent INTEGER, position INTEGER,"
            " title LONGVARCHAR, keyword_id INTEGER, folder_type TEXT, dateAdded INTEGER,"
            " lastModified INTEGER, guid TEXT);"
            "CREATE INDEX moz_bookmarks_parentindex ON moz_bookmarks (parent, position);"
            "INSERT INTO moz_bookmarks (id, type, parent, position, title, guid) VALUES"
            " (1, 2, 0, 0, '', 'root________'), (2, 2, 1, 0, 'menu', 'menu________'),"
            " (3, 2, 1, 1, 'toolbar', 'toolbar_____'), (4, 2, 1, 2, 'tags', 'tags________'),"
            " (5, 2, 1, 3, 'unfiled', 'unfiled_____'), (6, 2, 1, 4, 'mobile', 'mobile______');"
            "BEGIN",
            nullptr, nullptr, nullptr);
        sqlite3_stmt* pPlace = nullptr;
        sqlite3_stmt* pItem = nullptr;
        sqlite3_prepare_v2(pDb,
                           "INSERT INTO moz_places (id, url, title, last_visit_date, guid)"
                           " VALUES (?1, ?2, ?3, ?4, 'p' || ?1)",
                           -1, &pPlace, nullptr);
        sqlite3_prepare_v2(pDb,
                           "INSERT INTO moz_bookmarks (id, type, fk, parent, position, title,"
                           " dateAdded, guid) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 'b' || ?1)",
                           -1, &pItem, nullptr);
        std::mt19937 rng(7);
        static const char* const kHosts[] = {"www.example.com", "news.example.org",
                                             "docs.example.net", "intranet:8080"};
        static const char* const kWords[] = {"Home",       "News & Weather", "Caf\xc3\xa9", "Docs",
                                             "\"Quoted\"", "Tom's page",     "Blog <dev>"};
        std::string strJson =
            "{\"checksum\": \"0123456789abcdef0123456789abcdef\", \"roots\": {"
            "\"bookmark_bar\": {\"name\": \"Bookmarks bar\", \"type\": "
            "\"folder\", \"children\": [";
        int nId = 10;
        int nFolder = 3;  // the toolbar first, then folders in it
        int nPosition = 0;
        std::vector<int> folderPositions;
        for (int i = 0; i < kStoreBookmarks; ++i) {
            if (i % kAnchorsPerFolder == 0) {
                if (i > 0) strJson += "]},";
                const int nNew = nId++;
                auto Bind = [&](int nType, std::optional<int> nPlace, int nParent, int nPos,
                                const std::string& strTitle, sqlite3_int64 nAdded) {
                    sqlite3_bind_int(pItem, 1, nNew);
                    sqlite3_bind_int(pItem, 2, nType);
                    if (nPlace)
                        sqlite3_bind_int(pItem, 3, *nPlace);
                    else
                        sqlite3_bind_null(pItem, 3);
                    sqlite3_bind_int(pItem, 4, nParent);
                    sqlite3_bind_int(pItem, 5, nPos);
                    sqlite3_bind_text(pItem, 6, strTitle.c_str(), -1, SQLITE_TRANSIENT);
                    sqlite3_bind_int64(pItem, 7, nAdded);
                    sqlite3_step(pItem);
                    sqlite3_reset(pItem);
                };
                Bind(2, std::nullopt, 3, i / kAnchorsPerFolder,
                     "Folder " + std::to_string(i) + " & more", 1600000000000000LL);
                nFolder = nNew;
                nPosition = 0;
                strJson += "{\"name\": \"Folder " + std::to_string(i) +
                           " & more\", \"type\": \"folder\", \"children\": [";
            }
            const std::string strURL = std::string("https://") + kHosts[rng() % 4] + "/section/" +
                                       std::to_string(rng() % 1000) + "/page-" + std::to_string(i) +
                                       ".html" + (i % 10 == 0 ? "?ref=bookmark&id=7" : "");
            const std::string strTitle =
                std::string(kWords[rng() % 7]) + " " + kWords[rng() % 7] + " " + std::to_string(i);
            const int nPlace = nId++;
            sqlite3_bind_int(pPlace, 1, nPlace);
            sqlite3_bind_text(pPlace, 2, strURL.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(pPlace, 3, strTitle.c_str(), -1, SQLITE_TRANSIENT);
            if (i % 3 == 0)
                sqlite3_bind_int64(pPlace, 4, (1600000000LL + i) * 1000000);
            else
                sqlite3_bind_null(pPlace, 4);
            sqlite3_step(pPlace);
            sqlite3_reset(pPlace);
            sqlite3_bind_int(pItem, 1, nId++);
            sqlite3_bind_int(pItem, 2, 1);
            sqlite3_bind_int(pItem, 3, nPlace);
            sqlite3_bind_int(pItem, 4, nFolder);
            sqlite3_bind_int(pItem, 5, nPosition++);
            sqlite3_bind_text(pItem, 6, strTitle.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int64(pItem, 7, (1500000000LL + i) * 1000000);
            sqlite3_step(pItem);
            sqlite3_reset(pItem);
            std::string strName;
            for (char c : strTitle) {
                if (c == '"') strName += '\\';
                strName += c;
            }
            strJson += std::string(nPosition > 1 ? "," : "") + "{\"name\": \"" + strName +
                       "\", \"type\": \"url\", \"url\": \"" + strURL + "\", \"date_added\": \"" +
                       std::to_string((1500000000LL + i + 11644473600LL) * 1000000) + "\"}";
        }
        strJson +=
            "]}]}, \"other\": {\"name\": \"Other bookmarks\", \"type\": \"folder\","
            " \"children\": []}, \"synced\": {\"children\": []}}, \"version\": 1}";
        sqlite3_finalize(pPlace);
        sqlite3_finalize(pItem);
        sqlite3_exec(pDb, "COMMIT; PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
        sqlite3_close(pDb);
        std::ofstream(strChromium, std::ios::binary) << strJson;

        // The HTML export of the same bookmarks, in the form of the corrected copy.
        CReferences refs(strPlaces);
        if (!refs.ReadAnchorFile() || refs.GetCount() != kStoreBookmarks) std::abort();
        CBookmarksExport list;
        for (int i = 0; i < refs.FolderCount(); ++i)
            list.folders.push_back(
                {refs.FolderName(i), refs.FolderParent(i), CExportFolder::Mark::none});
        for (int i = 0; i < refs.GetCount(); ++i) {
            const CAnchor& anchor = *refs.m_anchors[static_cast<std::size_t>(i)];
            list.links.push_back({anchor.m_strTitle, anchor.m_strURL, refs.AddDate(i),
                                  anchor.m_tLastVisit, refs.FolderOf(i)});
        }
        std::ofstream(strExport, std::ios::binary) << BookmarksExportText(list);
    }
    ~CStores() {
        for (const std::string& str : {strPlaces, strChromium, strExport})
            std::remove(str.c_str());
        rmdir(strDir.c_str());
    }
};

const CStores& Stores() {
    static CStores s_stores;
    return s_stores;
}

void ReadStore(benchmark::State& state, const std::string& strFile) {
    int nAnchors = 0;
    for (auto _ : state) {
        auto pRefs = std::make_unique<CReferences>(strFile);
        if (!pRefs->ReadAnchorFile()) state.SkipWithError("cannot read the store");
        nAnchors = pRefs->GetCount();
        benchmark::DoNotOptimize(nAnchors);
        state.PauseTiming();
        pRefs.reset();
        state.ResumeTiming();
    }
    state.counters["anchors"] = nAnchors;
    state.counters["file_MB"] = static_cast<double>(FileSize(strFile)) / 1e6;
}

void BM_ReadStoreExportHtml(benchmark::State& state) {
    ReadStore(state, Stores().strExport);
}
BENCHMARK(BM_ReadStoreExportHtml)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_ReadPlacesSqlite(benchmark::State& state) {
    ReadStore(state, Stores().strPlaces);
}
BENCHMARK(BM_ReadPlacesSqlite)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_ReadChromiumBookmarks(benchmark::State& state) {
    ReadStore(state, Stores().strChromium);
}
BENCHMARK(BM_ReadChromiumBookmarks)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
