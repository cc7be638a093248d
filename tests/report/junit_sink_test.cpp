// The JUnit document (--junit): one test case for every anchor, byte for
// byte, with failures, skips and what passed; valid against the common shape
// of such reports (xmllint and tests/report/junit.xsd); outside text escaped
// and made valid UTF-8; the old document kept until the end.
#include "report/junit_sink.h"

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/file.h"
#include "report/every_kind_of_link.h"
#include "support/file_text.h"

namespace {

// Gives each test a fresh directory and a path in it for the document, and runs the shared links
// of every_kind through a CJUnitSink. The tests then read the file back, pass it to xmllint, or
// look at what stays on disk when the sink is abandoned.
class JUnitSinkTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_dir = MakeFreshDir("lpjunit");
        m_strPath = (m_dir / "links.xml").string();
        // The timestamp in the document carries no offset, so the exact comparison holds in one
        // zone only. With UTC, the start reads 08:39:22; tzset makes the C library take up the new
        // value at once.
        setenv("TZ", "UTC", 1);
        tzset();
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    // Stops at a failing Start, which returns nonzero. Run, Links and Summary build new objects on
    // each call with the same content, so the count announced in Start matches the links that
    // follow.
    bool RunSink() {
        CJUnitSink sink(m_strPath);
        if (sink.Start(every_kind::Run()) != 0) return false;
        for (const CLinkResult& link : every_kind::Links())
            sink.Link(link);
        return sink.Finish(every_kind::Summary());
    }

    std::filesystem::path m_dir;
    std::string m_strPath;
};

// Errors become failures, even the one marked as not listed, with the type "HTTP 404" where there
// is a status and "retrieval" where there is none. The class name is the folders joined by a
// slash, or the name of the anchor file for a link outside a folder.
TEST_F(JUnitSinkTest, OneTestCaseForEachLink) {
    // The totals to expect come from the 13 links: 6, 7, 8, 9 and 12 failed (5), and 10 and 11
    // were skipped (2). The time is the 75 seconds between start and end.
    ASSERT_TRUE(RunSink());
    // Link 12 shows the escaping. Its line feed is written as a character reference in the
    // attribute, where an XML parser would turn a plain one into a blank, but stays plain in the
    // element's text. The escape character is not allowed in XML 1.0 and \xe9 is not valid UTF-8,
    // so both become U+FFFD.
    EXPECT_EQ(
        ReadFileText(m_strPath),
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<testsuites name=\"linkpeek\" tests=\"13\" failures=\"5\" errors=\"0\" skipped=\"2\" "
        "time=\"75\">\n"
        "  <testsuite name=\"/home/ann/bookmarks.html\" tests=\"13\" failures=\"5\" errors=\"0\" "
        "skipped=\"2\" time=\"75\" timestamp=\"2026-12-20T08:39:22\">\n"
        "    <testcase classname=\"News/Daily\" name=\"http://a.example/new.html\">\n"
        "      <system-out>modified: Last-Modified Sun, 20 Dec 2026 07:39:22 GMT</system-out>\n"
        "    </testcase>\n"
        "    <testcase classname=\"bookmarks.html\" name=\"http://a.example/old.html\"/>\n"
        "    <testcase classname=\"bookmarks.html\" name=\"http://b.example/\"/>\n"
        "    <testcase classname=\"bookmarks.html\" name=\"http://b.example/etag\">\n"
        "      <system-out>modified</system-out>\n"
        "    </testcase>\n"
        "    <testcase classname=\"bookmarks.html\" name=\"http://c.example/old\">\n"
        "      <system-out>moved permanently to https://c.example/new</system-out>\n"
        "    </testcase>\n"
        "    <testcase classname=\"bookmarks.html\" name=\"http://c.example/tmp\">\n"
        "      <system-out>moved to http://c.example/elsewhere; modified: Last-Modified Sun, 20 "
        "Dec 2026 08:00:00 GMT</system-out>\n"
        "    </testcase>\n"
        "    <testcase classname=\"bookmarks.html\" name=\"http://c.example/gone-old\">\n"
        "      <failure message=\"404 Not Found\" type=\"HTTP 404\">Gone after a move\n"
        "http://c.example/gone-old -&gt; http://c.example/gone: 404 Not Found</failure>\n"
        "    </testcase>\n"
        "    <testcase classname=\"bookmarks.html\" name=\"http://d.example/gone\">\n"
        "      <failure message=\"404 Not Found\" type=\"HTTP 404\">Gone\n"
        "http://d.example/gone: 404 Not Found</failure>\n"
        "    </testcase>\n"
        "    <testcase classname=\"bookmarks.html\" name=\"http://e.example/slow\">\n"
        "      <failure message=\"Retrieval timed out\" type=\"retrieval\">Slow\n"
        "http://e.example/slow: Retrieval timed out</failure>\n"
        "    </testcase>\n"
        "    <testcase classname=\"bookmarks.html\" name=\"http://e.example/refused\">\n"
        "      <failure message=\"Connection refused\" type=\"retrieval\">Refused\n"
        "http://e.example/refused: Connection refused</failure>\n"
        "    </testcase>\n"
        "    <testcase classname=\"bookmarks.html\" name=\"mailto:ann@example.org\">\n"
        "      <skipped message=\"not checked: not an http or https link\"/>\n"
        "    </testcase>\n"
        "    <testcase classname=\"bookmarks.html\" name=\"http://f.example/\">\n"
        "      <skipped message=\"not checked: the run was stopped before it\"/>\n"
        "    </testcase>\n"
        "    <testcase classname=\"Tools &amp; &lt;Things&gt;\" "
        "name=\"http://g.example/a b&#10;c?x=1&amp;y=&quot;2&quot;\">\n"
        "      <failure message=\"500 Bad\xef\xbf\xbd[1mthing\" type=\"HTTP 500\">&lt;b&gt;Caf"
        "\xef\xbf\xbd&lt;/b&gt; &amp; Co\n"
        "http://g.example/a b\n"
        "c?x=1&amp;y=&quot;2&quot;: 500 Bad\xef\xbf\xbd[1mthing</failure>\n"
        "    </testcase>\n"
        "  </testsuite>\n"
        "</testsuites>\n");
}

