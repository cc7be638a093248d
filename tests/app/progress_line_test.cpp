// The progress line of an unattended run: its text, the summary line, the
// throttle (with a clock of the test's own), and silence where there is no
// terminal or the run is quiet.
#include "app/progress_line.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "anchors/anchor.h"
#include "support/run_until.h"

namespace {

using Outcome = CLinkResult::Outcome;

// The six arguments are all int, so the compiler does not notice a swap; the order is total, done,
// modified, moved, failed, not checked.
CProgressCounts Counts(int nTotal, int nDone, int nModified, int nMoved, int nFailed,
                       int nNotChecked) {
    CProgressCounts counts;
    counts.nTotal = nTotal;
    counts.nDone = nDone;
    counts.nModified = nModified;
    counts.nMoved = nMoved;
    counts.nFailed = nFailed;
    counts.nNotChecked = nNotChecked;
    return counts;
}

TEST(ProgressLine, Durations) {
    // Minutes are padded only behind hours: 754 seconds are 12:34, and 3723 are 1:02:03. Hours go
    // on past 99, and a negative time counts as zero.
    const std::vector<std::pair<std::int64_t, const char*>> cases = {
        {0, "0:00"},           {7, "0:07"},     {59, "0:59"},      {60, "1:00"},
        {754, "12:34"},        {3599, "59:59"}, {3600, "1:00:00"}, {3723, "1:02:03"},
        {360000, "100:00:00"}, {-5, "0:00"},
    };
    for (const auto& [nSeconds, pszExpected] : cases)
        EXPECT_EQ(FormatDuration(nSeconds), pszExpected) << nSeconds;
}

TEST(ProgressLine, TheLineSaysHowFarAndHowLong) {
    struct Case {
        CProgressCounts counts;
        std::int64_t nElapsedMs;
        const char* pszExpected;
    };
    const std::vector<Case> cases = {
        {Counts(120, 0, 0, 0, 0, 0), 0,
         "0/120 links (0%): 0 modified, 0 moved, 0 failed; 0:00 elapsed"},
        {Counts(120, 37, 4, 1, 2, 0), 12000,
         "37/120 links (30%): 4 modified, 1 moved, 2 failed; 0:12 elapsed, about 0:27 left"},
        {Counts(3, 1, 0, 0, 1, 0), 999,  // 1998 ms left: rounded up, never "0:00 left"
         "1/3 links (33%): 0 modified, 0 moved, 1 failed; 0:00 elapsed, about 0:02 left"},
        {Counts(100000, 99999, 500, 20, 300, 10), 3600000,
         "99999/100000 links (99%): 500 modified, 20 moved, 300 failed; 1:00:00 elapsed, about "
         "0:01 left"},
        {Counts(10, 10, 1, 2, 3, 4), 65000,
         "10/10 links (100%): 1 modified, 2 moved, 3 failed; 1:05 elapsed"},
        {Counts(0, 5, 1, 0, 0, 0), 2000, "5 links: 1 modified, 0 moved, 0 failed; 0:02 elapsed"},
        {Counts(1, 0, 0, 0, 0, 0), 0, "0/1 link (0%): 0 modified, 0 moved, 0 failed; 0:00 elapsed"},
        {Counts(0, 1, 0, 0, 1, 0), 0, "1 link: 0 modified, 0 moved, 1 failed; 0:00 elapsed"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatProgress(c.counts, c.nElapsedMs), c.pszExpected);

    // Near the end, what the run waits for instead of a guess at the time left.
    struct InFlightCase {
        CProgressCounts counts;
        CInFlightNote inFlight;
        const char* pszExpected;
    };
    const std::vector<InFlightCase> inFlight = {
        {Counts(200, 196, 4, 0, 2, 0),
         {4, "slow.example", 7400},
         "196/200 links (98%): 4 modified, 0 moved, 2 failed; 0:10 elapsed; 4 in flight, the "
         "slowest slow.example (0:07)"},
        {Counts(200, 199, 4, 0, 2, 0),
         {1, "slow.example:8443", 61000},
         "199/200 links (99%): 4 modified, 0 moved, 2 failed; 0:10 elapsed; 1 in flight: "
         "slow.example:8443 (1:01)"},
        // Links still to take: the time left, as before.
        {Counts(200, 100, 0, 0, 0, 0),
         {32, "a.example", 500},
         "100/200 links (50%): 0 modified, 0 moved, 0 failed; 0:10 elapsed, about 0:10 left"},
    };
    for (const InFlightCase& c : inFlight)
        EXPECT_EQ(FormatProgress(c.counts, 10000, c.inFlight), c.pszExpected);
}

TEST(ProgressLine, SummaryLine) {
    EXPECT_EQ(FormatSummaryLine(Counts(120, 120, 4, 1, 2, 3), "/home/ann/result.html"),
              "120 links: 4 modified, 1 moved, 2 failed, 3 not checked \xe2\x80\x94 result page: "
              "/home/ann/result.html");
    // Links the run never reported (it stopped) are not checked either.
    EXPECT_EQ(FormatSummaryLine(Counts(120, 50, 0, 0, 5, 2), "r.html"),
              "120 links: 0 modified, 0 moved, 5 failed, 72 not checked \xe2\x80\x94 result page: "
              "r.html");
    EXPECT_EQ(FormatSummaryLine(Counts(0, 0, 0, 0, 0, 0), "r.html"),
              "0 links: 0 modified, 0 moved, 0 failed, 0 not checked \xe2\x80\x94 result page: "
              "r.html");
    EXPECT_EQ(FormatSummaryLine(Counts(1, 1, 1, 0, 0, 0), "r.html"),
              "1 link: 1 modified, 0 moved, 0 failed, 0 not checked \xe2\x80\x94 result page: "
              "r.html");

    CProgressCounts counts;
    for (Outcome outcome :
         {Outcome::modified, Outcome::unchanged, Outcome::unknownDate, Outcome::moved,
          Outcome::error, Outcome::error, Outcome::notChecked, Outcome::notReached}) {
        CLinkResult result;
        result.outcome = outcome;
        counts.Add(result);
    }
    counts.nTotal = 8;
    EXPECT_EQ(FormatSummaryLine(counts, "p"),
              "8 links: 1 modified, 1 moved, 2 failed, 2 not checked \xe2\x80\x94 result page: p");

    // A link without a date that the page lists under Modified (such links
    // were asked for) is a modified one here too; one left out is not.
    CLinkResult listed;
    listed.outcome = Outcome::unknownDate;
    listed.entries.push_back({});
    listed.entries.back().kind = CEntry::Kind::modified;
    counts.Add(listed);
    CLinkResult notListed = listed;
    notListed.entries.back().bListed = false;
    counts.Add(notListed);
    counts.nTotal = 10;
    EXPECT_EQ(FormatSummaryLine(counts, "p"),
              "10 links: 2 modified, 1 moved, 2 failed, 2 not checked \xe2\x80\x94 result page: p");
}

// A pipe the line writes into, read back without blocking.
class ProgressLineOutput : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(pipe(m_fds), 0);
        // The write end stays open, so a blocking read on the drained pipe would wait for ever;
        // this way Take ends when read fails.
        fcntl(m_fds[0], F_SETFL, O_NONBLOCK);
    }
    void TearDown() override {
        close(m_fds[0]);
        close(m_fds[1]);
    }
    // Draining the pipe means each call returns just what was written since the one before, and
    // the tests follow the line step by step with it.
    std::string Take() {
        std::string str;
        char sz[4096];
        ssize_t n;
        while ((n = read(m_fds[0], sz, sizeof sz)) > 0)
            str.append(sz, static_cast<size_t>(n));
        return str;
    }
    // The function reads the fixture's member at each call, so time passes only when a test adds
    // to m_nNowMs.
    CProgressLine::Clock TestClock() {
        return [this] { return m_nNowMs; };
    }
    static CLinkResult Result(Outcome outcome) {
        CLinkResult result;
        result.outcome = outcome;
        return result;
    }
    static CRunInfo Run(int nLinks) {
        CRunInfo run;
        run.nLinks = nLinks;
        return run;
    }

