// A browser's own bookmark store as the anchor file: a Firefox places.sqlite
// (also while another process holds it locked with its newest bookmark only
// in the log) and a Chromium Bookmarks file give the list the browser's HTML
// export of the same bookmarks gives, each root a folder of its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "anchors/references.h"
#include "support/file_text.h"
#include "support/places_store.h"

namespace {

namespace fs = std::filesystem;
using Folders = std::vector<std::string>;

struct Row {
    std::string strURL;
    std::string strTitle;
    time64 tLastVisit;
    Folders folders;
    time64 tAdded;
    bool operator==(const Row&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Row& row) {
    os << "{" << row.strURL << " | " << row.strTitle << " | " << row.tLastVisit << " | ";
    for (const std::string& str : row.folders)
        os << str << "/";
    return os << " | " << row.tAdded << "}";
}

std::vector<Row> Rows(const CReferences& refs) {
    std::vector<Row> rows;
    for (int i = 0; i < refs.GetCount(); ++i) {
        const CAnchor& anchor = *refs.m_anchors[static_cast<std::size_t>(i)];
        rows.push_back({anchor.m_strURL, anchor.m_strTitle, anchor.m_tLastVisit, refs.FolderPath(i),
                        refs.AddDate(i)});
    }
    return rows;
}

// What an export has of a link: no last visits and no add dates compared.
std::vector<Row> LinksAndFolders(std::vector<Row> rows) {
    for (Row& row : rows) {
        row.tLastVisit = 0;
        row.tAdded = 0;
    }
    return rows;
}

constexpr std::int64_t kSecond = 1000000;  // Firefox's times are microseconds

class BrowserStoreTest : public ::testing::Test {
  protected:
    void SetUp() override { m_dir = MakeFreshDir("browser_store"); }
    void TearDown() override { fs::remove_all(m_dir); }

    std::string Write(const std::string& strName, const std::string& strText) {
        const std::string strPath = (m_dir / strName).string();
        std::ofstream(strPath, std::ios::binary) << strText;
        return strPath;
    }

