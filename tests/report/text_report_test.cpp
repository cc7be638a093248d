// The text report (--report): one line for each link the page lists, byte for
// byte, in one write at the end; nothing for a run that lists nothing or is
// abandoned; outside text that cannot break a line.
#include "report/text_report.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "platform/file.h"
#include "report/every_kind_of_link.h"

namespace {

// A pipe the report writes into, read back without blocking.
class TextReportTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(pipe(m_fds), 0);
        fcntl(m_fds[0], F_SETFL, O_NONBLOCK);
        setenv("TZ", "UTC", 1);
        tzset();
    }
    void TearDown() override {
        close(m_fds[0]);
        close(m_fds[1]);
    }
    std::string Take() {
        std::string str;
        char sz[4096];
        ssize_t n;
        while ((n = read(m_fds[0], sz, sizeof sz)) > 0)
            str.append(sz, static_cast<size_t>(n));
        return str;
    }

    int m_fds[2] = {-1, -1};
};

TEST_F(TextReportTest, OneLineForEachLinkThePageLists) {
    CTextReport report(m_fds[1]);
    ASSERT_EQ(report.Start(every_kind::Run()), 0);
    for (const CLinkResult& link : every_kind::Links()) {
        report.Link(link);
        EXPECT_EQ(Take(), "") << "nothing before the end";
    }
    ASSERT_TRUE(report.Finish(every_kind::Summary()));
    EXPECT_EQ(Take(),
              "modified  http://a.example/new.html  (Sun, 20 Dec 2026 07:39:22 GMT)\n"
              "modified  http://b.example/  (no date)\n"
              "modified  http://b.example/etag  (ETag changed)\n"
              "moved     http://c.example/old -> https://c.example/new  (permanent)\n"
              "modified  http://c.example/tmp -> http://c.example/elsewhere  "
              "(Sun, 20 Dec 2026 08:00:00 GMT)\n"
              "failed    http://c.example/gone-old -> http://c.example/gone  (404 Not Found)\n"
              "failed    http://d.example/gone  (404 Not Found; failing since 2026-12-17, 3 runs "
              "in a row)\n"
              "failed    http://e.example/refused  (Connection refused)\n"
              "failed    http://g.example/a%20b%0Ac?x=1&y=\"2\"  (500 Bad?[1mthing)\n");
    EXPECT_EQ(report.Error(), "");
}

TEST_F(TextReportTest, NothingWhenNothingIsListedOrTheRunIsAbandoned) {
    {
        CTextReport report(m_fds[1]);
        ASSERT_EQ(report.Start(every_kind::Run()), 0);
        for (const CLinkResult& link : every_kind::Links())
            if (link.outcome == CLinkResult::Outcome::unchanged ||
                link.outcome == CLinkResult::Outcome::notChecked)
                report.Link(link);
        EXPECT_TRUE(report.Finish(every_kind::Summary()));
    }
    {
        CTextReport report(m_fds[1]);
        ASSERT_EQ(report.Start(every_kind::Run()), 0);
        for (const CLinkResult& link : every_kind::Links())
            report.Link(link);
        report.Abandon();
        EXPECT_FALSE(report.Finish(every_kind::Summary()));
    }
    EXPECT_EQ(Take(), "");
}

TEST_F(TextReportTest, AnOutputThatCannotBeWrittenIsNamed) {
    CTextReport report(m_fds[0]);  // the reading end
    EXPECT_EQ(report.Start(every_kind::Run()), CFile::invalidFile);
    EXPECT_EQ(report.Path(), "-");
    EXPECT_EQ(report.What(), "the report to standard output");
}

}  // namespace