    int m_fds[2] = {-1, -1};
    // A start far from zero shows whether elapsed time is measured from the start of the run and
    // not from the clock's zero.
    std::int64_t m_nNowMs = 1000000;
};

TEST_F(ProgressLineOutput, RedrawnAtMostTenTimesASecondAndClearedAtTheEnd) {
    // A pipe is no terminal, so drawing has to be forced.
    CProgressLine line(m_fds[1], CProgressLine::Quiet::no, CProgressLine::Terminal::yes,
                       TestClock());
    EXPECT_TRUE(line.IsDrawing());
    line.OnRunStarted(Run(4));
    EXPECT_EQ(Take(), "\r0/4 links (0%): 0 modified, 0 moved, 0 failed; 0:00 elapsed\x1b[K");

    CAnchor anchor;
    m_nNowMs += 40;
    line.OnLinkStarted(anchor, 1);
    line.OnRetrievalStarted(anchor, "http://a/", 1);
    m_nNowMs += 59;  // 99 ms since the last line
    line.OnLinkFinished(Result(Outcome::modified));
    EXPECT_EQ(Take(), "");

    m_nNowMs += 1;  // 100 ms: the counts so far
    // At 100 ms with 1 of 4 done, 300 ms are left, shown as 0:01. An event that starts another
    // link is enough to redraw; the count itself was taken during the silent time.
    line.OnLinkStarted(anchor, 2);
    EXPECT_EQ(Take(),
              "\r1/4 links (25%): 1 modified, 0 moved, 0 failed; 0:00 elapsed, about 0:01 left"
              "\x1b[K");

    m_nNowMs += 3000;
    line.OnLinkFinished(Result(Outcome::error));
    m_nNowMs += 10;
    // Only 10 ms after the last drawing this result is counted but not shown, so the text still
    // says 2/4. At 3100 ms with half done as much is left, rounded up to 0:04.
    line.OnLinkFinished(Result(Outcome::moved));
    EXPECT_EQ(Take(),
              "\r2/4 links (50%): 1 modified, 0 moved, 1 failed; 0:03 elapsed, about 0:04 left"
              "\x1b[K");

    // Cleared for a message, and back at the next event whatever the throttle says.
    line.Clear();
    EXPECT_EQ(Take(), "\r\x1b[K");
    // A second Clear finds no line on the screen and writes nothing.
    line.Clear();
    EXPECT_EQ(Take(), "");
    m_nNowMs += 1;
    line.OnLinkFinished(Result(Outcome::unchanged));
    EXPECT_EQ(Take(), "\r4/4 links (100%): 1 modified, 1 moved, 1 failed; 0:03 elapsed\x1b[K");

    CRunSummary summary;
    summary.nTotal = 4;
    line.OnRunFinished(summary);
    EXPECT_EQ(Take(), "\r\x1b[K");
    m_nNowMs += 1000;
    // A late result still raises the count to 5 while nothing is drawn.
    line.OnLinkFinished(Result(Outcome::unchanged));  // nothing after the end
    EXPECT_EQ(Take(), "");
    EXPECT_EQ(line.Counts().nDone, 5);
}