    fs::path m_dir;
};

// The bookmarks of a small profile: every kind of item, in every root.
void FillPlaces(CPlacesStore& store) {
    using P = CPlacesStore;
    store.AddBookmark(P::kMenu, "https://www.example.org/start", "Start page & more",
                      1700000000 * kSecond + 999999, 1700000200 * kSecond);
    const int nReference = store.AddFolder(P::kMenu, "Reference");
    store.AddBookmark(nReference, "http://docs.example.net/manual/", "Manual <intranet>",
                      1690000500 * kSecond);
    store.AddSeparator(nReference);
    store.AddBookmark(nReference, "place:sort=8&maxResults=10", "Most Visited",
                      1690000550 * kSecond);
    store.AddFolder(nReference, "Empty");
    store.AddBookmark(nReference, "http://tom.example.com/", "Tom's page", 1690000600 * kSecond,
                      1695000000 * kSecond);
    store.AddBookmark(P::kMenu, "mailto:webmaster@example.com", "Mail", 1690000800 * kSecond);
    store.AddBookmark(P::kToolbar, "http://news.example.com/", "News", 1690000100 * kSecond,
                      1699999999 * kSecond);
    const int nTools = store.AddFolder(P::kToolbar, "Tools");
    store.AddBookmark(nTools, "http://intranet:8080/wiki", "Wiki", 1690000200 * kSecond);
    // A tag is a folder under the tags root with the tagged address again.
    const int nTag = store.AddFolder(P::kTags, "work");
    store.AddBookmark(nTag, "http://news.example.com/", "", 1690000300 * kSecond);
    store.AddBookmark(P::kUnfiled, "http://other.example.com/", "Other one", 1690000400 * kSecond);
    store.AddBookmark(P::kMobile, "http://m.example.com/", "Phone", 1690000450 * kSecond);
}

const std::vector<Row> kPlacesRows = {
    {"https://www.example.org/start",
     "Start page &amp; more",
     1700000200,
     {"Bookmarks Menu"},
     1700000000},
    {"http://docs.example.net/manual/",
     "Manual &lt;intranet&gt;",
     0,
     {"Bookmarks Menu", "Reference"},
     1690000500},
    {"http://tom.example.com/",
     "Tom&#39;s page",
     1695000000,
     {"Bookmarks Menu", "Reference"},
     1690000600},
    {"mailto:webmaster@example.com", "Mail", 0, {"Bookmarks Menu"}, 1690000800},
    {"http://news.example.com/", "News", 1699999999, {"Bookmarks Toolbar"}, 1690000100},
    {"http://intranet:8080/wiki", "Wiki", 0, {"Bookmarks Toolbar", "Tools"}, 1690000200},
    {"http://other.example.com/", "Other one", 0, {"Other Bookmarks"}, 1690000400},
    {"http://m.example.com/", "Phone", 0, {"Mobile Bookmarks"}, 1690000450},
};

// What Firefox's own export of that profile writes (less its dates): the
// menu is the page itself under its H1, the toolbar and the other bookmarks
// are folders in it, the query is a link, and the mobile bookmarks are left out.
constexpr char kPlacesExport[] = R"(<!DOCTYPE NETSCAPE-Bookmark-file-1>
<META HTTP-EQUIV="Content-Type" CONTENT="text/html; charset=UTF-8">
<TITLE>Bookmarks</TITLE>
<H1>Bookmarks Menu</H1>

<DL><p>
    <DT><A HREF="https://www.example.org/start" ADD_DATE="1700000000">Start page &amp; more</A>
    <DT><H3>Reference</H3>
    <DL><p>
        <DT><A HREF="http://docs.example.net/manual/">Manual &lt;intranet&gt;</A>
        <HR>        <DT><A HREF="place:sort=8&maxResults=10">Most Visited</A>
        <DT><H3>Empty</H3>
        <DL><p>
        </DL><p>
        <DT><A HREF="http://tom.example.com/">Tom&#39;s page</A>
    </DL><p>
    <DT><A HREF="mailto:webmaster@example.com">Mail</A>
    <DT><H3 PERSONAL_TOOLBAR_FOLDER="true">Bookmarks Toolbar</H3>
    <DL><p>
        <DT><A HREF="http://news.example.com/">News</A>
        <DT><H3>Tools</H3>
        <DL><p>
            <DT><A HREF="http://intranet:8080/wiki">Wiki</A>
        </DL><p>
    </DL><p>
    <DT><H3 UNFILED_BOOKMARKS_FOLDER="true">Other Bookmarks</H3>
    <DL><p>
        <DT><A HREF="http://other.example.com/">Other one</A>
    </DL><p>
</DL>
)";

TEST_F(BrowserStoreTest, PlacesGiveTheListOfTheirExportWithEveryRootAFolder) {
    const std::string strStore = (m_dir / "places.sqlite").string();
    {
        CPlacesStore store(strStore, CPlacesStore::Journal::rollback);
        FillPlaces(store);
    }
    CReferences refs(strStore);
    ASSERT_TRUE(refs.ReadAnchorFile());
    EXPECT_EQ(refs.Source(), AnchorSource::firefox);
    EXPECT_EQ(Rows(refs), kPlacesRows);

    // The same links and folders as Firefox's export, whose menu is its top,
    // which writes its query as a link and leaves the mobile bookmarks out.
    CReferences exported(Write("bookmarks.html", kPlacesExport));
    ASSERT_TRUE(exported.ReadAnchorFile());
    std::vector<Row> fromExport;
    for (Row& row : LinksAndFolders(Rows(exported)))
        if (!row.strURL.starts_with("place:")) fromExport.push_back(row);
    std::vector<Row> fromStore;
    for (Row row : LinksAndFolders(Rows(refs))) {
        if (row.folders.front() == "Mobile Bookmarks") continue;
        if (row.folders.front() == "Bookmarks Menu") row.folders.erase(row.folders.begin());
        fromStore.push_back(row);
    }
    EXPECT_EQ(fromStore, fromExport);
}

// Another process holds the store as a running browser does: a write
// transaction open, and (in WAL mode) the newest bookmark committed only to
// the log. The list has the newest bookmark and nothing uncommitted, and
// nothing in the profile is written, made or locked by the reading.
TEST_F(BrowserStoreTest, PlacesAreReadFromACopyWhileAnotherProcessHoldsThem) {
    struct Case {
        const char* pszName;
        CPlacesStore::Journal journal;
        const char* pszFirst;    // run by the holder before it reads anything
        const char* pszHolding;  // and once the newest bookmark is in
    };
    const Case cases[] = {
        {"Firefox's way: WAL, an exclusive lock, a write open", CPlacesStore::Journal::wal,
         "PRAGMA locking_mode = EXCLUSIVE", "BEGIN IMMEDIATE;"},
        {"WAL, shared, a write open", CPlacesStore::Journal::wal, "", "BEGIN IMMEDIATE;"},
        // A small cache spills the transaction's pages into the file itself,
        // with the old ones in the journal beside it.
        {"rollback journal, a spilled write open", CPlacesStore::Journal::rollback, "",
         "PRAGMA cache_size = 2; BEGIN EXCLUSIVE;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        const fs::path profile = m_dir / c.pszName;
        fs::create_directories(profile);
        const std::string strStore = (profile / "places.sqlite").string();
        {
            CPlacesStore store(strStore, c.journal);
            FillPlaces(store);
        }
        int fdReady[2];
        int fdDone[2];
        ASSERT_EQ(pipe(fdReady), 0);
        ASSERT_EQ(pipe(fdDone), 0);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The holder: commits the newest bookmark, then keeps a write open.
            close(fdReady[0]);
            close(fdDone[1]);
            sqlite3* pDb = nullptr;
            auto Exec = [&](const std::string& strSql) {
                if (sqlite3_exec(pDb, strSql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
                    _exit(1);
            };
            if (sqlite3_open(strStore.c_str(), &pDb) != SQLITE_OK) _exit(1);
            Exec(c.pszFirst);
            Exec("PRAGMA wal_autocheckpoint = 0");
            Exec(
                "INSERT INTO moz_places (id, url, title, guid) VALUES (100, 'http://newest/', "
                "'Newest', 'p100');"
                "INSERT INTO moz_bookmarks (id, type, fk, parent, position, title, dateAdded, guid)"
                " VALUES (100, 1, 100, 3, 2, 'Newest', 1800000000000000, 'b100');");
            Exec(
                "CREATE TABLE filler (x); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1"
                " FROM n WHERE i < 200) INSERT INTO filler SELECT zeroblob(1000) FROM n");
            Exec(c.pszHolding);
            // Every title changed, then enough other pages that the changed
            // ones go out of the cache into the file (or the log) before any
            // commit; and bookmarks of a place that is there.
            Exec("UPDATE moz_bookmarks SET title = 'Uncommitted'; UPDATE filler SET x = 'y' || x");
            for (int i = 0; i < 20; ++i)
                Exec(
                    "INSERT INTO moz_bookmarks (type, fk, parent, position, title, guid) VALUES"
                    " (1, 100, 3, 100, 'Uncommitted', 'u" +
                    std::to_string(i) + "');");
            if (write(fdReady[1], "r", 1) != 1) _exit(1);
            char c2;
            while (read(fdDone[0], &c2, 1) > 0) {
            }
            _exit(0);  // as a browser that was killed: nothing is ended
        }
        close(fdReady[1]);
        close(fdDone[0]);
        char cReady = 0;
        ASSERT_EQ(read(fdReady[0], &cReady, 1), 1);

        std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>> before;
        for (const auto& entry : fs::directory_iterator(profile))
            before[entry.path().filename()] = {entry.file_size(), entry.last_write_time()};
        if (c.journal == CPlacesStore::Journal::wal) {
            // The newest bookmark is in the log, not in the file.
            sqlite3* pDb = nullptr;
            ASSERT_EQ(sqlite3_open_v2(("file:" + strStore + "?immutable=1").c_str(), &pDb,
                                      SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr),
                      SQLITE_OK);
            sqlite3_stmt* pStmt = nullptr;
            ASSERT_EQ(sqlite3_prepare_v2(pDb, "SELECT count(*) FROM moz_bookmarks WHERE id = 100",
                                         -1, &pStmt, nullptr),
                      SQLITE_OK);
            ASSERT_EQ(sqlite3_step(pStmt), SQLITE_ROW);
            EXPECT_EQ(sqlite3_column_int(pStmt, 0), 0);
            sqlite3_finalize(pStmt);
            sqlite3_close(pDb);
        }

        CReferences refs(strStore);
        const BOOL bRead = refs.ReadAnchorFile();

        std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>> after;
        for (const auto& entry : fs::directory_iterator(profile))
            after[entry.path().filename()] = {entry.file_size(), entry.last_write_time()};
        close(fdDone[1]);
        close(fdReady[0]);
        int nStatus = 0;
        waitpid(pid, &nStatus, 0);

        ASSERT_TRUE(bRead) << refs.ReadError();
        std::vector<Row> expected = kPlacesRows;
        expected.insert(expected.begin() + 6,
                        {"http://newest/", "Newest", 0, {"Bookmarks Toolbar"}, 1800000000});
        EXPECT_EQ(Rows(refs), expected);
        EXPECT_EQ(after, before);
    }
}

TEST_F(BrowserStoreTest, ADamagedOrHostilePlacesFileNeitherCrashesNorRunsAway) {
    using P = CPlacesStore;
    const std::string strStore = (m_dir / "places.sqlite").string();
    {
        P store(strStore, P::Journal::rollback);
        // Folders nested far deeper than any list is kept.
        int nParent = P::kMenu;
        for (int i = 0; i < 400; ++i)
            nParent = store.AddFolder(nParent, "Level " + std::to_string(i));
        store.AddBookmark(nParent, "http://deep.example/", "Deep", 0);
        // Two folders each other's parent, out of every root's reach.
        store.Exec(
            "INSERT INTO moz_bookmarks (id, type, parent, position, title, guid) VALUES"
            " (900, 2, 901, 0, 'a', 'c1'), (901, 2, 900, 0, 'b', 'c2');"
            "INSERT INTO moz_places (id, url, guid) VALUES (900, 'http://loop/', 'p900');"
            "INSERT INTO moz_bookmarks (id, type, fk, parent, position, guid) VALUES"
            " (902, 1, 900, 900, 0, 'c3');");
        // The toolbar filed inside the menu as well as under the places root.
        store.Exec("UPDATE moz_bookmarks SET parent = 2, position = 1 WHERE id = 3");
        store.AddBookmark(P::kToolbar, "http://once.example/", "Once", 0);
        // A bookmark whose place is gone, one without a title, a long address
        // and a long title.
        store.Exec(
            "INSERT INTO moz_bookmarks (id, type, fk, parent, position, guid) VALUES"
            " (903, 1, 999, 5, 0, 'c4');");
        store.Exec(
            "INSERT INTO moz_places (id, url, guid) VALUES (904, 'http://untitled/', 'p904');"
            "INSERT INTO moz_bookmarks (id, type, fk, parent, position, guid) VALUES"
            " (904, 1, 904, 5, 1, 'c5');");
        store.AddBookmark(P::kUnfiled, "http://long/" + std::string(100 * 1024, 'u'), "Long", 0);
        store.AddBookmark(P::kUnfiled, "http://title/", std::string(10 * 1024, 't'), 0);
    }
    CReferences refs(strStore);
    ASSERT_TRUE(refs.ReadAnchorFile()) << refs.ReadError();
    const std::vector<Row> rows = Rows(refs);
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0].strURL, "http://deep.example/");
    EXPECT_EQ(rows[0].folders.size(), static_cast<std::size_t>(CReferences::kMaxFolderDepth));
    EXPECT_EQ(rows[1].strURL, "http://once.example/");  // reached once, through the menu
    EXPECT_EQ(rows[1].folders, (Folders{"Bookmarks Menu", "toolbar"}));
    EXPECT_EQ(rows[2].strURL, "http://untitled/");
    EXPECT_EQ(rows[2].strTitle, "");
    EXPECT_TRUE(refs.m_anchors[3]->m_bURLTooLong);
    EXPECT_EQ(rows[3].strURL.size(), CAnchor::kMaxURL);
    EXPECT_TRUE(rows[4].strTitle.ends_with("\xE2\x80\xA6"));
    EXPECT_LE(rows[4].strTitle.size(), 4096u + 3);
}

TEST_F(BrowserStoreTest, OnlyADatabaseWithFirefoxsTablesIsAFirefoxStore) {
    // Another database: not bookmarks, read as any file (and nothing is found).
    const std::string strOther = (m_dir / "other.sqlite").string();
    {
        sqlite3* pDb = nullptr;
        ASSERT_EQ(sqlite3_open(strOther.c_str(), &pDb), SQLITE_OK);
        sqlite3_exec(pDb, "CREATE TABLE t (x); INSERT INTO t VALUES ('<A HREF=x>')", nullptr,
                     nullptr, nullptr);
        sqlite3_close(pDb);
    }
    CReferences other(strOther);
    EXPECT_TRUE(other.ReadAnchorFile());
    EXPECT_EQ(other.Source(), AnchorSource::html);

    // A database's header and then nothing that is one: it cannot be read.
    CReferences broken(
        Write("broken.sqlite", std::string("SQLite format 3\0", 16) + std::string(4096, '\x7f')));
    EXPECT_FALSE(broken.ReadAnchorFile());
    EXPECT_TRUE(broken.ReadError().starts_with("it cannot be read as Firefox bookmarks: "))
        << broken.ReadError();

    // A text past what a store may hold fails the read, whole.
    const std::string strHuge = (m_dir / "huge.sqlite").string();
    {
        CPlacesStore store(strHuge, CPlacesStore::Journal::rollback);
        store.AddBookmark(CPlacesStore::kMenu, "http://big/", std::string(17 * 1024 * 1024, 'b'),
                          0);
    }
    CReferences huge(strHuge);
    EXPECT_FALSE(huge.ReadAnchorFile());
    EXPECT_NE(huge.ReadError().find("too big"), std::string::npos) << huge.ReadError();
}

// Chromium's microseconds since 1601: 11644473600 seconds before 1970.
std::string Chromium(time64 t, int nMicro = 123456) {
    return std::to_string((t + 11644473600) * 1000000 + nMicro);
}

std::string BookmarksJson() {
    return R"J({
   "checksum": "5b2c1f0e9d8c7b6a5f4e3d2c1b0a9988",
   "roots": {
      "bookmark_bar": {
         "children": [ {
            "date_added": ")J" +
           Chromium(1690000100) + R"J(",
            "date_last_used": ")J" +
           Chromium(1699999999) + R"J(",
            "guid": "8f1c2d3e-0000-4000-8000-000000000005",
            "id": "5",
            "meta_info": { "power_bookmark_meta": "" },
            "name": "News & Weather",
            "type": "url",
            "url": "http://news.example.com/"
         }, {
            "children": [ {
               "date_added": ")J" +
           Chromium(1690000200) + R"J(",
               "date_last_used": "0",
               "guid": "8f1c2d3e-0000-4000-8000-000000000007",
               "id": "7",
               "name": "Wiki",
               "type": "url",
               "url": "http://intranet:8080/wiki"
            }, {
               "children": [ {
                  "date_added": ")J" +
           Chromium(1690000300) + R"J(",
                  "guid": "8f1c2d3e-0000-4000-8000-000000000009",
                  "id": "9",
                  "name": "  Deep",
                  "type": "url",
                  "url": "http://deep.example/?a=1&b=\"2\""
               } ],
               "date_added": ")J" +
           Chromium(1690000250) + R"J(",
               "date_last_used": "0",
               "date_modified": "0",
               "guid": "8f1c2d3e-0000-4000-8000-000000000008",
               "id": "8",
               "name": "Inner",
               "type": "folder"
            }, {
               "children": [  ],
               "date_added": ")J" +
           Chromium(1690000260) + R"J(",
               "date_modified": "0",
               "guid": "8f1c2d3e-0000-4000-8000-00000000000a",
               "id": "10",
               "name": "Empty",
               "type": "folder"
            } ],
            "date_added": ")J" +
           Chromium(1690000150) + R"J(",
            "date_last_used": "0",
            "date_modified": ")J" +
           Chromium(1690000300) + R"J(",
            "guid": "8f1c2d3e-0000-4000-8000-000000000006",
            "id": "6",
            "name": "Tools",
            "type": "folder"
         } ],
         "date_added": ")J" +
           Chromium(1680000000) + R"J(",
         "date_last_used": "0",
         "date_modified": ")J" +
           Chromium(1690000300) + R"J(",
         "guid": "0bc5d13f-2cba-5d74-951f-3f233fe6c908",
         "id": "1",
         "name": "Lesezeichenleiste",
         "type": "folder"
      },
      "other": {
         "children": [ {
            "date_added": ")J" +
           Chromium(1690000400) + R"J(",
            "date_last_used": "0",
            "guid": "8f1c2d3e-0000-4000-8000-00000000000b",
            "id": "11",
            "name": "Tom's <page>",
            "type": "url",
            "url": "http://tom.example.com/"
         }, {
            "date_added": ")J" +
           Chromium(1690000500) + R"J(",
            "guid": "8f1c2d3e-0000-4000-8000-00000000000c",
            "id": "12",
            "name": "Bookmarklet",
            "type": "url",
            "url": "javascript:void(0)"
         } ],
         "date_added": ")J" +
           Chromium(1680000000) + R"J(",
         "date_last_used": "0",
         "date_modified": "0",
         "guid": "82b081ec-3dd3-529c-8475-ab6c344590dd",
         "id": "2",
         "name": "Other bookmarks",
         "type": "folder"
      },
      "synced": {
         "children": [ {
            "date_added": ")J" +
           Chromium(1690000600) + R"J(",
            "guid": "8f1c2d3e-0000-4000-8000-00000000000d",
            "id": "13",
            "name": "Phone",
            "type": "url",
            "url": "http://m.example.com/"
         } ],
         "date_added": ")J" +
           Chromium(1680000000) + R"J(",
         "date_last_used": "0",
         "date_modified": "0",
         "guid": "4cf2e351-0e85-532b-bb37-df045d8f8d0f",
         "id": "3",
         "name": "Mobile bookmarks",
         "type": "folder"
      }
   },
   "sync_metadata": "CiQKIDxzeW5jLW1ldGFkYXRhPgo=",
   "version": 1
}
)J";
}

