// The corrected copy of a browser's store: a bookmarks file in the form the
// browsers export, which the anchor file reader reads back to the same list.
#include "report/bookmarks_export.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "anchors/references.h"
#include "support/file_text.h"

namespace {

namespace fs = std::filesystem;
using Mark = CExportFolder::Mark;

// A toolbar with a folder in it, Firefox's other bookmarks, and a link in no
// folder between them; names, titles and addresses that need references.
CBookmarksExport SampleList() {
    CBookmarksExport list;
    // The number is the index of the parent folder in this same list, -1 for one at the top level:
    // Tools, with 0, sits inside the toolbar.
    list.folders = {{"Bookmarks Toolbar", -1, Mark::toolbar},
                    {"Tools & \"Tricks\" <Tom's>", 0, Mark::none},
                    {"Other Bookmarks", -1, Mark::unfiled}};
    // Each row is title, address, date added, last visit and folder index. Titles are held with
    // their references already in place, so "News &amp; Weather" goes out as it stands, while
    // addresses and folder names are plain text and get theirs on writing. A date added of 0 and a
    // last visit of -1 leave their attributes out; a last visit of 0 is written.
    list.links = {
        {"News &amp; Weather", "http://news.example.com/?a=1&b='2'", 1690000100, 1699999999, 0},
        {"Wiki\r\nsecond line", "http://intranet:8080/wiki", 1690000200, 0, 1},
        {"Deep", "http://deep.example/\"q\"", 0, -1, 1},
        {"", "http://loose.example/", 1690000300, -1, -1},
        {"Other", "http://other.example/<x>", 1690000400, 1695000000, 2},
    };
    return list;
}

TEST(BookmarksExport, IsTheFormBrowsersWriteOneItemALine) {
    // Items come in the order of the links, four spaces deeper for each folder. The toolbar closes
    // before the loose link, and the other bookmarks open only after it.
    EXPECT_EQ(BookmarksExportText(SampleList()),
              "<!DOCTYPE NETSCAPE-Bookmark-file-1>\n"
              "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=UTF-8\">\n"
              "<TITLE>Bookmarks</TITLE>\n"
              "<H1>Bookmarks</H1>\n"
              "<DL><p>\n"
              "    <DT><H3 PERSONAL_TOOLBAR_FOLDER=\"true\">Bookmarks Toolbar</H3>\n"
              "    <DL><p>\n"
              "        <DT><A HREF=\"http://news.example.com/?a=1&amp;b=&#39;2&#39;\" "
              "ADD_DATE=\"1690000100\" LAST_VISIT=\"1699999999\">News &amp; Weather</A>\n"
              "        <DT><H3>Tools &amp; &quot;Tricks&quot; &lt;Tom&#39;s&gt;</H3>\n"
              "        <DL><p>\n"
              "            <DT><A HREF=\"http://intranet:8080/wiki\" ADD_DATE=\"1690000200\" "
              "LAST_VISIT=\"0\">Wiki  second line</A>\n"
              "            <DT><A HREF=\"http://deep.example/&quot;q&quot;\">Deep</A>\n"
              "        </DL><p>\n"
              "    </DL><p>\n"
              "    <DT><A HREF=\"http://loose.example/\" ADD_DATE=\"1690000300\"></A>\n"
              "    <DT><H3 UNFILED_BOOKMARKS_FOLDER=\"true\">Other Bookmarks</H3>\n"
              "    <DL><p>\n"
              "        <DT><A HREF=\"http://other.example/&lt;x&gt;\" ADD_DATE=\"1690000400\" "
              "LAST_VISIT=\"1695000000\">Other</A>\n"
              "    </DL><p>\n"
              "</DL>\n");
}

TEST(BookmarksExport, ReadsBackToTheSameList) {
    const fs::path dir = MakeFreshDir("bookmarks_export");
    const std::string strOut = (dir / "bookmarks-corrected.html").string();
    const CBookmarksExport list = SampleList();
    std::string strError;
    // No places.sqlite is made here: the store's path serves only as a name the output must not
    // match.
    ASSERT_TRUE(WriteBookmarksExport(list, (dir / "places.sqlite").string(), strOut, &strError))
        << strError;
    CReferences refs(strOut);
    ASSERT_TRUE(refs.ReadAnchorFile());
    // Stops here on a wrong count, since the loop pairs link and anchor by position.
    ASSERT_EQ(refs.GetCount(), static_cast<int>(list.links.size()));
    for (int i = 0; i < refs.GetCount(); ++i) {
        const CExportLink& link = list.links[static_cast<std::size_t>(i)];
        const CAnchor& anchor = *refs.m_anchors[static_cast<std::size_t>(i)];
        SCOPED_TRACE(link.strURL);
        // The address was written with references such as &amp; and &#39; and must come back as
        // plain characters.
        EXPECT_EQ(anchor.m_strURL, link.strURL);
        // A line break of a title is a space: some importers read a line at a time.
        EXPECT_EQ(anchor.m_strTitle, i == 1 ? "Wiki  second line" : link.strTitle);
        // A missing LAST_VISIT has to read as -1 and a written "0" as 0, so the two stay distinct.
        EXPECT_EQ(anchor.m_tLastVisit, link.tLastVisit);
        std::vector<std::string> folders;
        // Climbs from the innermost folder to the top, putting each name in front: for "Deep",
        // folder 1 and then its parent 0 give the toolbar first and Tools second. A loose link
        // starts at -1 and gives an empty path.
        for (int n = link.nFolder; n >= 0; n = list.folders[static_cast<std::size_t>(n)].nParent)
            folders.insert(folders.begin(), list.folders[static_cast<std::size_t>(n)].strName);
        EXPECT_EQ(refs.FolderPath(i), folders);
    }
    fs::remove_all(dir);
}

TEST(BookmarksExport, NeverGoesOverTheStoreOrItsLog) {
    const fs::path dir = MakeFreshDir("bookmarks_export_store");
    const std::string strStore = (dir / "places.sqlite").string();
    // SQLite's write-ahead log can hold committed changes that are not in the main file yet, so
    // overwriting it could lose bookmarks too.
    for (const char* pszSuffix : {"", "-wal"}) {
        SCOPED_TRACE(pszSuffix);
        const std::string strOut = strStore + pszSuffix;
        std::ofstream(strOut) << "the browser's";
        std::string strError;
        EXPECT_FALSE(WriteBookmarksExport(SampleList(), strStore, strOut, &strError));
        EXPECT_EQ(strError,
                  "The corrected bookmarks cannot replace the browser's own bookmarks: choose "
                  "another name.");
        EXPECT_EQ(ReadFileText(strOut), "the browser's");
    }
    std::string strError;
    // An empty output name is refused as well.
    EXPECT_FALSE(WriteBookmarksExport(SampleList(), strStore, "", &strError));
    // The fixed file name goes into the folder of the given path; a path with no folder gives the
    // bare name.
    EXPECT_EQ(DefaultExportName("/home/ann/pages/result.html"),
              "/home/ann/pages/bookmarks-corrected.html");
    EXPECT_EQ(DefaultExportName("result.html"), "bookmarks-corrected.html");
    fs::remove_all(dir);
}

}  // namespace