// Links that finish faster than the line may be drawn are counted all the
// same: its timer draws what the events could not, and near the end the
// line names the links still in flight and goes on counting their time.
TEST_F(ProgressLineOutput, FinishedLinksShowAndTheLastOnesAreNamed) {
    CProgressLine line(m_fds[1], CProgressLine::Quiet::no, CProgressLine::Terminal::yes,
                       TestClock());
    line.OnRunStarted(Run(200));
    Take();
    std::vector<CAnchor> anchors(200);
    for (int i = 0; i < 200; ++i) {
        anchors[i].m_strURL = "http://h" + std::to_string(i % 50) + ".example/" + std::to_string(i);
        line.OnLinkStarted(anchors[i], i + 1);
        line.OnRetrievalStarted(anchors[i], anchors[i].m_strURL, i + 1);
    }
    // The redirect of one of the last: its new host is the one named.
    line.OnRetrievalStarted(anchors[197], "https://user:secret@moved.example/x", 200);
    for (int i = 0; i < 200; ++i) {
        if (i == 3 || i >= 197) continue;  // the slowest four
        CLinkResult result = Result(Outcome::unchanged);
        result.strURL = anchors[i].m_strURL;
        line.OnLinkFinished(result);
    }
    EXPECT_EQ(Take(), "") << "all within the first 100 ms";
    EXPECT_EQ(line.InFlight().Count(), 4);

    m_nNowMs += 250;
    line.WindowProc(WM_TIMER, CProgressLine::kTimer, 0);
    EXPECT_EQ(Take(),
              "\r196/200 links (98%): 0 modified, 0 moved, 0 failed; 0:00 elapsed; 4 in flight, "
              "the slowest h3.example (0:00)\x1b[K");
    m_nNowMs += 7000;
    line.WindowProc(WM_TIMER, CProgressLine::kTimer, 0);
    EXPECT_EQ(Take(),
              "\r196/200 links (98%): 0 modified, 0 moved, 0 failed; 0:07 elapsed; 4 in flight, "
              "the slowest h3.example (0:07)\x1b[K");
    for (int i : {3, 198, 199}) {
        CLinkResult result = Result(Outcome::error);
        result.strURL = anchors[i].m_strURL;
        line.OnLinkFinished(result);
    }
    m_nNowMs += 1000;
    line.WindowProc(WM_TIMER, CProgressLine::kTimer, 0);
    EXPECT_EQ(Take(),
              "\r199/200 links (99%): 0 modified, 0 moved, 3 failed; 0:08 elapsed; 1 in flight: "
              "moved.example (0:08)\x1b[K");

    line.OnRunEnding();
    EXPECT_EQ(Take(), "\r\x1b[K");
    m_nNowMs += 1000;
    line.WindowProc(WM_TIMER, CProgressLine::kTimer, 0);
    EXPECT_EQ(Take(), "") << "nothing after the end";
    EXPECT_EQ(line.InFlight().Count(), 0);
}