const std::vector<Row> kChromiumRows = {
    {"http://news.example.com/", "News &amp; Weather", 1699999999, {"Bookmarks bar"}, 1690000100},
    {"http://intranet:8080/wiki", "Wiki", -1, {"Bookmarks bar", "Tools"}, 1690000200},
    {"http://deep.example/?a=1&b=\"2\"",
     "Deep",
     -1,
     {"Bookmarks bar", "Tools", "Inner"},
     1690000300},
    {"http://tom.example.com/", "Tom&#39;s &lt;page&gt;", -1, {"Other bookmarks"}, 1690000400},
    {"javascript:void(0)", "Bookmarklet", -1, {"Other bookmarks"}, 1690000500},
    {"http://m.example.com/", "Phone", -1, {"Mobile bookmarks"}, 1690000600},
};

// What Chromium's own export of that file writes: the bar a folder, the
// other and the mobile bookmarks on the page itself.
constexpr char kChromiumExport[] =
    "<!DOCTYPE NETSCAPE-Bookmark-file-1>\r\n"
    "<!-- This is an automatically generated file.\r\n"
    "     It will be read and overwritten.\r\n"
    "     DO NOT EDIT! -->\r\n"
    "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=UTF-8\">\r\n"
    "<TITLE>Bookmarks</TITLE>\r\n"
    "<H1>Bookmarks</H1>\r\n"
    "<DL><p>\r\n"
    "    <DT><H3 ADD_DATE=\"1680000000\" LAST_MODIFIED=\"1690000300\" "
    "PERSONAL_TOOLBAR_FOLDER=\"true\">Bookmarks bar</H3>\r\n"
    "    <DL><p>\r\n"
    "        <DT><A HREF=\"http://news.example.com/\" ADD_DATE=\"1690000100\">News &amp; "
    "Weather</A>\r\n"
    "        <DT><H3 ADD_DATE=\"1690000150\" LAST_MODIFIED=\"1690000300\">Tools</H3>\r\n"
    "        <DL><p>\r\n"
    "            <DT><A HREF=\"http://intranet:8080/wiki\" ADD_DATE=\"1690000200\">Wiki</A>\r\n"
    "            <DT><H3 ADD_DATE=\"1690000250\" LAST_MODIFIED=\"0\">Inner</H3>\r\n"
    "            <DL><p>\r\n"
    "                <DT><A HREF=\"http://deep.example/?a=1&b=&quot;2&quot;\" "
    "ADD_DATE=\"1690000300\">  Deep</A>\r\n"
    "            </DL><p>\r\n"
    "            <DT><H3 ADD_DATE=\"1690000260\" LAST_MODIFIED=\"0\">Empty</H3>\r\n"
    "            <DL><p>\r\n"
    "            </DL><p>\r\n"
    "        </DL><p>\r\n"
    "    </DL><p>\r\n"
    "    <DT><A HREF=\"http://tom.example.com/\" ADD_DATE=\"1690000400\">Tom&#39;s "
    "&lt;page&gt;</A>\r\n"
    "    <DT><A HREF=\"javascript:void(0)\" ADD_DATE=\"1690000500\">Bookmarklet</A>\r\n"
    "    <DT><A HREF=\"http://m.example.com/\" ADD_DATE=\"1690000600\">Phone</A>\r\n"
    "</DL><p>\r\n";

