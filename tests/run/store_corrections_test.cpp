// The corrected copy of a browser's store: the store read again, the
// corrections put at their places, and a bookmarks file written; refused when
// the store no longer gives the list the run had.
#include "run/store_corrections.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "anchors/references.h"
#include "support/file_text.h"
#include "support/places_store.h"

namespace {

namespace fs = std::filesystem;

// What must survive the correction of a link. The defaulted comparison takes in the folder names
// too, so a link that moved to another folder counts as different.
struct Link {
    std::string strURL;
    std::string strTitle;
    time64 tLastVisit;
    std::vector<std::string> folders;
    bool operator==(const Link&) const = default;
};

// GoogleTest prints a Link through this when a comparison fails. Folders appear only as a count,
// so two links that differ just in a folder's name print alike.
std::ostream& operator<<(std::ostream& os, const Link& link) {
    return os << "{" << link.strURL << " | " << link.strTitle << " | " << link.tLastVisit << " | "
              << link.folders.size() << "}";
}

// Reads the SQLite store, the JSON store and the written HTML alike, which lets the tests compare
// a copy with its source. It returns a value, so a fatal ASSERT cannot be used here; a failed read
// is reported and the links found so far are returned.
std::vector<Link> Links(const std::string& strFile) {
    CReferences refs(strFile);
    EXPECT_TRUE(refs.ReadAnchorFile()) << refs.ReadError();
    std::vector<Link> links;
    for (int i = 0; i < refs.GetCount(); ++i) {
        const CAnchor& anchor = *refs.m_anchors[static_cast<std::size_t>(i)];
        links.push_back(
            {anchor.m_strURL, anchor.m_strTitle, anchor.m_tLastVisit, refs.FolderPath(i)});
    }
    return links;
}

// The same three links as in the places store that SetUp builds, with Kept inside a folder, so
// that Third has index 2 only if folders are walked through in order. Dates here are microseconds
// since 1601: 13344473600000000 less 11644473600 seconds is 1700000000 in Unix time.
constexpr char kBookmarks[] = R"({"checksum": "00112233445566778899aabbccddeeff", "roots": {
  "bookmark_bar": {"children": [
     {"date_added": "13334473600000000", "date_last_used": "13344473600000000", "name": "Old & new",
      "type": "url", "url": "http://old.example/"},
     {"children": [{"date_added": "13334473600000000", "name": "Kept", "type": "url",
                    "url": "http://kept.example/"}], "name": "Folder", "type": "folder"}],
     "name": "Bookmarks bar", "type": "folder"},
  "other": {"children": [{"date_added": "0", "name": "Third", "type": "url",
                          "url": "http://third.example/a?b=1&c=2"}],
            "name": "Other bookmarks", "type": "folder"},
  "synced": {"children": [], "name": "Mobile bookmarks", "type": "folder"}}, "version": 1})";

class StoreCorrectionsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_dir = MakeFreshDir("store_corrections");
        m_strOut = (m_dir / "bookmarks-corrected.html").string();
        m_strChromium = (m_dir / "Bookmarks").string();
        std::ofstream(m_strChromium) << kBookmarks;
        m_strPlaces = (m_dir / "places.sqlite").string();
        // The store object is local, so it is gone by the end of SetUp, before a test reads the
        // file.
        CPlacesStore store(m_strPlaces, CPlacesStore::Journal::wal);
        store.AddBookmark(CPlacesStore::kToolbar, "http://old.example/", "Old & new",
                          1700000000000000, 1710000000000000);
        const int nFolder = store.AddFolder(CPlacesStore::kToolbar, "Folder");
        store.AddBookmark(nFolder, "http://kept.example/", "Kept", 1700000000000000);
        store.AddBookmark(CPlacesStore::kUnfiled, "http://third.example/a?b=1&c=2", "Third", 0);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    fs::path m_dir;
    std::string m_strOut;
    std::string m_strChromium;
    std::string m_strPlaces;
};

TEST_F(StoreCorrectionsTest, TheCopyIsTheStoresListWithTheCorrections) {
    for (const std::string& strStore : {m_strPlaces, m_strChromium}) {
        SCOPED_TRACE(strStore);
        // Index 1 is left out on purpose: Kept has to come through untouched between two corrected
        // links. The first new address holds an ampersand and quotes, which come back right only
        // if the HTML is escaped on writing and unescaped on reading.
        const std::vector<CStoreCorrection> corrections = {
            {0, "http://old.example/", "https://new.example/?x=1&y=\"2\""},
            {2, "http://third.example/a?b=1&c=2", "https://third.example/a?b=1&c=2"},
        };
        std::string strError;
        // The 3 is the number of links the run had, which must match what the store gives now.
        // ASSERT, because the lines below index the lists.
        ASSERT_TRUE(WriteCorrectedStore(strStore, 3, corrections, m_strOut, &strError)) << strError;
        // The expectation is read from the store itself and only the addresses are replaced, so
        // titles, visit times and folders are checked without being spelled out for each store.
        std::vector<Link> expected = Links(strStore);
        expected[0].strURL = "https://new.example/?x=1&y=\"2\"";
        expected[2].strURL = "https://third.example/a?b=1&c=2";
        EXPECT_EQ(Links(m_strOut), expected);
        EXPECT_TRUE(ReadFileText(m_strOut).starts_with("<!DOCTYPE NETSCAPE-Bookmark-file-1>\n"));
    }
}

TEST_F(StoreCorrectionsTest, AStoreThatNoLongerGivesTheRunsListIsNotCorrected) {
    struct Case {
        const char* pszName;
        int nLinks;
        CStoreCorrection correction;
    };
    // Each case breaks one condition and keeps the others: a count of 4 against 3 links, index 1
    // where the address is kept.example, and index 3 where the last is 2.
    const Case cases[] = {
        {"a bookmark added or removed since", 4, {0, "http://old.example/", "https://new/"}},
        {"another address at the place", 3, {1, "http://old.example/", "https://new/"}},
        {"a place past the list", 3, {3, "http://old.example/", "https://new/"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        std::string strError;
        EXPECT_FALSE(
            WriteCorrectedStore(m_strChromium, c.nLinks, {c.correction}, m_strOut, &strError));
        EXPECT_EQ(strError,
                  "The bookmarks have changed since the run; run again to correct their links.");
        // SetUp made the directory afresh for this test, so a file here could only come from a
        // refused call.
        EXPECT_FALSE(fs::exists(m_strOut));
    }
}

}  // namespace