// The timer is a real one on the event loop: the count held back by the
// limit shows without any further event.
TEST_F(ProgressLineOutput, TheTimerDrawsWithoutEvents) {
    CProgressLine line(m_fds[1], CProgressLine::Quiet::no, CProgressLine::Terminal::yes,
                       TestClock());
    line.OnRunStarted(Run(2));
    Take();
    CAnchor anchor;
    anchor.m_strURL = "http://a.example/";
    line.OnLinkStarted(anchor, 1);
    CLinkResult result = Result(Outcome::modified);
    result.strURL = anchor.m_strURL;
    line.OnLinkFinished(result);
    std::string strShown = Take();
    EXPECT_EQ(strShown, "");
    EXPECT_TRUE(RunUntil([&] {
        strShown += Take();
        return strShown.find("1/2 links (50%): 1 modified") != std::string::npos;
    })) << strShown;
}

TEST_F(ProgressLineOutput, NothingWithoutATerminalOrWhenQuiet) {
    for (auto [terminal, quiet] :
         {std::pair{CProgressLine::Terminal::detect, CProgressLine::Quiet::no},
          std::pair{CProgressLine::Terminal::yes, CProgressLine::Quiet::yes},
          std::pair{CProgressLine::Terminal::detect, CProgressLine::Quiet::yes}}) {
        {
            // The inner block ends before Take is called, so the check covers the destructor too.
            CProgressLine line(m_fds[1], quiet, terminal, TestClock());
            EXPECT_FALSE(line.IsDrawing());
            line.OnRunStarted(Run(3));
            CAnchor anchor;
            for (Outcome outcome : {Outcome::modified, Outcome::error, Outcome::notReached}) {
                // Half a second is beyond the throttle's 100 ms, so the silence cannot come from
                // it.
                m_nNowMs += 500;
                line.OnLinkStarted(anchor, 1);
                line.OnLinkFinished(Result(outcome));
            }
            line.Clear();
            line.OnRunFailed("Could not create timer");
            // Still counted, for the summary line.
            EXPECT_EQ(FormatSummaryLine(line.Counts(), "r.html"),
                      "3 links: 1 modified, 0 moved, 1 failed, 1 not checked \xe2\x80\x94 result "
                      "page: r.html");
        }
        EXPECT_EQ(Take(), "");
    }
}