TEST_F(BrowserStoreTest, ChromiumBookmarksGiveTheListOfTheirExportWithEveryRootAFolder) {
    CReferences refs(Write("Bookmarks", BookmarksJson()));
    ASSERT_TRUE(refs.ReadAnchorFile()) << refs.ReadError();
    EXPECT_EQ(refs.Source(), AnchorSource::chromium);
    EXPECT_EQ(Rows(refs), kChromiumRows);

    CReferences exported(Write("bookmarks.html", kChromiumExport));
    ASSERT_TRUE(exported.ReadAnchorFile());
    std::vector<Row> fromStore = LinksAndFolders(Rows(refs));
    for (Row& row : fromStore)
        if (row.folders.front() != "Bookmarks bar") row.folders.erase(row.folders.begin());
    EXPECT_EQ(fromStore, LinksAndFolders(Rows(exported)));
}

TEST_F(BrowserStoreTest, OnlyJsonWithRootsAndAVersionIsAChromiumStore) {
    const std::string strWhole = BookmarksJson();
    struct Case {
        const char* pszName;
        std::string strText;
        bool bRead;           // ReadAnchorFile's answer
        AnchorSource source;  // when read
        int nLinks;
        const char* pszError;  // the start of ReadError when not read
    };
    const std::vector<Case> cases = {
        {"keys in any order",
         R"({"version": 1, "roots": {"other": {"name": "x", "type": "folder", "children": [
             {"url": "http://a/", "type": "url", "name": "A", "children": []}]}}})",
         true, AnchorSource::chromium, 1, ""},
        {"other JSON", R"({"roots": 1, "x": [1, 2]})", true, AnchorSource::html, 0, ""},
        {"roots not an object", R"({"roots": [], "version": 1})", true, AnchorSource::html, 0, ""},
        {"no version or checksum", R"({"roots": {"other": {"children": []}}})", true,
         AnchorSource::html, 0, ""},
        {"no bookmarks yet", R"( {"roots": {}, "version": 1})", true, AnchorSource::chromium, 0,
         ""},
        {"cut off while written", strWhole.substr(0, strWhole.size() / 2), false,
         AnchorSource::html, 0, "it cannot be read as Chromium bookmarks: "},
        {"nested past every folder",
         R"({"version": 1, "roots": {"other": )" + std::string(2000, '[') + std::string(2000, ']') +
             "}}",
         false, AnchorSource::html, 0,
         "it cannot be read as Chromium bookmarks: it is nested too deep"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        CReferences refs(Write("Bookmarks", c.strText));
        ASSERT_EQ(refs.ReadAnchorFile(), c.bRead ? TRUE : FALSE);
        if (c.bRead) {
            EXPECT_EQ(refs.Source(), c.source);
            EXPECT_EQ(refs.GetCount(), c.nLinks);
        } else {
            EXPECT_TRUE(refs.ReadError().starts_with(c.pszError)) << refs.ReadError();
        }
    }
}

}  // namespace
