// A run killed with SIGKILL in the middle of its links: the history opens
// afterwards, whole, with every link recorded before the last second, also
// when the answers were far apart.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "history/history.h"
#include "support/file_text.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kLinks = 600;      // more than the child reaches before the kill
constexpr int kKillAfter = 400;  // links recorded when the parent kills

std::string URLOf(int i) {
    return "http://kill.example/page/" + std::to_string(i);
}

CHistoryRow RowOf(int i) {
    CHistoryRow row;
    row.tFirstSeen = row.tLastCheck = row.tValidated = 1700000000 + i;
    row.nStatus = 200;
    row.strReason = "OK";
    row.strETag = "\"" + std::to_string(i * 31) + "\"";
    row.nContentLength = i;
    return row;
}

// Records link after link, a few milliseconds apart as answers come, and
// says on the pipe after each one that it was recorded.
[[noreturn]] void RunChild(const std::string& strPath, int fdReport) {
    CHistory history;
    std::string strMessage;
    if (!CHistory::IsUsable(history.Open(strPath, &strMessage))) _exit(3);
    for (int i = 0; i < kLinks; ++i) {
        if (!history.Record(URLOf(i), RowOf(i))) _exit(4);
        if (write(fdReport, &i, sizeof i) != sizeof i) _exit(5);
        usleep(4000);
    }
    _exit(6);  // never reached: the parent kills before
}

TEST(HistoryKillTest, AKilledRunLosesAtMostItsLastSecond) {
    const fs::path dir = MakeFreshDir("history_kill_test");
    const std::string strPath = (dir / "history.sqlite3").string();
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(fds[0]);
        RunChild(strPath, fds[1]);
    }
    close(fds[1]);

    // When each link was known to be recorded (it may have been a little earlier).
    std::vector<Clock::time_point> recorded;
    int i = 0;
    while (static_cast<int>(recorded.size()) < kKillAfter && read(fds[0], &i, sizeof i) == sizeof i)
        recorded.push_back(Clock::now());
    kill(pid, SIGKILL);
    const Clock::time_point tKill = Clock::now();
    int nStatus = 0;
    ASSERT_EQ(waitpid(pid, &nStatus, 0), pid);
    close(fds[0]);
    ASSERT_TRUE(WIFSIGNALED(nStatus) && WTERMSIG(nStatus) == SIGKILL)
        << "the child ended by itself: " << nStatus;
    ASSERT_EQ(static_cast<int>(recorded.size()), kKillAfter);
    EXPECT_TRUE(fs::exists(strPath + "-wal"));  // killed with its log open

    CHistory history;
    std::string strMessage;
    ASSERT_EQ(history.Open(strPath, &strMessage), CHistory::OpenResult::opened) << strMessage;
    int nOlder = 0;
    for (int n = 0; n < kKillAfter; ++n) {
        const CHistoryRow* pRow = history.Lookup(URLOf(n));
        if (pRow != nullptr) {
            EXPECT_EQ(*pRow, RowOf(n)) << n;
        }
        if (tKill - recorded[n] < std::chrono::seconds(1)) continue;
        ++nOlder;
        EXPECT_NE(pRow, nullptr) << "link " << n << " recorded "
                                 << std::chrono::duration<double>(tKill - recorded[n]).count()
                                 << " s before the kill is lost";
    }
    EXPECT_GT(nOlder, 0);  // the run was long enough to tell
    // Nothing the child never recorded, nothing torn.
    EXPECT_LE(history.Count(), static_cast<std::size_t>(kKillAfter) + 1);
    history.Close();
    fs::remove_all(dir);
}

// Answers can be far apart (time-outs): the run's timer commits the batch
// without waiting for the next record.
TEST(HistoryKillTest, ABatchIsCommittedByTheTimerBetweenFarApartAnswers) {
    const fs::path dir = MakeFreshDir("history_kill_timer_test");
    const std::string strPath = (dir / "history.sqlite3").string();
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(fds[0]);
        CHistory history;
        std::string strMessage;
        if (!CHistory::IsUsable(history.Open(strPath, &strMessage))) _exit(3);
        for (int i = 0; i < 3; ++i)
            if (!history.Record(URLOf(i), RowOf(i))) _exit(4);
        if (!history.FlushIfDue()) _exit(5);  // not due yet: nothing to do
        usleep(600000);
        if (!history.FlushIfDue()) _exit(5);
        char c = 'x';
        if (write(fds[1], &c, 1) != 1) _exit(6);
        pause();
        _exit(7);
    }
    close(fds[1]);
    char c = 0;
    ASSERT_EQ(read(fds[0], &c, 1), 1);
    kill(pid, SIGKILL);
    int nStatus = 0;
    ASSERT_EQ(waitpid(pid, &nStatus, 0), pid);
    close(fds[0]);
    ASSERT_TRUE(WIFSIGNALED(nStatus)) << nStatus;

    CHistory history;
    std::string strMessage;
    ASSERT_EQ(history.Open(strPath, &strMessage), CHistory::OpenResult::opened) << strMessage;
    EXPECT_EQ(history.Count(), 3u);
    history.Close();
    fs::remove_all(dir);
}

}  // namespace