TEST_F(ProgressLineOutput, TheLineFailingLeavesNothingBehind) {
    {
        CProgressLine line(m_fds[1], CProgressLine::Quiet::no, CProgressLine::Terminal::yes,
                           TestClock());
        line.OnRunStarted(Run(2));
        line.OnRunFailed("Could not create timer");
        EXPECT_EQ(Take().substr(0, 6), "\r0/2 l");
        EXPECT_EQ(Take(), "");
    }
    {
        CProgressLine line(m_fds[1], CProgressLine::Quiet::no, CProgressLine::Terminal::yes,
                           TestClock());
        line.OnRunStarted(Run(2));
        // What was drawn so far is thrown away, which leaves only the destructor's output for the
        // check below.
        Take();
    }  // gone in the middle: the line is erased
    EXPECT_EQ(Take(), "\r\x1b[K");
}

// A real pseudo-terminal: found without being told, and the line cut to its width.
TEST(ProgressLineTerminal, ATerminalIsFoundAndItsWidthKept) {
    const int fdMaster = posix_openpt(O_RDWR | O_NOCTTY);
    if (fdMaster < 0) GTEST_SKIP() << "no pseudo-terminals here";
    // The slave side can be opened only after both calls have succeeded.
    ASSERT_EQ(grantpt(fdMaster), 0);
    ASSERT_EQ(unlockpt(fdMaster), 0);
    const int fdSlave = open(ptsname(fdMaster), O_RDWR | O_NOCTTY);
    ASSERT_GE(fdSlave, 0);
    winsize ws{};
    // The line stops one column short of this, at 39, so that the cursor does not wrap to the next
    // row.
    ws.ws_col = 40;
    ws.ws_row = 24;
    ASSERT_EQ(ioctl(fdSlave, TIOCSWINSZ, &ws), 0);
    fcntl(fdMaster, F_SETFL, O_NONBLOCK);

    {
        std::int64_t nNowMs = 0;
        CProgressLine line(fdSlave, CProgressLine::Quiet::no, CProgressLine::Terminal::detect,
                           [&nNowMs] { return nNowMs; });
        EXPECT_TRUE(line.IsDrawing());
        CRunInfo run;
        run.nLinks = 120;
        line.OnRunStarted(run);
    }
    // Gives the terminal layer time to hand the output to the master side, whose read does not
    // wait.
    usleep(20000);
    std::string str;
    char sz[512];
    ssize_t n;
    while ((n = read(fdMaster, sz, sizeof sz)) > 0)
        str.append(sz, static_cast<size_t>(n));
    // The last erase sequence comes from the destructor, as the line went out of scope before the
    // read.
    EXPECT_EQ(str, "\r0/120 links (0%): 0 modified, 0 moved, \x1b[K\r\x1b[K");  // 39 columns
    close(fdSlave);
    close(fdMaster);
}

}  // namespace