// The common shape of JUnit reports, as an XML schema of the tests' own.
TEST_F(JUnitSinkTest, TheDocumentHasTheShapeDashboardsRead) {
    ASSERT_TRUE(RunSink());
    // The shell finds out whether the tool exists, so a machine without it skips the test instead
    // of failing it.
    if (std::system("command -v xmllint >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "xmllint (libxml2-utils) is not installed";
    const std::string strCommand = std::string("xmllint --noout --schema '") + LP_TEST_DATA +
                                   "/report/junit.xsd' '" + m_strPath + "' 2>&1";
    const int nStatus = std::system(strCommand.c_str());
    // The exit code has a meaning only after a normal exit, so WIFEXITED is asked first.
    EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0) << strCommand;
}

TEST_F(JUnitSinkTest, TheOldDocumentStaysUntilTheEnd) {
    std::ofstream(m_strPath) << "old";
    {
        // The sink is abandoned after all links but before Finish, the latest point at which the
        // old file must still be whole. The block then destroys it, and the content is read once
        // more to cover the destructor.
        CJUnitSink sink(m_strPath);
        ASSERT_EQ(sink.Start(every_kind::Run()), 0);
        for (const CLinkResult& link : every_kind::Links())
            sink.Link(link);
        EXPECT_EQ(ReadFileText(m_strPath), "old");
        sink.Abandon();
    }
    EXPECT_EQ(ReadFileText(m_strPath), "old");
    // A missing directory is reported by Start itself, with the same code as in the JSON sink's
    // test.
    EXPECT_EQ(CJUnitSink((m_dir / "no" / "links.xml").string()).Start(every_kind::Run()),
              CFile::badPath);
}

}  // namespace
